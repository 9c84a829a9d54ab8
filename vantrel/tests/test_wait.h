#pragma once

#include <chrono>
#include <thread>

namespace vantrel_test {

// Polls until done() holds; false after a generous bound, so that a fault fails instead of
// hanging the run.
template <class Pred>
bool WaitUntil(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vantrel_test
