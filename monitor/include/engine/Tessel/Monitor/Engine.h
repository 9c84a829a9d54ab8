#pragma once

// The monitoring engine of one entry manager, made, started and stopped in one fixed order, so
// that the program and the windowless tests share it.
//
// Before: the limits are copied (Tessel::CopyLimits) and the time-out records installed
// (OB::Config::SetCurrent); data.dat is loaded with Serializer::LoadWithRecovery; when there is a
// receiver, Limits::PORT is the port it listens on. The entry manager outlives the engine: make
// the engine after the load, destroy it before the serializer.
//
// Start:
//   1. the constructor: the detected-event queue of DETECTED_EVENT_QUEUE_SIZE, the consumer, the
//      event-monitor manager, the machine-monitor manager; nothing runs;
//   2. StartMonitors: the machine-monitor manager, then the event-monitor manager, become
//      observers of the entry manager (their first Update starts the monitors of every entry whose
//      monitoring is on); the consumer's notifications go to `notifications`; the event-monitor
//      manager becomes the receiver's observer and the receiver starts, a failure leaving the
//      engine to the entries' intervals;
//   3. (the pop-up thread starts, when there is one)
//   4. StartConsumer.
// Stop (after the pop-up thread has stopped) never waits for a machine longer than kStopDeadline
// from its start:
//   1. before anything waits, the running canceller is cancelled: every fetch, subscription and
//      machine-monitor request in flight ends at once, and whatever returns afterwards is dropped
//      (Cancellers.h); and the deadline starts: the stopping canceller, under which every
//      unsubscription runs, is cancelled at the deadline or once step 4 is done, whichever comes
//      first;
//   2. the consumer tells nobody any more; the receiver closes and forgets the manager;
//   3. every machine monitor and every event monitor is asked to stop, all at once, so that the
//      event monitors' subscribers unsubscribe side by side;
//   4. the machine monitors are waited for, then their manager stops observing; the event
//      monitors likewise;
//   5. the consumer stops last, after logging what was queued.
// Then save data.dat.
// Destruction stops what still runs and releases the managers before the queue.

#include <chrono>

#include <boost/core/noncopyable.hpp>

#include "Tessel/MachineEvent/DetectedEvent.h"
#include "Tessel/MachineEvent/DetectedEventManager.h"
#include "Tessel/MachineEvent/NotifiableEventManager.h"
#include "Tessel/Monitor/Cancellers.h"
#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/Monitor/MonitorManager.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace Monitor {

class Engine : private boost::noncopyable {
public:
    // How long a stop lets the unsubscriptions take, together, from the stop's start: a machine
    // that stalls, trickles or never reads costs the stop at most this.
    static constexpr std::chrono::milliseconds kStopDeadline{1500};

    explicit Engine(MonitoredEntry::EntryManager& manager);
    // Stop, when it has not run; ignores every failure.
    ~Engine();

    // Either may be null. Neither is owned; both outlive the engine's Stop.
    void StartMonitors(MachineEvent::NotifiableEventManager* notifications, EventSignalReceiver* receiver);
    void StartConsumer();
    // Never throws; a second call does nothing.
    void Stop() noexcept;

    MachineEvent::DetectedEventQueue& GetQueue() { return queue_; }
    MachineEvent::DetectedEventManager& GetDetectedEventManager() { return consumer_; }
    // Also the signal observer for the event log viewer's refresh.
    EventMonitorManager& GetEventMonitorManager() { return eventMonitors_; }
    MachineMonitorManager& GetMachineMonitorManager() { return machineMonitors_; }

private:
    MonitoredEntry::EntryManager& manager_;
    EventSignalReceiver* receiver_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    // Before the managers, which hand them to every monitor.
    const Cancellers cancellers_;
    // Destroyed in reverse: the managers and the consumer go before the queue they push to.
    MachineEvent::DetectedEventQueue queue_;
    MachineEvent::DetectedEventManager consumer_;
    EventMonitorManager eventMonitors_;
    MachineMonitorManager machineMonitors_;
};

// The process-wide receiver (CreateEventSignalReceiver), or null when it cannot be made (the port is
// taken, say): reported, and the engine then works by the entries' intervals alone.
EventSignalReceiver* OpenEventSignalReceiver() noexcept;

}  // namespace Monitor
}  // namespace Tessel
