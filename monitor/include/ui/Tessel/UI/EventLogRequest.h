#pragma once

// The in-process request "open the event log viewer", what a double click on the tray icon does.
// The main frame registers the handler; the event dialog's "Event Log Viewer..." button posts
// the request.

#include <functional>

namespace Tessel {
namespace UI {

// GUI thread; an empty function unregisters.
void SetShowEventLogDlgHandler(std::function<void()> handler);

// Queues a call of the handler on the GUI thread. Any thread; nothing happens while no handler
// is registered or without an application.
void PostShowEventLogDlg() noexcept;

}  // namespace UI
}  // namespace Tessel
