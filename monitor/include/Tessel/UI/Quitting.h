#pragma once

// The process-wide "the application is quitting" flag: set by the close sequence, and at
// QCoreApplication::aboutToQuit by the event dialog's jobs. Work that would open a window checks
// it and opens none. Any thread.

namespace Tessel {
namespace UI {

void SetQuitting(bool quitting) noexcept;
bool IsQuitting() noexcept;

}  // namespace UI
}  // namespace Tessel
