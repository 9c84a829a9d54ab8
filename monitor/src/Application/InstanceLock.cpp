/*
 * Holds the single-instance lock file. The constructor opens the file, retrying on file errors
 * with the given sleep between tries, and TryLock and Unlock pass straight through to it.
 */
#include "Tessel/Application/InstanceLock.h"

#include "platform/lock_file.h"

namespace Tessel {

InstanceLock::InstanceLock(const std::function<void(std::chrono::milliseconds)>& sleep) {
    // At most kAttempts tries; the last file error is rethrown without a final sleep, and any
    // other exception leaves at once.
    for (int attempt = 1;; ++attempt) {
        try {
            file_ = std::make_unique<platform::LockFile>(FilePath());
            return;
        } catch (const platform::FileError&) {
            if (attempt == kAttempts) throw;
        }
        sleep(kSpacing);
    }
}

InstanceLock::~InstanceLock() = default;

bool InstanceLock::TryLock() {
    return file_->TryLock();
}

void InstanceLock::Unlock() noexcept {
    file_->Unlock();
}

std::filesystem::path InstanceLock::FilePath() {
    return platform::RuntimeFolder() / "VelkorTessel.lock";
}

}  // namespace Tessel
