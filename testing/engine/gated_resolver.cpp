/*
 * Every lookup shares one State, through shared_ptr copies held by the object and each function
 * that Seam returns, so a lookup thread keeps it alive after the object is gone. A lookup counts
 * itself as begun and waits under the lock until released or until the delay passes. It then
 * answers outside the lock and counts itself as returned on any exit. The destructor releases all
 * lookups and waits, up to 30 s, for returned to reach begun.
 */
#include "engine/gated_resolver.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>

namespace enginefakes {

struct GatedResolver::State {
    State(std::chrono::milliseconds wait, Tessel::Monitor::HostResolver resolver)
        : delay(wait), answer(std::move(resolver)) {}

    const std::chrono::milliseconds delay;
    const Tessel::Monitor::HostResolver answer;
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
    std::size_t begun = 0;
    std::size_t returned = 0;
};

GatedResolver::GatedResolver(std::chrono::milliseconds delay, Tessel::Monitor::HostResolver answer)
    : state_(std::make_shared<State>(delay, std::move(answer))) {}

GatedResolver::~GatedResolver() {
    Release();
    std::unique_lock<std::mutex> lock(state_->lock);
    // If lookups are still running after 30 s, destruction goes on without them.
    state_->changed.wait_for(lock, std::chrono::seconds(30), [this] { return state_->returned == state_->begun; });
}

Tessel::Monitor::HostResolver GatedResolver::Seam() const {
    return [state = state_](const std::string& host, const std::string& service) {
        {
            std::unique_lock<std::mutex> lock(state->lock);
            ++state->begun;
            // Wakes WaitCalls, which waits on the same condition for begun to grow.
            state->changed.notify_all();
            // With a delay of 500 ms and no Release, the lookup goes on after 500 ms anyway.
            state->changed.wait_for(lock, state->delay, [&] { return state->released; });
        }
        // Counted as returned however the answer ends.
        struct Returned {
            State& state;
            ~Returned() {
                std::lock_guard<std::mutex> lock(state.lock);
                ++state.returned;
                state.changed.notify_all();
            }
        } returned{*state};
        // Called without the lock, so Release, Calls and other lookups are not held up by a slow
        // answer.
        return state->answer(host, service);
    };
}

std::size_t GatedResolver::Calls() const {
    std::lock_guard<std::mutex> lock(state_->lock);
    return state_->begun;
}

bool GatedResolver::WaitCalls(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(state_->lock);
    return state_->changed.wait_for(lock, bound, [&] { return state_->begun >= count; });
}

void GatedResolver::Release() {
    std::lock_guard<std::mutex> lock(state_->lock);
    state_->released = true;
    state_->changed.notify_all();
}

}  // namespace enginefakes
