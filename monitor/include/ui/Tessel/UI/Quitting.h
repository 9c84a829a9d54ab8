#pragma once

// The process-wide "the application is quitting" flag: set by the close sequence, and at
// QCoreApplication::aboutToQuit by the event dialog's jobs. Work that would open a window checks
// it and opens none. Any thread.
//
// Beside it, the canceller of the windows' exchanges (the device waits of Wait.h and the event
// dialog's document jobs join it): setting the flag cancels it, so that no machine holds the close
// sequence, and an exchange begun later fails at once. Clearing the flag (tests) gives a fresh one.

#include <memory>

namespace platform {
class Canceller;
}

namespace Tessel {
namespace UI {

void SetQuitting(bool quitting) noexcept;
bool IsQuitting() noexcept;

// Never null.
std::shared_ptr<platform::Canceller> QuitCanceller() noexcept;

}  // namespace UI
}  // namespace Tessel
