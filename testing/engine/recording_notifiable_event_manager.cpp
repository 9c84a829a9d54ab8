/*
 * Notify runs the optional hook first, then appends the pair under the mutex and wakes waiters.
 * Pairs returns a copy taken under the lock, and WaitFor waits until at least count pairs have
 * arrived.
 */
#include "engine/recording_notifiable_event_manager.h"

namespace enginefakes {

RecordingNotifiableEventManager::RecordingNotifiableEventManager(Hook hook) : hook_(std::move(hook)) {}

void RecordingNotifiableEventManager::Notify(Tessel::BasicID<long> entryId, Tessel::BasicID<long> eventId) {
    // The hook runs before mutex_ is taken, so it may call Pairs or WaitFor without deadlocking.
    if (hook_) hook_(entryId, eventId);
    std::lock_guard<std::mutex> lock(mutex_);
    pairs_.emplace_back(entryId.Value(), eventId.Value());
    changed_.notify_all();
}

std::vector<Pair> RecordingNotifiableEventManager::Pairs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairs_;
}

bool RecordingNotifiableEventManager::WaitFor(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return pairs_.size() >= count; });
}

}  // namespace enginefakes
