#pragma once

// The one consumer of the detected-event queue. It gathers bursts of events into batches (a batch
// ends when 300 ms pass without a new event, or when it holds DETECTED_EVENT_QUEUE_SIZE events),
// appends each batch to the entries' event logs in one transaction, and then hands the events to
// be told to its observer as (entry, event) pairs, in handling order.
//
// A stop never splits a batch: collecting and handling run with interruption disabled, and the
// thread ends only after a 300 ms pop has found nothing, so events pushed before a stop are logged
// first. One bad event costs only itself; an interruption and a closed queue end the thread.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Tessel/MachineEvent/DetectedEvent.h"
#include "Tessel/MachineEvent/NotifiableEventManager.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "vantrel/thread/actor.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace MachineEvent {

class DetectedEventManager : public vantrel::actor<vantrel::boost_thread_actor_impl> {
public:
    struct Pimpl;

    // Both are referenced, not owned, and outlive the consumer. Not started.
    DetectedEventManager(MonitoredEntry::EntryManager& manager, DetectedEventQueue& queue);
    // Stops the thread first, ignoring any failure of the stop.
    ~DetectedEventManager() override;

    // The receiver of notifications, not owned; none at first. Neither may be called from the
    // observer's Notify.
    void SetObserver(NotifiableEventManager* observer);
    // Once it returns, no Notify call is running and none follows.
    void ClearObserver();

protected:
    std::int32_t run() override;

private:
    using Batch = std::vector<DetectedEventPtr>;
    using NotifyList = std::vector<std::pair<BasicID<long>, BasicID<long>>>;

    // Blocks, interruptibly, until the queue gives the first event of a batch. True when a stop
    // came while events were queued (the first is taken); a stop on an empty queue throws
    // boost::thread_interrupted.
    bool WaitForFirstEvent();
    // Takes events off the queue into the batch until a pop waits 300 ms in vain or the batch is
    // full. Throws vantrel::sync_queue_disabled, keeping what it collected.
    void Collect();
    // Logs the batch in one transaction and makes the notify list; never throws.
    void ProcessEvents();
    // Drops the events whose entry is gone or whose log holds an equal event already.
    void RemoveStaleEvents(Batch& events) const;
    // Hands the notify list to the observer, if any; never throws.
    void NotifyObserver();

    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace MachineEvent
}  // namespace Tessel
