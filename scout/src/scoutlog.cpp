/*
 * Holds the log that the search writes to. SetLog can swap it, and the program's own log serves
 * until then. LogException turns an exception into one entry, choosing a type name and a code by
 * the exception's dynamic type and falling back to a general entry. A disabled log skips the
 * lookup.
 */
#include "scoutlog.h"

#include <atomic>
#include <new>

#include "platform/error_codes.h"
#include "scouterrors.h"
#include "text.h"
#include "udpsock.h"

namespace scout {
namespace {

// Null means the program's own log.
std::atomic<debuglog::SearchLog*> g_log{nullptr};

}  // namespace

debuglog::SearchLog& Log() noexcept {
    // Acquire pairs with the release in SetLog, so a log set there is seen fully built.
    debuglog::SearchLog* log = g_log.load(std::memory_order_acquire);
    return log ? *log : debuglog::SearchProgram();
}

void SetLog(debuglog::SearchLog* log) noexcept {
    g_log.store(log, std::memory_order_release);
}

std::u16string Widen(std::string_view ascii) {
    // Each byte becomes one UTF-16 unit, which is right only for ASCII.
    return std::u16string(ascii.begin(), ascii.end());
}

void LogException(debuglog::Site site, const std::exception& error) noexcept {
    debuglog::SearchLog& log = Log();
    if (!log.Enabled()) return;
    // Anything that logging throws is dropped, so reporting an error cannot end a noexcept
    // function.
    try {
        if (auto* socket = dynamic_cast<const CBSocketException*>(&error)) {
            // When the socket's code is 0, its kind is logged instead.
            const std::int64_t code = socket->Code() ? socket->Code() : socket->Kind();
            log.Exception(site, "CBSocketException", code, socket->Message());
        } else if (auto* file = dynamic_cast<const FileError*>(&error)) {
            log.Exception(site, "CFileException", file->Code(), FromAnsi(file->what()));
        } else if (dynamic_cast<const std::bad_alloc*>(&error)) {
            // Memory failures are logged with the fixed out-of-memory code and no text.
            log.Exception(site, "CMemoryException", platform::error::kOutOfMemory, {});
        } else if (dynamic_cast<const InvalidArgument*>(&error)) {
            log.Exception(site, "CInvalidArgException", 0, FromAnsi(error.what()));
        } else if (dynamic_cast<const ResourceError*>(&error)) {
            log.Exception(site, "CResourceException", 0, FromAnsi(error.what()));
        } else {
            log.Exception(site, "CException", 0, FromAnsi(error.what()));
        }
    } catch (...) {
    }
}

}  // namespace scout
