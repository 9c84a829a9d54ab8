#pragma once

// Valid entries for the database, manager and data-file tests, and waits that end by a condition.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/config/Limits.h"

namespace entrytest {

using namespace Tessel::MonitoredEntry;

// The configuration's defaults, with room for `entryMax` entries.
inline void SetLimits(std::int32_t entryMax = 10) {
    using namespace Tessel::Limits;
    ENTRY_MAX = entryMax;
    EVENT_LOG_MAX_LIMIT = 50;
    REGULAR_CHECK_INTERVAL_MS_MIN = 60000;
    REGULAR_CHECK_INTERVAL_MS_MAX = 3600000;
    POPUP_EVENT_ERASE_INTERVAL_MS_MIN = 0;
    POPUP_EVENT_ERASE_INTERVAL_MS_MAX = 100000000;
}

inline Config ValidConfig() {
    Config config;
    config.LogMax = 25;
    config.Interval = 1800000;
    config.Notice = true;
    config.NoticeVoice = false;
    config.EraseTime = 10000;
    config.EventRead = false;
    config.DeleteMsg = true;
    return config;
}

// Valid under SetLimits; the empty password needs no cipher.
inline EntryProperty Property(const std::u16string& host, bool monitoring = true) {
    return EntryProperty(monitoring, MFP(boost::none, host, 80, 443, false),
                         User(boost::none, u"user", Password()), ValidConfig());
}

// A counter that other threads raise, and waits for it to reach a value.
class Counter {
public:
    void Raise() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++value_;
        changed_.notify_all();
    }
    int Value() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return value_;
    }
    // False when `value` was not reached within the bound.
    bool WaitFor(int value, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return value_ >= value; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    int value_ = 0;
};

// A flag that one thread sets and another waits for.
class Latch {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    bool IsOpen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }
    bool Wait(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return open_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace entrytest
