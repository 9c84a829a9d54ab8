#pragma once

// The named mutex of the platform: a lock file held with flock in the user's private runtime
// folder. The kernel drops the lock with the process that holds it.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/file_error.h"

namespace platform {

// The user's private folder for lock, socket and pick files: $XDG_RUNTIME_DIR when it is absolute,
// owned by the user and closed to everyone else; otherwise ${XDG_CACHE_HOME:-~/.cache}, created
// 0700 when missing and refused when someone else owns it. Throws FileError.
std::filesystem::path RuntimeFolder();

// Opening (creating, 0600) the file does not take the lock. Throws FileError.
class LockFile {
public:
    explicit LockFile(const std::filesystem::path& path);
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    // Takes the lock without waiting; false when another holds it. Two LockFile objects of one
    // file conflict also within one process.
    bool TryLock();
    // Takes the lock, waiting as long as needed.
    void Lock();
    void Unlock() noexcept;

    // What the holder wrote into the file, and replacing it.
    std::string ReadText() const;
    void WriteText(std::string_view text);

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

// Holds a LockFile's lock for a scope.
class LockGuard {
public:
    explicit LockGuard(LockFile& lock) : lock_(lock) { lock_.Lock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() { lock_.Unlock(); }

private:
    LockFile& lock_;
};

}  // namespace platform
