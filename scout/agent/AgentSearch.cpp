/*
 * Runs the agent's network search for machines and keeps the user's picked machine between
 * processes. A search goes through SearchHere, which builds a CUDPXmlCom from the ini settings,
 * lets the current canceller interrupt it, sorts what it finds and caches every successful list
 * for LastSearch. Search calls it directly, except on a QApplication's GUI thread, where it runs
 * it on a worker thread while a local event loop waits, so the GUI keeps running. Two mutexes
 * guard the shared state: one serialises searches and one guards the cached list. WritePick stores
 * the raw record through a temporary file and rename, and ReadPick accepts the file back only when
 * its size is exact and every text field is terminated.
 */
#include "AgentSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "inifile.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"
#include "platform/lock_file.h"
#include "platform/module_path.h"
#include "scoutagent.h"
#include "scouterrors.h"
#include "scoutlog.h"
#include "udpxml.h"

namespace scoutagent {
namespace {

// Held for the whole search, so a second caller blocks until the first search ends.
std::mutex g_searchMutex;  // one search at a time

// Kept apart from the search mutex so the cache can be read while a search runs.
std::mutex g_lastMutex;
// Empty until the first successful search. A present but empty vector means a search succeeded and
// found nothing.
std::optional<std::vector<scout::CMfpAddr>> g_last;

// Every exception, including any that escapes ReadSettings, is turned into kSystemFailure with a
// code.
SearchOutcome SearchHere() noexcept {
    SearchOutcome outcome;
    try {
        std::lock_guard lock(g_searchMutex);
        scout::CUDPXmlCom search;
        search.SetSettings(ReadSettings());
        // The caller's canceller (a closing program's, say) cuts the search's wait short.
        platform::Canceller::Registration cut;
        if (const auto canceller = platform::CurrentCanceller())
            cut = canceller->Register([&search] { search.Interrupt(); });
        // Zero means success; the machines found are filled into outcome.found.
        const int result = search.DoGetServers(outcome.found);
        if (result == 0) {
            scout::SortMfpAddrs(outcome.found);
            outcome.status = outcome.found.empty() ? SearchOutcome::kNoneFound : SearchOutcome::kFound;
            std::lock_guard last(g_lastMutex);
            // The cache is stored sorted and only on success. A failed search leaves the previous
            // list in place.
            g_last = outcome.found;
        } else {
            outcome.status = SearchOutcome::kFailed;
            // Drops any partial results from a failed search.
            outcome.found.clear();
        }
    } catch (const scout::ResourceError& failure) {
        outcome = SearchOutcome{SearchOutcome::kSystemFailure, failure.Code(), {}};
    } catch (const std::bad_alloc&) {
        outcome = SearchOutcome{SearchOutcome::kSystemFailure, platform::error::kOutOfMemory, {}};
    } catch (...) {
        // Any other exception is reported as invalid data.
        outcome = SearchOutcome{SearchOutcome::kSystemFailure, platform::error::kInvalidData, {}};
    }
    return outcome;
}

// The error number is taken as an argument, captured before close and unlink can change errno.
[[noreturn]] void Abandon(int fd, const std::string& temp, int error, const std::filesystem::path& path) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw scout::FileError::FromErrno(error, "Write", path);
}

// Requires a NUL inside each text array, so no field read as a terminated string runs past its
// array.
bool RecordIsWhole(const scout::CMfpAddr& record) {
    const auto ended = [](const char16_t* field, std::size_t size) {
        // char_traits::find returns null when no NUL occurs within size characters.
        return std::char_traits<char16_t>::find(field, size, u'\0') != nullptr;
    };
    return ended(record.IPv4Address, std::size(record.IPv4Address)) &&
           ended(record.IPv6Address, std::size(record.IPv6Address)) &&
           ended(record.MachineName, std::size(record.MachineName)) &&
           ended(record.NetBIOSName, std::size(record.NetBIOSName)) &&
           ended(record.RomVersion, std::size(record.RomVersion));
}

}  // namespace

std::filesystem::path LibraryFile() {
    // Finds the module that holds this export, which is this library whatever program loaded it.
    return platform::ModuleFileOf(reinterpret_cast<const void*>(&SCLGetMfpAddrW));
}

void Start() {
    // A function-local static initialiser runs exactly once, even when several threads call Start
    // at the same time.
    static const bool started = [] {
        // The log is static too, so the address handed to SetLog stays valid for the rest of the
        // process.
        static debuglog::SearchLog log(LibraryFile);
        log.OpenCheck();
        log.Header();
        scout::SetLog(&log);
        return true;
    }();
    (void)started;
}

scout::SearchSettings ReadSettings() {
    std::filesystem::path file;
    // An empty variable counts as unset.
    if (const char* named = std::getenv("OBXSCOUTAGENT_INI"); named && *named) {
        file = named;
    } else {
        file = LibraryFile().parent_path() / "obxscoutagent.ini";
    }
    // SettingsFrom sets this flag; it is not used here.
    bool replaced = false;
    try {
        return scout::SettingsFrom(scout::IniFile::Load(file), replaced);
    } catch (const scout::FileError&) {
        return scout::SearchSettings{};
    }
}

bool OnGuiThread() {
    QCoreApplication* application = QCoreApplication::instance();
    // False with no application or with a QCoreApplication only, since qobject_cast of either
    // gives null.
    return qobject_cast<QApplication*>(application) && QThread::currentThread() == application->thread();
}

SearchOutcome Search(std::shared_ptr<platform::Canceller> canceller) {
    if (!OnGuiThread()) return SearchHere();
    SearchOutcome outcome;
    QEventLoop wait;
    std::thread worker;
    std::atomic<bool> done{false};
    try {
        // A canceller always exists, so the exit path below can cancel it.
        if (!canceller) canceller = platform::Canceller::Make();
        // The lambda captures locals by reference; the join below keeps them alive until the
        // worker ends.
        worker = std::thread([&] {
            {
                // Makes the canceller current on the worker, where SearchHere looks for it.
                const platform::CancelScope scope(canceller);
                outcome = SearchHere();
            }
            // Set before the quit is queued, so a loop that ends on the worker's quit always sees
            // done.
            done.store(true);
            // Queued to the loop's thread. If it is posted before exec starts, the loop still
            // handles it once it runs.
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error& failure) {
        // A thread that cannot be started reports the system error behind it.
        return SearchOutcome{
            SearchOutcome::kSystemFailure, platform::error::FromErrno(failure.code().value()), {}};
    } catch (const std::bad_alloc&) {
        return SearchOutcome{SearchOutcome::kSystemFailure, platform::error::kOutOfMemory, {}};
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    wait.exec();
    QApplication::restoreOverrideCursor();
    // Only the application's exit ends the loop before the search does: the program is closing and
    // the search's wait must not hold it.
    if (!done.load()) canceller->Cancel();
    worker.join();
    // True whether the caller or the exit path above cancelled.
    outcome.cut = canceller->Cancelled();
    return outcome;
}

SearchOutcome LastSearch() {
    {
        // The lock is released before Search, because a successful search takes the same mutex to
        // store its list.
        std::lock_guard lock(g_lastMutex);
        if (g_last) {
            // A cached list is returned with status found or none found and no error code.
            return SearchOutcome{g_last->empty() ? SearchOutcome::kNoneFound : SearchOutcome::kFound, 0,
                                 *g_last};
        }
    }
    return Search();
}

std::filesystem::path PickFile() {
    return platform::RuntimeFolder() / "obxscoutagent.pick";
}

void WritePick(const scout::CMfpAddr& record) {
    const std::filesystem::path path = PickFile();
    // mkostemp replaces the six X characters. The temporary file lives in the same folder, so the
    // rename replaces the pick in one step and readers see either the old or the new record.
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw scout::FileError::FromErrno(errno, "Write", path);
    // Sets 0600 explicitly instead of relying on the umask.
    if (::fchmod(fd, 0600) != 0) Abandon(fd, temp, errno, path);
    const auto* bytes = reinterpret_cast<const char*>(&record);
    std::size_t done = 0;
    // Repeats short writes. EINTR is retried, and a write of zero bytes is reported as EIO.
    while (done < sizeof record) {
        const ssize_t put = ::write(fd, bytes + done, sizeof record - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) Abandon(fd, temp, put < 0 ? errno : EIO, path);
        done += static_cast<std::size_t>(put);
    }
    // Flushes the data before the rename makes the file visible under its real name.
    if (::fsync(fd) != 0) Abandon(fd, temp, errno, path);
    // After a failed close the descriptor is already released, so only the temporary file is
    // removed.
    if (::close(fd) != 0) Abandon(-1, temp, errno, path);
    if (::rename(temp.c_str(), path.c_str()) != 0) Abandon(-1, temp, errno, path);
}

bool ReadPick(scout::CMfpAddr& record) {
    std::filesystem::path path;
    try {
        path = PickFile();
    } catch (const scout::FileError&) {
        return false;
    }
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps a FIFO at that path from blocking
    // the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    // One byte more than a record, so a longer file reads sizeof + 1 bytes and fails the
    // exact-size check.
    char bytes[sizeof(scout::CMfpAddr) + 1];
    std::size_t got = 0;
    struct stat info {};
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (regular && got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Anything that is not a regular file of exactly one record, including a short file, is no
    // pick.
    if (!regular || got != sizeof(scout::CMfpAddr)) return false;
    // Copied into a local first, so the caller's record is left unchanged when validation fails.
    scout::CMfpAddr read;
    std::memcpy(&read, bytes, sizeof read);
    if (!RecordIsWhole(read)) return false;
    record = read;
    return true;
}

}  // namespace scoutagent
