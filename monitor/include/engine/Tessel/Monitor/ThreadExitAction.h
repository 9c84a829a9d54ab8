#pragma once

// What a monitor thread does on its way out, however it leaves: by return, by a stop or by any
// other exception. Made first in the thread body, so that it runs last. It runs exactly once,
// with interruption disabled (a stop that arrives meanwhile cannot cut it short), and nothing it
// throws leaves it.

#include <functional>
#include <utility>

#include <boost/core/noncopyable.hpp>
#include <boost/thread/interruption.hpp>

namespace Tessel {
namespace Monitor {

class ThreadExitAction : private boost::noncopyable {
public:
    explicit ThreadExitAction(std::function<void()> action) : action_(std::move(action)) {}

    ~ThreadExitAction() {
        try {
            boost::this_thread::disable_interruption uninterrupted;
            if (action_) action_();
        } catch (...) {
        }
    }

private:
    std::function<void()> action_;
};

}  // namespace Monitor
}  // namespace Tessel
