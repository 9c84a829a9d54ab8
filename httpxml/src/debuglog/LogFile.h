#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace debuglog {

// Where a log line comes from: the source name and line that the line shows.
struct Site {
    const char* source;
    int line;
};

// The debug log file beside a module: it exists only when the user created it, and every record is
// appended with one open and one write, so records of several threads never interleave. Nothing here
// reports a failure; a log that cannot be written is skipped.
class LogFile {
public:
    using ModuleFileSource = std::function<std::filesystem::path()>;
    using TickSource = std::function<std::uint64_t()>;  // milliseconds, monotonic
    using LocalTimeSource = std::function<std::tm()>;

    // Logs longer than this are emptied at the open/check.
    static constexpr std::uint64_t kMaxSize = 10485760;

    explicit LogFile(ModuleFileSource moduleFile);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    virtual ~LogFile() = default;

    // Decides whether the log is enabled: only an existing regular file that opens for writing
    // enables it. Truncates a log that grew too long. Never creates the file.
    void OpenCheck() noexcept;
    bool Enabled() const noexcept { return enabled_.load(std::memory_order_acquire); }

    // The module's file name without extension, once the path is known.
    std::string ModuleName() const;
    std::filesystem::path Path() const;

    // Stamps count from the next stamp on.
    void ResetStampBase() noexcept;

    // Bytes as they came, then `lineEnds` CR LF pairs.
    void Raw(std::string_view bytes, int lineEnds = 0) noexcept;
    // Request or reply headers; any Authorization value is written as "********".
    void HeaderDump(std::string_view headers, int lineEnds = 0) noexcept;

    // Error lines; they carry no stamp. A system error with code 0 writes nothing; without a name
    // the platform's text for the code is written.
    void SystemError(Site site, std::uint32_t code, const char* name = nullptr) noexcept;
    void ProcessError(Site site, const char* message = nullptr) noexcept;
    void CodecError(Site site, const char* function, int code) noexcept;

    // Seams for tests. The module file replaces the one found by the module itself.
    void SetModuleFile(const std::filesystem::path& file);
    void SetTickSource(TickSource ticks);
    void SetLocalTimeSource(LocalTimeSource localTime);

    // "Authorization" values of header lines replaced by "********".
    static std::string MaskHeaders(std::string_view headers);

protected:
    // "[%5.3f] " of the seconds since the stamp base; the first stamp sets the base.
    std::string Stamp();
    // " YYYY/MM/DD HH:MM:SS " of the local time.
    std::string LocalTimeText();
    // One record: one open, one write, one close.
    void Write(std::string_view record) noexcept;
    void ExceptionRecord(Site site, std::string_view className, std::int64_t code,
                         std::string_view message) noexcept;

private:
    void ComputePathLocked();

    ModuleFileSource moduleFile_;
    mutable std::mutex mutex_;  // path, seams and stamp base
    bool pathDone_ = false;
    std::filesystem::path module_;
    std::filesystem::path path_;
    std::atomic<bool> enabled_{false};
    TickSource ticks_;
    LocalTimeSource localTime_;
    std::optional<std::uint64_t> stampBase_;
};

// Decimal text of a number, independent of any locale.
std::string Decimal(std::int64_t value);

}  // namespace debuglog
