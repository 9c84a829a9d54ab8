#pragma once

// Every slot and event handler of the windows runs its work through Guard, so that no exception
// unwinds into Qt's event loop. Failures that an action expects (communication errors, refused
// authentication, missing users, the entry limit) are caught nearer, by the handler, and shown by
// string id. Anything that still escapes is logged to standard error with its type and shown as
// "An unsupported operation was attempted." with a stop icon; the program goes on.

#include <utility>

#include <QPointer>
#include <QWidget>

namespace Tessel {
namespace UI {

inline constexpr char kUnsupportedOperationText[] = "An unsupported operation was attempted.";

// Logs and shows the exception in flight; call it inside a catch block only.
void ReportUnexpectedFailure(QWidget* parent) noexcept;

// Runs `action`; false when it failed. `parent` (may be null) is the window of the box; it is not
// touched when the action has deleted it.
template <class Action>
bool Guard(QWidget* parent, Action&& action) noexcept {
    const QPointer<QWidget> window(parent);
    try {
        std::forward<Action>(action)();
        return true;
    } catch (...) {
        ReportUnexpectedFailure(window.data());
        return false;
    }
}

}  // namespace UI
}  // namespace Tessel
