#pragma once

// A name server that keeps every lookup waiting until Release or until `delay` has passed, then
// answers as `answer` does. The receiver runs lookups on threads that nobody joins, so the state
// is shared with them, and the destructor releases the lookups and waits until they have returned:
// no lookup outlives the test.

#include <chrono>
#include <cstddef>
#include <memory>

#include "Tessel/Monitor/EventSignal.h"

namespace enginefakes {

class GatedResolver {
public:
    explicit GatedResolver(std::chrono::milliseconds delay,
                           Tessel::Monitor::HostResolver answer = Tessel::Monitor::ResolveHost);
    ~GatedResolver();
    GatedResolver(const GatedResolver&) = delete;
    GatedResolver& operator=(const GatedResolver&) = delete;

    Tessel::Monitor::HostResolver Seam() const;
    // Lookups begun so far.
    std::size_t Calls() const;
    // False when `count` lookups have not begun within the bound.
    bool WaitCalls(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    // Every waiting lookup, and every later one, answers at once.
    void Release();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace enginefakes
