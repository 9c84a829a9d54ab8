#pragma once

// SIGTERM, SIGHUP and SIGINT turned into a call on the GUI thread: the handler only writes a byte
// to a pipe, whose read end a QSocketNotifier watches. One object at a time; GUI thread only.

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

}  // namespace UI
}  // namespace Tessel
