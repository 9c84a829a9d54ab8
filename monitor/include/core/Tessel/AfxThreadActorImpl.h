#pragma once

// Thread policy of vantrel::actor for actors that must never be interrupted (the pop-up
// thread): a plain worker thread. request_stop does not reach into it, so the actor's on_stop
// must make run return.

#include <functional>
#include <thread>

#include <boost/core/noncopyable.hpp>

namespace Tessel {

class AfxThreadActorImpl : private boost::noncopyable {
public:
    void start(std::function<void()> body);
    void interrupt() {}
    bool holds_thread() const { return thread_.joinable(); }
    void join();
    void detach() noexcept;

private:
    std::thread thread_;
};

}  // namespace Tessel
