#pragma once

// The single-instance lock of Tessel2 (the named mutex "VelkorTessel"): the lock file
// VelkorTessel.lock in the user's private runtime folder, held with flock. The kernel releases it
// when its holder dies, so an abandoned lock is free for the next process.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace platform {
class LockFile;
}

namespace Tessel {

class InstanceLock {
public:
    static constexpr int kAttempts = 120;
    static constexpr std::chrono::milliseconds kSpacing{500};

    // Opens (creates) the lock file without taking the lock: up to kAttempts attempts, with
    // sleep(kSpacing) after each failed one but the last. Throws the last attempt's
    // platform::FileError.
    explicit InstanceLock(const std::function<void(std::chrono::milliseconds)>& sleep);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting (flock LOCK_EX | LOCK_NB); false when another holds it. Two
    // InstanceLock objects conflict also within one process.
    bool TryLock();
    // Gives the lock back; nothing when it is not held.
    void Unlock() noexcept;

    // RuntimeFolder()/VelkorTessel.lock. Throws platform::FileError.
    static std::filesystem::path FilePath();

private:
    std::unique_ptr<platform::LockFile> file_;
};

}  // namespace Tessel
