#include "Tessel/UI/EntryManagerDlg.h"

namespace Tessel {
namespace UI {

// Opens nothing yet: the window comes later.
void ShowEntryManagerDlg() {}

}  // namespace UI
}  // namespace Tessel
