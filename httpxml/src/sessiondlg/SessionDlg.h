#pragma once

#include <memory>

#include "sessiondlg/Progress.h"

namespace obxxpars::sessiondlg {

// True when the process has a QApplication; without one nothing else here makes a Qt call.
bool GuiAvailable() noexcept;

// Queues the creation of the progress dialog of `state` on the GUI thread and returns at once; the
// dialog does not appear when the exchange has ended by the time the GUI thread gets to it.
// Nothing happens without a QApplication.
void QueueShow(const std::shared_ptr<ProgressState>& state) noexcept;

// Queues the close (OK) of the dialog of `state`, if one is open; returns at once.
void QueueClose(const std::shared_ptr<ProgressState>& state) noexcept;

}  // namespace obxxpars::sessiondlg
