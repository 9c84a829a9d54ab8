#include "Tessel/UI/EventLogDlg.h"

namespace Tessel {
namespace UI {

// Opens nothing yet: the window comes later.
void ShowEventLogDlg() {}

}  // namespace UI
}  // namespace Tessel
