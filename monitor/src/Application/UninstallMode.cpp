/*
 * Runs the uninstall mode, which only makes sure no instance keeps running. Run takes the
 * single-instance lock, closing a running instance once if needed, and Exit releases it.
 */
#include "Tessel/Application/UninstallMode.h"

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstanceLock.h"
#include "Tessel/Report.h"
#include "Tessel/UI/InstanceChannel.h"

namespace Tessel {

UninstallMode::UninstallMode(Application& application) : application_(application) {}

bool UninstallMode::Run() {
    try {
        InstanceLock& lock = application_.GetLock();
        if (!lock.TryLock()) {
            // Returns once the instance has saved and released the lock, or is gone.
            if (auto frame = UI::FindRunningMainFrame()) frame->Close();
            // Only one retry, after the close. When no frame is found, this second try still
            // follows at once.
            if (!lock.TryLock()) throw RunModeFailure{ExitCode::kNotReleased};
        }
        application_.SetExitCode(ExitCode::kSuccess);
        return true;
    } catch (const RunModeFailure& failure) {
        application_.SetExitCode(failure.code);
        return false;
    } catch (...) {
        ReportException("uninstall mode");
        application_.SetExitCode(ExitCode::kStartFailed);
        return false;
    }
}

void UninstallMode::Exit() {
    try {
        application_.GetLock().Unlock();
    } catch (...) {
    }
}

}  // namespace Tessel
