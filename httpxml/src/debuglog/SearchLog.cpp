/*
 * Writes the search program's log records. Each record is built in UTF-16, prefixed with Stamp()
 * when asked, converted to the ANSI code page through zebcodec and passed to LogFile::Write. Every
 * public method returns at once when Enabled() is false and swallows any exception, so logging
 * never fails its caller. SearchProgram keeps one instance whose module file comes from
 * /proc/self/exe.
 */
#include "debuglog/SearchLog.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "zebcodec/Charset.h"

namespace debuglog {
namespace {

// Each char becomes one UTF-16 unit, so the input must be ASCII, as the stamp and local time texts
// passed here are.
std::u16string Widen(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Through the project's one UTF-16 to ANSI conversion.
std::string ToAnsi(std::u16string_view text) {
    // An empty text gives an empty string without calling the codec.
    if (text.empty()) return {};
    auto converted = zebcodec::WideToAnsi(text.data(), text.size());
    return std::string(converted.block.data(), converted.length);
}

// Returns the longest prefix that fits a buffer of `buffer` units with one left for a terminator.
// With buffer 2048, a text of 2047 units comes back whole; one of 3000 is cut to 2047 units, or to
// 2046 when unit 2047 is a low surrogate, so its high half is dropped with it.
std::u16string_view FitBuffer(std::u16string_view text, std::size_t buffer) {
    if (text.size() < buffer) return text;
    std::size_t size = buffer - 1;
    // A surrogate pair stays whole.
    if (size > 0 && text[size] >= 0xDC00 && text[size] <= 0xDFFF) --size;
    return text.substr(0, size);
}

}  // namespace

// A failing realpath gives an empty path, not an exception.
std::filesystem::path ProgramFile() {
    char resolved[PATH_MAX];
    if (!::realpath("/proc/self/exe", resolved)) return {};
    return resolved;
}

// The default instance takes its module file from ProgramFile.
SearchLog::SearchLog() : SearchLog(ProgramFile) {}

SearchLog::SearchLog(ModuleFileSource moduleFile) : LogFile(std::move(moduleFile)) {}

void SearchLog::Header(std::u16string_view name) noexcept {
    if (!Enabled()) return;
    try {
        std::u16string record = u"\r\n" + Widen(Stamp()) + u" ========== " + Widen(LocalTimeText());
        record += name;
        record += u" ========== \r\n";
        Write(ToAnsi(record));
    } catch (...) {
    }
}

void SearchLog::Message(std::u16string_view text, bool stamped) noexcept {
    if (!Enabled()) return;
    try {
        std::u16string record = stamped ? Widen(Stamp()) : std::u16string();
        record += text;
        Write(ToAnsi(record));
    } catch (...) {
    }
}

void SearchLog::Exception(Site site, std::string_view className, std::int64_t code,
                          std::u16string_view message) noexcept {
    if (!Enabled()) return;
    try {
        // The message is cut and converted before ExceptionRecord, which takes narrow text.
        ExceptionRecord(site, className, code, ToAnsi(FitBuffer(message, kMessageBuffer)));
    } catch (...) {
    }
}

SearchLog& SearchProgram() {
    // Built once, on the first call; C++ makes that initialisation thread-safe.
    static SearchLog log;
    return log;
}

}  // namespace debuglog
