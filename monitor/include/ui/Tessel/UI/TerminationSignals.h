#pragma once

// SIGTERM, SIGHUP and SIGINT turned into a call on the GUI thread: the handler only writes a byte
// to a pipe, whose read end a QSocketNotifier watches. One object at a time; GUI thread only. The
// object releases the signals that the program held during its start.

#include <functional>
#include <memory>

namespace Tessel {
namespace UI {

class TerminationSignals {
public:
    class Pimpl;

    // Installs the handlers; `received` runs on the GUI thread once per burst of signals. Throws
    // Tessel::SystemError when the pipe or a handler cannot be made, or another object exists.
    explicit TerminationSignals(std::function<void()> received);
    // Puts the previous handlers back.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    std::unique_ptr<Pimpl> pimpl_;
};

// From the first line of main: SIGTERM, SIGHUP and SIGINT wait, blocked, until the start is
// through, so that one during the start neither kills a half-started program nor goes lost. Every
// thread started meanwhile keeps them blocked; children get a clean mask (System::ShellOpen).
void HoldTerminationSignals() noexcept;
// Unblocks on the calling thread what HoldTerminationSignals blocked: a signal that came meanwhile
// takes effect now, through the handlers of a TerminationSignals object or by its default action.
// Call it on the thread that held them; a second call does nothing.
void ReleaseTerminationSignals() noexcept;

}  // namespace UI
}  // namespace Tessel
