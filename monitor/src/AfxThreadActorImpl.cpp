/*
 * Wraps one std::thread: start runs the body on it, join waits for it to end, and detach lets it
 * run unowned.
 */
#include "Tessel/AfxThreadActorImpl.h"

#include <system_error>

namespace Tessel {

void AfxThreadActorImpl::start(std::function<void()> body) {
    thread_ = std::thread(std::move(body));
}

void AfxThreadActorImpl::join() {
    if (thread_.joinable()) thread_.join();
}

void AfxThreadActorImpl::detach() noexcept {
    if (!thread_.joinable()) return;
    // A std::system_error from detach is swallowed here, so the failure does not escape this
    // noexcept call.
    try {
        thread_.detach();
    } catch (const std::system_error&) {
    }
}

}  // namespace Tessel
