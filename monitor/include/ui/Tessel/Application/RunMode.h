#pragma once

#include <cstdint>

#include <boost/core/noncopyable.hpp>

namespace Tessel {

// How the install and uninstall modes end their Run with one of their exit codes (13, 20, 21, 22).
struct RunModeFailure {
    std::int32_t code;
};

// One way of running Tessel2, chosen by the command line.
class RunMode : private boost::noncopyable {
public:
    virtual ~RunMode() = default;
    // True: the message loop runs (when there is a main frame). Sets the exit code.
    virtual bool Run() = 0;
    // From ExitInstance, after the loop or at once when Run returned false.
    virtual void Exit() = 0;
};

}  // namespace Tessel
