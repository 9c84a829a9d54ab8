#pragma once

// The entry manager dialog: the list of entries with their monitoring switch, adding, removing
// and editing them.

namespace Tessel {
namespace UI {

// Opens the entry manager dialog, or raises the open one.
void ShowEntryManagerDlg();

}  // namespace UI
}  // namespace Tessel
