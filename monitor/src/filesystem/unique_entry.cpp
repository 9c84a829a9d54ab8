/*
 * Creates owner-only (0700) directories whose names are a prefix, a local timestamp and a counter
 * under a parent folder. Missing ancestors are created first, and the parent folder is rejected if
 * the effective user does not own it. type_directory supplies the naming and the creation step
 * that unique_entry_creator uses. set_clock swaps in the time source that Now reads, under a
 * mutex.
 */
#include "Tessel/filesystem/unique_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include "vantrel/exception.h"

namespace fs = boost::filesystem;

namespace vantrel {
namespace filesystem {
namespace {

// Wraps an errno value as a system-category error code inside a filesystem_error;
// BOOST_THROW_EXCEPTION also records where it was thrown.
[[noreturn]] void ThrowError(const char* what, const fs::path& path, int error) {
    BOOST_THROW_EXCEPTION(
        fs::filesystem_error(what, path, boost::system::error_code(error, boost::system::system_category())));
}

// True when made now, false when a directory of that path exists already.
bool MakePrivateDirectory(const fs::path& path) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    // Saved at once, because is_directory below may change errno.
    const int error = errno;
    boost::system::error_code ec;
    // EEXIST for something that is not a directory, such as a plain file, still throws.
    if (error == EEXIST && fs::is_directory(path, ec)) return false;
    ThrowError("cannot create directory", path, error);
}

void MakePrivateDirectories(const fs::path& path) {
    // Ends the recursion: the parent of a one-part relative path, and of the root, is empty.
    if (path.empty()) return;
    boost::system::error_code ec;
    // An existing directory is kept with whatever mode it has. An is_directory error counts as
    // "not a directory", and mkdir then reports the real cause.
    if (fs::is_directory(path, ec)) return;
    // Ancestors are made top-down before this level.
    MakePrivateDirectories(path.parent_path());
    // Result ignored: a directory made by another process between the check and mkdir is accepted.
    MakePrivateDirectory(path);
}

std::mutex gClockMutex;
clock_function gClock;

boost::posix_time::ptime Now() {
    clock_function clock;
    {
        std::lock_guard lock(gClockMutex);
        clock = gClock;
    }
    // The clock is copied under the lock and called outside it, so a clock that calls set_clock
    // does not deadlock.
    return clock ? clock() : boost::posix_time::microsec_clock::local_time();
}

std::string Stamp(const boost::posix_time::ptime& time) {
    const auto date = time.date();
    const auto day = time.time_of_day();
    const std::string ymd = (boost::format("%04d%02d%02d") % static_cast<int>(date.year()) %
                             static_cast<int>(date.month()) % static_cast<int>(date.day()))
                                .str();
    // Only the date is padded. For example, 2009-03-05 14:07:09.5 gives 20090305, 14, 7, 9 and
    // 500000, which join to 200903051479500000. The fraction is scaled to microseconds whatever
    // the tick resolution.
    return (boost::format("%s%s%s%s%s") % ymd % day.hours() % day.minutes() % day.seconds() %
            (day.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second()))
        .str();
}

}  // namespace

type_directory::type_directory(fs::path parent, std::string prefix, std::string stamp)
    : parent_(std::move(parent)), prefix_(std::move(prefix)), stamp_(std::move(stamp)) {}

fs::path type_directory::name(const std::string& counter) const {
    // For example, prefix "x", stamp S and counter "1" give parent_/xS1.
    return parent_ / (boost::format("%s%s%s") % prefix_ % stamp_ % counter).str();
}

bool type_directory::create(const fs::path& path) const {
    MakePrivateDirectories(path.parent_path());
    // True only if this call made the directory, false if it already existed.
    return MakePrivateDirectory(path);
}

void set_clock(clock_function clock) {
    std::lock_guard lock(gClockMutex);
    gClock = std::move(clock);
}

std::shared_ptr<fs::path> create_unique_directory(const std::string& parent, const std::string& prefix) {
    const fs::path folder(parent);
    MakePrivateDirectories(folder);
    // A folder that someone else made in the user's place could be read or changed by them.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) ThrowError("cannot inspect directory", folder, errno);
    // Checks the effective user, not the real one, and reports the mismatch as EACCES.
    if (st.st_uid != ::geteuid()) ThrowError("directory owned by another user", folder, EACCES);

    // The stamp is taken once, so every attempt by the creator shares it and only the counter
    // differs.
    const type_directory kind(folder, prefix, Stamp(Now()));
    return std::make_shared<fs::path>(unique_entry_creator<fs::path>(kind).create());
}

}  // namespace filesystem
}  // namespace vantrel
