/*
 * Gives each request one instant from a replaceable clock guarded by a mutex, and formats that
 * instant in UTC both as an HTTP date and as a key text of fixed-width digit fields.
 */
#include "zebnet/RequestTime.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace obxxpars::zebnet {
namespace {

std::mutex clockLock;
// Empty means the system clock is used.
std::function<Instant()> requestClock;

std::tm Utc(Instant instant) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return utc;
}

}  // namespace

void SetRequestClock(std::function<Instant()> clock) {
    std::lock_guard lock(clockLock);
    requestClock = std::move(clock);
}

Instant RequestInstant() {
    std::lock_guard lock(clockLock);
    // The clock runs while the lock is held, so SetRequestClock cannot replace it mid-call.
    return requestClock ? requestClock() : std::chrono::system_clock::now();
}

std::string HttpDate(Instant instant) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm t = Utc(instant);
    char text[64];
    const int size =
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7],
                      t.tm_mday, kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(text, size > 0 ? static_cast<std::size_t>(size) : 0);
}

std::string KeyText(Instant instant) {
    const std::tm t = Utc(instant);
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%02d%02d%02d%04d%02d%02d", t.tm_sec, t.tm_hour,
                                   t.tm_mon + 1, t.tm_year + 1900, t.tm_mday, t.tm_min);
    return std::string(text, size > 0 ? static_cast<std::size_t>(size) : 0);
}

}  // namespace obxxpars::zebnet
