/*
 * Records one row per delivered signal, holding the Match answer for each distinction in the order
 * they were given, and lets a test make the next deliveries throw or block. One mutex guards every
 * field. One condition variable wakes WaitCount, WaitHeld and a held Notify alike. To block a
 * delivery, a test calls HoldNext before it arrives, WaitHeld to learn that it is blocked, then
 * Release.
 */
#include "engine/signal_observer.h"

#include <stdexcept>

namespace enginefakes {

RecordingSignalObserver::RecordingSignalObserver(std::vector<Tessel::MonitoredEntry::Distinction> distinctions)
    : distinctions_(std::move(distinctions)) {}

void RecordingSignalObserver::Notify(const Tessel::Monitor::Signal& signal) {
    std::vector<bool> row;
    for (const auto& distinction : distinctions_)
        row.push_back(signal.Match(distinction));
    // The lock is taken only after matching, so readers such as Count and WaitCount never wait on
    // Match.
    std::unique_lock<std::mutex> lock(lock_);
    signals_.push_back(std::move(row));
    changed_.notify_all();
    if (holdNext_) {
        holdNext_ = false;
        held_ = true;
        changed_.notify_all();
        // The wait releases lock_ while blocked, so Release, Signals and the other readers still
        // get through; it returns only once released_ is set.
        changed_.wait(lock, [this] { return released_; });
        heldReturned_ = true;
    }
    // Throwing comes after recording and after any hold, so a held delivery that also throws has
    // still set heldReturned_.
    if (throwing_ > 0) {
        --throwing_;
        throw std::runtime_error("observer failure");
    }
}

std::vector<std::vector<bool>> RecordingSignalObserver::Signals() const {
    std::lock_guard<std::mutex> lock(lock_);
    return signals_;
}

std::size_t RecordingSignalObserver::Count() const {
    std::lock_guard<std::mutex> lock(lock_);
    return signals_.size();
}

bool RecordingSignalObserver::WaitCount(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, bound, [&] { return signals_.size() >= count; });
}

void RecordingSignalObserver::ThrowNext(int times) {
    std::lock_guard<std::mutex> lock(lock_);
    throwing_ = times;
}

void RecordingSignalObserver::HoldNext() {
    std::lock_guard<std::mutex> lock(lock_);
    holdNext_ = true;
    released_ = false;
    held_ = false;
    heldReturned_ = false;
}

bool RecordingSignalObserver::WaitHeld(std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, bound, [this] { return held_; });
}

void RecordingSignalObserver::Release() {
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    changed_.notify_all();
}

bool RecordingSignalObserver::HeldReturned() const {
    std::lock_guard<std::mutex> lock(lock_);
    return heldReturned_;
}

}  // namespace enginefakes
