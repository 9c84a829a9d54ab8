/*
 * Prepares an engine test: the constructor points XDG_DATA_HOME at a temporary folder and installs
 * short limits and time-out records. Start then builds serializer, receiver, recorder, unread
 * counter and engine in that order. Close stops the engine and saves, and the destructor closes
 * and restores the environment. UnreadCounter re-reads the unread count at each model notification
 * and wakes test threads waiting for a value.
 */
#include "engine/engine_fixture.h"

#include <stdlib.h>

#include <boost/asio/ip/address_v4.hpp>

#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/OBConfig.h"

namespace enginefakes {

void SetTestLimits() {
    using namespace Tessel::Limits;
    ENTRY_MAX = 10;
    EVENT_LOG_MAX_LIMIT = 50;
    DETECTED_EVENT_QUEUE_SIZE = 50;
    SUBSCRIBE_INTERVAL_MS = 3600000;
    RETRY_SUBSCRIBE_INTERVAL_MS = 200;
    MACHINE_MONITOR_INTERVAL_MS = 3600000;
    SUBSCRIPTION_WAIT_MS = 10000;
    REGULAR_CHECK_INTERVAL_MS_MIN = 100;
    REGULAR_CHECK_INTERVAL_MS_MAX = 3600000;
    POPUP_EVENT_ERASE_INTERVAL_MS_MIN = 0;
    POPUP_EVENT_ERASE_INTERVAL_MS_MAX = 100000000;
}

void SetTestRecords() {
    Tessel::OB::Config records;
    for (std::size_t kind = 0; kind < Tessel::OB::kRequestKindCount; ++kind)
        records.Set(static_cast<Tessel::OB::RequestKind>(kind), {2000, 0, 2000, 2000});
    records.SetCurrent();
}

// UnreadCounter

void UnreadCounter::Update(const Tessel::MonitoredEntry::EntryManager& manager) {
    std::size_t count = 0;
    {
        // The count is read under the model's lock, which is released before mutex_ is taken, so
        // the two are never held together.
        Tessel::ScopedLock<const Tessel::MonitoredEntry::EntryManager> model(manager);
        count = manager.GetEntryDB().CountUnreadEvents();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = count;
    changed_.notify_all();
}

std::optional<std::size_t> UnreadCounter::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

bool UnreadCounter::WaitFor(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Equality, not at-least: a waiter sees only the count current when it wakes, and returns
    // false if the bound passes first.
    return changed_.wait_for(lock, bound, [&] { return last_ == count; });
}

// EngineFixture

EngineFixture::EngineFixture() {
    // Kept as optional so the destructor can tell an unset variable, which it unsets again, from
    // one it restores.
    if (const char* old = std::getenv("XDG_DATA_HOME")) previousHome_ = old;
    ::setenv("XDG_DATA_HOME", home_.Path().c_str(), 1);
    SetTestLimits();
    SetTestRecords();
}

EngineFixture::~EngineFixture() {
    // A destructor must not throw, so a failing Close is ignored.
    try {
        if (Running()) Close();
    } catch (...) {
    }
    // The engine goes before the serializer, since it was built on the serializer's entry manager.
    engine_.reset();
    serializer_.reset();
    if (previousHome_) {
        ::setenv("XDG_DATA_HOME", previousHome_->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

Tessel::Serializer::LoadOutcome EngineFixture::Start(Tessel::Monitor::HostResolver resolver,
                                                     std::chrono::milliseconds lookupBound,
                                                     std::chrono::milliseconds answerLife) {
    // A new serializer on each Start makes a restart reload data.dat from disk.
    serializer_ = std::make_unique<Tessel::Serializer>();
    const Tessel::Serializer::LoadOutcome outcome = serializer_->LoadWithRecovery();
    receiver_ = std::make_unique<Tessel::Monitor::EventSignalReceiver>(
        0, boost::asio::ip::address_v4::loopback(), std::move(resolver), lookupBound, answerLife);
    port_ = receiver_->LocalEndpoint().port();
    // Before any subscription announces it.
    Tessel::Limits::PORT = port_;
    notifications_ = std::make_unique<RecordingNotifiableEventManager>();
    unread_ = std::make_unique<UnreadCounter>();
    engine_ = std::make_unique<Tessel::Monitor::Engine>(Entries());
    // The frame's own observer comes first.
    Entries().AddObserver(unread_.get());
    // The engine keeps raw pointers to the recorder and receiver, so both must outlive it; Close
    // destroys the engine before the receiver.
    engine_->StartMonitors(notifications_.get(), receiver_.get());
    engine_->StartConsumer();
    return outcome;
}

void EngineFixture::Close() {
    engine_->Stop();
    // Its destructor runs after Save, whether or not Save throws, so the counter is detached and
    // the engine destroyed before the receiver it points to. The serializer stays, keeping Entries
    // readable.
    struct Release {
        EngineFixture& fixture;
        ~Release() {
            fixture.Entries().RemoveObserver(fixture.unread_.get());
            fixture.engine_.reset();
            fixture.receiver_.reset();
        }
    } release{*this};
    serializer_->Save();
}

}  // namespace enginefakes
