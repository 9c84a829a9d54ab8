#pragma once

// A NotifiableEventManager that records every pair it is told, in order, and lets a test run a
// step of its own inside each call (on the consumer's thread, with the consumer's mutex held).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Tessel/MachineEvent/NotifiableEventManager.h"

namespace enginefakes {

using Pair = std::pair<std::int32_t, std::int32_t>;  // entry identifier, event identifier

class RecordingNotifiableEventManager : public Tessel::MachineEvent::NotifiableEventManager {
public:
    using Hook = std::function<void(Tessel::BasicID<long> entryId, Tessel::BasicID<long> eventId)>;

    RecordingNotifiableEventManager() = default;
    // Runs before each pair is recorded; set it before the recorder is handed to a consumer.
    explicit RecordingNotifiableEventManager(Hook hook);

    void Notify(Tessel::BasicID<long> entryId, Tessel::BasicID<long> eventId) override;

    std::vector<Pair> Pairs() const;
    // False when fewer than `count` pairs came within the bound.
    bool WaitFor(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

private:
    const Hook hook_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Pair> pairs_;
};

}  // namespace enginefakes
