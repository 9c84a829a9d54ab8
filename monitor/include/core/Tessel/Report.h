#pragma once

// Failures of background threads that nobody is there to see: one line on standard error with
// the place, the entry, the cause where the exception carries a code (the system's message, the
// HTTP library's, the HTTP status) and the exception's type. Never the exception's text, which may
// quote a reply, a path or model data, and never a password or an Authorization value.

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace Tessel {

// The type of the exception in flight, without Boost's throw wrapper
// ("Tessel::HTTP::OpenFailure"); call it inside a catch block only.
std::string CurrentExceptionType();

// Reports the exception in flight; call it inside a catch block only.
void ReportException(std::string_view place, std::optional<long> entry = std::nullopt) noexcept;

// Where report lines go: standard error unless a test replaces it (an empty function restores it).
void SetReportSink(std::function<void(const std::string& line)> sink);

// Rate limit of one reporter (a thread, a monitor): the first failure of a kind is reported, then
// nothing of that kind until it has succeeded again.
class FailureReport {
public:
    explicit FailureReport(std::string place, std::optional<long> entry = std::nullopt);

    // Inside a catch block only.
    void Failed(std::string_view kind) noexcept;
    void Succeeded(std::string_view kind) noexcept;

private:
    const std::string place_;
    const std::optional<long> entry_;
    std::mutex lock_;
    std::set<std::string, std::less<>> failing_;
};

}  // namespace Tessel
