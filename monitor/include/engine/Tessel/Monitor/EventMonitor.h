#pragma once

// Watches one monitored entry for new events: fetches the user's feed from the machine at once
// after the first subscription, then at the entry's interval and at once on a matching signal,
// turns the items that are new since the last fetch into detected events on the one queue, and
// stores the fetched feed as the entry's latest feed. Each fetch is recorded in FetchError. The
// embedded subscriber keeps the entry subscribed and publishes the feed address.
//
// The interval is the entry's Config.Interval, clamped into the current check-interval range, and
// counts from the start of each wait. A fetch in progress is not interrupted: stop waits for it,
// unless the running canceller (Cancellers.h) ends it first. A fetch cut off that way, or one that
// returns after that canceller was cancelled, stores nothing, hands no event over and ends in the
// recorded failure. Lock order: see LockOrder.h.

#include <cstdint>
#include <memory>

#include <boost/operators.hpp>

#include "Tessel/MachineEvent/DetectedEvent.h"
#include "Tessel/Monitor/Cancellers.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "vantrel/thread/actor.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace Monitor {

class Signal;

class EventMonitor : public vantrel::actor<vantrel::boost_thread_actor_impl>,
                     private boost::totally_ordered<EventMonitor> {
public:
    struct Pimpl;

    // Idle, and so is its subscriber. The manager and the queue are referenced, not owned, and
    // outlive the monitor. The monitor and its subscriber talk to the machine under `cancellers`.
    EventMonitor(BasicID<long> entryId, MonitoredEntry::EntryManager& manager,
                 MachineEvent::DetectedEventQueue& queue, Cancellers cancellers = {});
    // Stops the thread (which stops the subscriber), ignoring any failure of the stop.
    ~EventMonitor() override;

    const BasicID<long>& GetID() const;

    // On the thread that received the signal; never waits for a lookup. While the thread runs with
    // monitoring on, keeps a clone of the signal and wakes the thread, which asks it about the
    // entry's machine and user outside every lock; a match ends the current wait (without
    // restarting the interval), and a signal kept during a fetch brings a fetch after it. An Ask
    // that throws counts as no match (reported). Asking never waits for a name server: a signal
    // whose host is still being looked up is asked again once the lookup has answered, while the
    // interval, entry changes, refreshes and the stop go on meanwhile; the next fetch answers it
    // too. At most 64 signals wait to be asked, and 64 for a lookup; the oldest go first.
    void OnSignal(const Signal& signal);

    // After each committed change of the model. Turning monitoring off stops the subscriber
    // (which unsubscribes, and this waits for it); turning it on, or a new host while on, starts
    // it and fetches as soon as it has subscribed. A changed machine or user reaches the
    // subscriber. Takes the model lock: never call it while holding this monitor's lock.
    void OnEntryChanged();

    friend bool operator<(const EventMonitor& a, const EventMonitor& b) { return a.GetID() < b.GetID(); }
    friend bool operator==(const EventMonitor& a, const EventMonitor& b) { return a.GetID() == b.GetID(); }

protected:
    // Ends with 0 on a stop. A missing entry at the start, a feed item that does not convert, a
    // closed queue and a failure of the fetch other than a transport or device-service error end
    // it (reported); the subscriber is stopped on every way out.
    std::int32_t run() override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Monitor
}  // namespace Tessel
