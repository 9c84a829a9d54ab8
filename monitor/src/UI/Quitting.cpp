#include "Tessel/UI/Quitting.h"

#include <atomic>
#include <mutex>

#include "platform/cancel.h"

namespace Tessel {
namespace UI {
namespace {

std::atomic<bool> quitting{false};

struct Current {
    std::mutex mutex;
    std::shared_ptr<platform::Canceller> canceller = platform::Canceller::Make();
};

Current& Windows() {
    static Current* current = new Current;  // outlives every window and job
    return *current;
}

}  // namespace

void SetQuitting(bool value) noexcept {
    Current& current = Windows();
    std::shared_ptr<platform::Canceller> cancel;
    {
        std::lock_guard lock(current.mutex);
        quitting = value;
        if (value) {
            cancel = current.canceller;
        } else if (current.canceller->Cancelled()) {
            try {
                current.canceller = platform::Canceller::Make();
            } catch (...) {
                // Without memory the windows' exchanges stay cancelled: they fail, and hold nothing.
            }
        }
    }
    // Outside the lock: the cancel closes sessions, and QuitCanceller must not wait for that.
    if (cancel) cancel->Cancel();
}

bool IsQuitting() noexcept {
    return quitting.load();
}

std::shared_ptr<platform::Canceller> QuitCanceller() noexcept {
    Current& current = Windows();
    std::lock_guard lock(current.mutex);
    return current.canceller;
}

}  // namespace UI
}  // namespace Tessel
