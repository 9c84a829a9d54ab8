#pragma once

// The monitoring engine without windows, started and stopped in the program's order
// (Tessel::Monitor::Engine), on data.dat in a temporary XDG_DATA_HOME, with a receiver of machine
// signals on 127.0.0.1 and a free port, a recording receiver of notifications, and an observer
// that reads the unread count as the tray icon's model change does. Tests make their fake
// machines themselves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tessel/Monitor/Engine.h"
#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "engine/recording_notifiable_event_manager.h"
#include "testkit/testkit.h"

namespace enginefakes {

// Limits for tests, in place of the configuration's copy: check intervals from 100 ms, subscriptions
// retried after 200 ms and never renewed during a test, names refreshed once, room for 10 entries.
void SetTestLimits();
// Every time-out record: 2 s to connect, send and receive, one attempt.
void SetTestRecords();

// At every notification, the unread count of all entries, read under the model lock.
class UnreadCounter : public Tessel::MonitoredEntry::Observer {
public:
    void Update(const Tessel::MonitoredEntry::EntryManager& manager) override;

    // The count last read; none before the first notification.
    std::optional<std::size_t> Last() const;
    // False when the last count read is not `count` within the bound.
    bool WaitFor(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<std::size_t> last_;
};

class EngineFixture {
public:
    // Sets XDG_DATA_HOME to a new folder for the fixture's life, the test limits and records.
    // Make it before any thread of the test runs.
    EngineFixture();
    // Close, when running.
    ~EngineFixture();
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    // A fresh serializer loads data.dat with LoadWithRecovery; the receiver binds 127.0.0.1 and a
    // free port, which becomes Limits::PORT; then the engine starts as the program's does, the
    // unread counter first in the frame's place. May follow a Close (a restart). Tests shorten the
    // receiver's lookup bound and answer life.
    Tessel::Serializer::LoadOutcome Start(
        Tessel::Monitor::HostResolver resolver = Tessel::Monitor::ResolveHost,
        std::chrono::milliseconds lookupBound = Tessel::Monitor::EventSignalReceiver::kLookupBound,
        std::chrono::milliseconds answerLife = Tessel::Monitor::EventSignalReceiver::kAnswerLife);
    // The engine's stop, then Save, then the unread counter goes. The entries stay readable until
    // the next Start.
    void Close();
    bool Running() const { return engine_ != nullptr; }

    Tessel::MonitoredEntry::EntryManager& Entries() const { return serializer_->GetEntryManager(); }
    Tessel::Monitor::Engine& Engine() const { return *engine_; }
    // Between Start and Close.
    Tessel::Monitor::EventSignalReceiver& Receiver() const { return *receiver_; }
    std::uint16_t Port() const { return port_; }
    RecordingNotifiableEventManager& Notifications() const { return *notifications_; }
    UnreadCounter& Unread() const { return *unread_; }
    const std::filesystem::path& DataHome() const { return home_.Path(); }

private:
    testkit::TempDir home_;
    std::optional<std::string> previousHome_;
    std::unique_ptr<Tessel::Serializer> serializer_;
    std::unique_ptr<Tessel::Monitor::EventSignalReceiver> receiver_;
    std::unique_ptr<RecordingNotifiableEventManager> notifications_;
    std::unique_ptr<UnreadCounter> unread_;
    std::unique_ptr<Tessel::Monitor::Engine> engine_;
    std::uint16_t port_ = 0;
};

}  // namespace enginefakes
