#pragma once

// An event-signal observer that asks every signal whether it concerns each of a set of entries
// and keeps the answers, in arrival order. It can also fail or hold a delivery, so that tests see
// what the sender does then.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"

namespace enginefakes {

class RecordingSignalObserver : public Tessel::Monitor::EventSignalObserver {
public:
    explicit RecordingSignalObserver(std::vector<Tessel::MonitoredEntry::Distinction> distinctions = {});

    // Match against every distinction, in order, then record the answers; a failure of Match
    // leaves Notify before anything is recorded.
    void Notify(const Tessel::Monitor::Signal& signal) override;

    // One row per recorded signal.
    std::vector<std::vector<bool>> Signals() const;
    std::size_t Count() const;
    // False when `count` signals were not recorded within the bound.
    bool WaitCount(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

    // The next `times` calls of Notify record their signal, then throw std::runtime_error.
    void ThrowNext(int times = 1);
    // The next call of Notify records its signal, then waits until Release.
    void HoldNext();
    // True once a held Notify waits; false when none did within the bound.
    bool WaitHeld(std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
    void Release();
    // Whether a held Notify has returned.
    bool HeldReturned() const;

private:
    const std::vector<Tessel::MonitoredEntry::Distinction> distinctions_;
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::vector<bool>> signals_;
    int throwing_ = 0;
    bool holdNext_ = false;
    bool held_ = false;
    bool released_ = false;
    bool heldReturned_ = false;
};

}  // namespace enginefakes
