/*
 * Specialises LogFile for this shared library: the log's module is the file that holds this code,
 * found through the dynamic loader, and the record layouts for headers, messages and exceptions
 * are built here on top of LogFile's stamp, time and write. Library() gives one lazily made
 * instance shared by the whole library.
 */
#include "debuglog/LibraryLog.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

namespace debuglog {
namespace {

// Cuts a narrow text to fit a buffer with its NUL, without splitting a UTF-8 sequence.
std::string_view FitBuffer(std::string_view text, std::size_t buffer) {
    // Example: buffer 4 and the bytes "a", "b", 0xC3, 0xA9, "x": size starts at 3, byte 3 is a
    // continuation byte so size drops to 2, giving "ab" rather than half a character.
    if (text.size() < buffer) return text;
    std::size_t size = buffer - 1;
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

}  // namespace

std::filesystem::path OwnModuleFile() {
    Dl_info info{};
    // The address of this very function names the module that contains it, whether that is the
    // shared library or the program.
    if (!::dladdr(reinterpret_cast<const void*>(&OwnModuleFile), &info) || !info.dli_fname) return {};
    char resolved[PATH_MAX];
    // Resolves links so the log sits beside the real file, not beside a symlink to it; any failure
    // yields an empty path, which keeps the log disabled.
    if (!::realpath(info.dli_fname, resolved)) return {};
    return resolved;
}

LibraryLog::LibraryLog() : LibraryLog(OwnModuleFile) {}

LibraryLog::LibraryLog(ModuleFileSource moduleFile) : LogFile(std::move(moduleFile)) {}

void LibraryLog::Header(std::string_view name) noexcept {
    if (!Enabled()) return;
    try {
        // LocalTimeText starts and ends with a space, so name follows it already separated.
        std::string record = "\r\n" + Stamp() + " ========== " + LocalTimeText();
        record += name;
        record += " ========== \r\n";
        Write(record);
    } catch (...) {
    }
}

void LibraryLog::Message(std::string_view text, bool stamped) noexcept {
    if (!Enabled()) return;
    try {
        Write(stamped ? Stamp() + std::string(text) : std::string(text));
    } catch (...) {
    }
}

void LibraryLog::Exception(Site site, std::string_view className, std::int64_t code,
                           std::string_view message) noexcept {
    // Only the message is cut; the site and class text go through whole.
    ExceptionRecord(site, className, code, FitBuffer(message, kMessageBuffer));
}

LibraryLog& Library() {
    static LibraryLog log;
    return log;
}

}  // namespace debuglog
