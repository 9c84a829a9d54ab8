#pragma once

// A signal that concerns no entry and remembers the users whose monitors asked it: a marker that
// an event monitor has gone back to its wait. A monitor asks the signals it keeps only in its wait,
// in arrival order, so once it has asked the probe, whatever it was to do before (the fetch in
// progress, a fetch that an earlier signal brings, the other signals it kept) is done. A monitor
// that fetches instead drops the signals it kept, the probe with them: hand the probe over only
// after the fetch of an earlier signal has begun, or the wait for it fails. Monitors with
// monitoring off keep no signal.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tessel/Monitor/Signal.h"

namespace enginefakes {

class ProbeSignal final : public Tessel::Monitor::Signal {
public:
    ProbeSignal() : asked_(std::make_shared<Asked>()) {}

    bool Match(const Tessel::MonitoredEntry::Distinction& distinction) const override {
        {
            std::lock_guard<std::mutex> lock(asked_->mutex);
            asked_->users.push_back(distinction.GetUser().GetID());
        }
        asked_->changed.notify_all();
        return false;
    }
    // Copies share what was asked.
    std::unique_ptr<const Tessel::Monitor::Signal> Clone() const override {
        return std::make_unique<ProbeSignal>(*this);
    }

    // False when no monitor of the user asked within the bound.
    bool WaitAsked(const std::u16string& user, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(asked_->mutex);
        return asked_->changed.wait_for(lock, bound, [&] {
            for (const std::u16string& asker : asked_->users)
                if (asker == user) return true;
            return false;
        });
    }

private:
    struct Asked {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::u16string> users;
    };
    std::shared_ptr<Asked> asked_;
};

}  // namespace enginefakes
