#pragma once

// Waiting on the GUI thread without blocking it. A device request made from a window runs on a
// worker thread while the GUI thread waits in a local event loop under the wait cursor: painting,
// timers, posted model changes and pop-ups stay alive. Meanwhile user input (mouse, keys, wheel,
// close requests) aimed at the waiting window, or at any window outside the pop-ups, is dropped,
// not postponed: a second click on a button must not act twice.
//
// After a wait a handler checks through a QPointer that its window still exists before it touches
// it, and shows nothing once the application is quitting. The worker's exchanges join
// QuitCanceller (Quitting.h): the close sequence cuts them as it begins, so no machine holds a wait,
// and so the close, any longer. Once the main loop has ended nested loops no longer run: a wait then
// simply blocks until its worker ends.

#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "Tessel/MonitoredEntry/EntryManager.h"

class QWidget;

namespace Tessel {
namespace UI {

// The application's wait cursor for the guard's lifetime; nothing without a QGuiApplication.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool set_ = false;
};

// Registers a pop-up window: input to it, and to the boxes and dialogs it owns, goes on during
// the waits of other windows. It stays registered until it is destroyed.
void RegisterPopup(QWidget* window);

namespace detail {
// Runs `work` on a worker thread and waits for it as above; rethrows the worker's exception, with
// its type intact, on the calling thread. Off the GUI thread, or without an application, `work`
// runs on the caller's thread.
void WaitFor(QWidget* window, const std::function<void()>& work);
}  // namespace detail

// `work` runs on a worker thread; its result (or exception) comes back here. `window` (may be
// null) is the window that waits.
template <class Work>
std::invoke_result_t<Work&> RunWhileWaiting(QWidget* window, Work work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        detail::WaitFor(window, [&work] { work(); });
    } else {
        std::optional<Result> result;
        detail::WaitFor(window, [&work, &result] { result.emplace(work()); });
        return std::move(*result);
    }
}

// Waits `pause` in the same kind of loop, dropping input as a wait does.
void PauseWhileWaiting(QWidget* window, std::chrono::milliseconds pause);

// The pause for WaitForSubscriptionResult; `window` is watched, never touched once deleted. It ends
// the wait once the application is quitting.
MonitoredEntry::Pause WaitingPause(QWidget* window);

}  // namespace UI
}  // namespace Tessel
