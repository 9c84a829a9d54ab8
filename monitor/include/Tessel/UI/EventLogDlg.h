#pragma once

// The event log viewer: each entry's logged events, with refresh, login, mark-all-read and
// opening one event.

namespace Tessel {
namespace UI {

// Opens the event log viewer, or raises the open one.
void ShowEventLogDlg();

}  // namespace UI
}  // namespace Tessel
