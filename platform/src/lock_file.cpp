/*
 * Finds a per-user folder for private files and holds an exclusive flock lock on a file whose
 * contents can be read and replaced whole. RuntimeFolder prefers XDG_RUNTIME_DIR when it is
 * absolute and passes IsPrivateFolder. Otherwise it uses the cache folder, creating it if needed.
 * A LockFile opens its file once in the constructor and closes it in the destructor, and TryLock
 * or Lock take the lock. ReadText and WriteText work from offset zero, so they never depend on the
 * file position.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::filesystem::path Home() {
    // HOME counts only when it is an absolute path. Otherwise the password entry of the real user
    // id gives the home folder, and an empty path means neither is known.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

bool IsPrivateFolder(const std::filesystem::path& folder) {
    // Private means a folder owned by this user with none of the group or other permission bits
    // that 077 masks.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           (info.st_mode & 077) == 0;
}

}  // namespace

std::filesystem::path RuntimeFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        if (IsPrivateFolder(runtime)) return runtime;
    }
    std::filesystem::path cache;
    if (const char* xdgCache = std::getenv("XDG_CACHE_HOME"); xdgCache && *xdgCache == '/') {
        cache = xdgCache;
    } else {
        const std::filesystem::path home = Home();
        if (home.empty()) throw FileError(2, "No home folder for the private files");
        cache = home / ".cache";
    }
    // EEXIST is accepted so an existing folder is reused. The stat below then requires it to be a
    // folder owned by this user.
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
        throw FileError::FromErrno(errno, "Create", cache);
    struct stat info {};
    if (::stat(cache.c_str(), &info) != 0) throw FileError::FromErrno(errno, "Open", cache);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw FileError(5, "Not a folder of this user: " + cache.string());
    return cache;
}

LockFile::LockFile(const std::filesystem::path& path) : path_(path) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link. The 0600 mode
    // applies only when the file is created.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) throw FileError::FromErrno(errno, "Open", path);
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool LockFile::TryLock() {
    // A lock held elsewhere returns false at once instead of blocking. An interrupted call is
    // retried, and any other failure throws.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) throw FileError::FromErrno(errno, "Lock", path_);
    }
    return true;
}

void LockFile::Lock() {
    while (::flock(fd_, LOCK_EX) != 0)
        if (errno != EINTR) throw FileError::FromErrno(errno, "Lock", path_);
}

void LockFile::Unlock() noexcept {
    ::flock(fd_, LOCK_UN);
}

std::string LockFile::ReadText() const {
    std::string text;
    char buffer[4096];
    // Reads until pread returns zero. An interrupted read is retried at the same offset.
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd_, buffer, sizeof buffer, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw FileError::FromErrno(errno, "Read", path_);
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        offset += got;
    }
    return text;
}

void LockFile::WriteText(std::string_view text) {
    // Truncating first means shorter text leaves no tail of the old contents. Each pwrite resumes
    // at the count already written, and a write of zero bytes is reported as EIO so the loop
    // cannot spin.
    if (::ftruncate(fd_, 0) != 0) throw FileError::FromErrno(errno, "Write", path_);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw FileError::FromErrno(put < 0 ? errno : EIO, "Write", path_);
        done += static_cast<std::size_t>(put);
    }
}

}  // namespace platform
