/*
 * Writes debug records to a ".log" beside a module, only when that file already exists as a
 * regular file. The log path is worked out once, from the module-file source given at construction
 * or from SetModuleFile, and OpenCheck then decides enabled_ and truncates an oversized log. Every
 * record is composed in memory first and handed to Write, which opens, appends and closes the
 * file. A mutex guards the path, the seams and the stamp base, while file work runs outside it;
 * records are skipped on any failure and no exception leaves a noexcept call.
 */
#include "debuglog/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

#include "platform/ascii.h"
#include "platform/error_codes.h"

namespace debuglog {
namespace {

// Every line end is CR LF, including the ones Raw appends.
constexpr std::string_view kLineEnd = "\r\n";

std::uint64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// localtime_r, not localtime, so threads stamping at once do not share a static result.
std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

using platform::ascii::EqualsNoCase;

void AppendLine(std::string& record, std::string_view text) {
    record += text;
    record += kLineEnd;
}

// The module's folder, its file name without extension, then ".log".
std::filesystem::path LogPathOf(const std::filesystem::path& module) {
    if (module.empty() || !module.has_filename()) return {};
    // Example: "/opt/app/libfoo.so" gives "/opt/app/libfoo.log"; stem drops only the last
    // extension.
    return module.parent_path() / (module.stem().string() + ".log");
}

}  // namespace

// 24 chars hold any int64: at most 19 digits and a sign; to_chars works without the locale.
std::string Decimal(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

LogFile::LogFile(ModuleFileSource moduleFile)
    : moduleFile_(std::move(moduleFile)), ticks_(SteadyMilliseconds), localTime_(LocalNow) {}

// Runs once: pathDone_ is set before the work, so a throwing source leaves an empty path, which
// disables the log, and is never asked again.
void LogFile::ComputePathLocked() {
    if (pathDone_) return;
    pathDone_ = true;
    try {
        module_ = moduleFile_ ? moduleFile_() : std::filesystem::path();
        path_ = LogPathOf(module_);
    } catch (...) {
        path_.clear();
    }
}

// The path is copied under the lock and the file calls run outside it, so a slow filesystem does
// not block stamping or other writers.
void LogFile::OpenCheck() noexcept {
    std::string path;
    try {
        std::lock_guard lock(mutex_);
        ComputePathLocked();
        path = path_.string();
    } catch (...) {
        path.clear();
    }
    if (path.empty()) {
        enabled_.store(false, std::memory_order_release);
        return;
    }
    // Non-blocking, so that a FIFO at the path cannot hang the process; never created here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        enabled_.store(false, std::memory_order_release);
        return;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // Only a regular file is truncated; the truncate result is ignored, and the log stays enabled
    // either way.
    if (regular && static_cast<std::uint64_t>(info.st_size) > kMaxSize) (void)::ftruncate(fd, 0);
    ::close(fd);
    // Opening a directory or device can succeed, so the file type, not just the open, decides.
    enabled_.store(regular, std::memory_order_release);
}

std::string LogFile::ModuleName() const {
    std::lock_guard lock(mutex_);
    return module_.stem().string();
}

std::filesystem::path LogFile::Path() const {
    std::lock_guard lock(mutex_);
    return path_;
}

void LogFile::ResetStampBase() noexcept {
    if (!Enabled()) return;
    std::lock_guard lock(mutex_);
    // The base is set to now, so the next stamp counts from here.
    stampBase_ = ticks_();
}

std::string LogFile::Stamp() {
    std::int64_t elapsed;
    {
        std::lock_guard lock(mutex_);
        const std::uint64_t now = ticks_();
        // The first stamp after construction or a new tick source starts the count at 0.
        if (!stampBase_) stampBase_ = now;
        // Unsigned subtraction cast back to signed, so a tick source that goes back below the base
        // gives a negative elapsed instead of a huge one.
        elapsed = static_cast<std::int64_t>(now - *stampBase_);
    }
    // Whole milliseconds, so "%5.3f" is seconds, a point and three digits, padded to five.
    const std::uint64_t magnitude =
        elapsed < 0 ? 0 - static_cast<std::uint64_t>(elapsed) : static_cast<std::uint64_t>(elapsed);
    std::string millis = Decimal(static_cast<std::int64_t>(magnitude % 1000));
    // Pads the milliseconds to three digits: 5 becomes "005".
    millis.insert(0, 3 - millis.size(), '0');
    // Appended piece by piece: GCC 12 warns (-Wrestrict) wrongly on "literal" + std::string&&.
    std::string number = elapsed < 0 ? "-" : "";
    number += Decimal(static_cast<std::int64_t>(magnitude / 1000));
    number += '.';
    number += millis;
    // Examples: 1234 ms gives "[1.234] ", 5 ms gives "[0.005] ", 12345 ms gives "[12.345] " with
    // no padding, and -50 ms gives "[-0.050] ".
    if (number.size() < 5) number.insert(0, 5 - number.size(), ' ');
    return "[" + number + "] ";
}

std::string LogFile::LocalTimeText() {
    std::tm local;
    {
        std::lock_guard lock(mutex_);
        local = localTime_();
    }
    char buffer[64];
    // strftime returns 0 when the text does not fit, so the result is then empty rather than
    // unterminated.
    const std::size_t size = std::strftime(buffer, sizeof buffer, " %Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, size);
}

// Does not check Enabled; every caller does, which is why O_CREAT here cannot make a log the user
// did not create, except in a race with a deletion.
void LogFile::Write(std::string_view record) noexcept {
    std::string path;
    try {
        std::lock_guard lock(mutex_);
        path = path_.string();
    } catch (...) {
        return;
    }
    if (path.empty()) return;
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return;
    const char* data = record.data();
    std::size_t left = record.size();
    // write may take only part of the record; the loop goes on from where it stopped, and stops on
    // an error or a zero count.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
}

// Records built inside try, since a failed allocation must not escape a noexcept call.
void LogFile::Raw(std::string_view bytes, int lineEnds) noexcept {
    if (!Enabled()) return;
    try {
        std::string record(bytes);
        for (int i = 0; i < lineEnds; ++i)
            record += kLineEnd;
        Write(record);
    } catch (...) {
    }
}

// Works line by line and keeps each line's own ending; the name before the first colon is compared
// without case after trailing blanks are trimmed. Example: "authorization :  Basic abc\r\n"
// becomes "authorization :  ********\r\n"; a line without a colon is copied as it is.
std::string LogFile::MaskHeaders(std::string_view headers) {
    std::string masked;
    masked.reserve(headers.size());
    while (!headers.empty()) {
        const std::size_t newline = headers.find('\n');
        std::string_view line =
            headers.substr(0, newline == std::string_view::npos ? headers.size() : newline + 1);
        headers.remove_prefix(line.size());
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r'))
            --body;
        const std::string_view end = line.substr(body);
        line = line.substr(0, body);
        const std::size_t colon = line.find(':');
        std::string_view name = line.substr(0, colon == std::string_view::npos ? 0 : colon);
        while (!name.empty() && IsBlank(name.back()))
            name.remove_suffix(1);
        if (colon != std::string_view::npos && EqualsNoCase(name, "Authorization")) {
            std::size_t value = colon + 1;
            while (value < line.size() && IsBlank(line[value]))
                ++value;
            masked.append(line.substr(0, value));
            masked += "********";
        } else {
            masked.append(line);
        }
        masked.append(end);
    }
    return masked;
}

void LogFile::HeaderDump(std::string_view headers, int lineEnds) noexcept {
    if (!Enabled()) return;
    try {
        Raw(MaskHeaders(headers), lineEnds);
    } catch (...) {
    }
}

void LogFile::SystemError(Site site, std::uint32_t code, const char* name) noexcept {
    // Code 0 is checked before any text is built, so no record at all is written.
    if (!Enabled() || code == 0) return;
    try {
        std::string record = std::string(site.source) + "(" + Decimal(site.line) + ") : System Error(" +
                             Decimal(code) + ")" + std::string(kLineEnd);
        // A given name is used in place of the platform's text for the code.
        AppendLine(record, "Message: " + (name ? std::string(name) : platform::error::Message(code)));
        Write(record);
    } catch (...) {
    }
}

void LogFile::ProcessError(Site site, const char* message) noexcept {
    if (!Enabled()) return;
    try {
        std::string record =
            std::string(site.source) + "(" + Decimal(site.line) + ") : Process Error" + std::string(kLineEnd);
        if (message) AppendLine(record, std::string("Message: ") + message);
        Write(record);
    } catch (...) {
    }
}

void LogFile::CodecError(Site site, const char* function, int code) noexcept {
    if (!Enabled()) return;
    try {
        std::string record = std::string(site.source) + "(" + Decimal(site.line) +
                             ") : " + (function ? function : "Unknown") + " Error(" + Decimal(code) + ")";
        record += kLineEnd;
        Write(record);
    } catch (...) {
    }
}

void LogFile::ExceptionRecord(Site site, std::string_view className, std::int64_t code,
                              std::string_view message) noexcept {
    if (!Enabled()) return;
    try {
        std::string record = std::string(site.source) + "(" + Decimal(site.line) +
                             ") : " + std::string(className) + " Error(" + Decimal(code) + ")";
        record += kLineEnd;
        // The Message line is left out when the message is empty.
        if (!message.empty()) AppendLine(record, "Message: " + std::string(message));
        Write(record);
    } catch (...) {
    }
}

// Marks the path as done, so the module-file source is never asked afterwards; enabled_ is left as
// it was until the next OpenCheck.
void LogFile::SetModuleFile(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    pathDone_ = true;
    module_ = file;
    path_ = LogPathOf(file);
}

void LogFile::SetTickSource(TickSource ticks) {
    std::lock_guard lock(mutex_);
    // An empty source restores the steady clock, and the base is cleared so the next stamp counts
    // from 0 on the new clock.
    ticks_ = ticks ? std::move(ticks) : TickSource(SteadyMilliseconds);
    stampBase_.reset();
}

void LogFile::SetLocalTimeSource(LocalTimeSource localTime) {
    std::lock_guard lock(mutex_);
    // An empty source restores the real local time.
    localTime_ = localTime ? std::move(localTime) : LocalTimeSource(LocalNow);
}

}  // namespace debuglog
