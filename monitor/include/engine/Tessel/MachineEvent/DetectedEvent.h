#pragma once

// One new item of a monitored entry's feed, on its way from the event monitor that found it to
// the entry's event log. Made once, then shared read-only between threads.

#include <boost/shared_ptr.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "vantrel/cloner.h"
#include "vantrel/thread/sync_queue.h"

namespace Tessel {
namespace MachineEvent {

class DetectedEvent {
public:
    struct Pimpl;

    DetectedEvent(BasicID<long> entryId, const MonitoredEntry::EventProperty& property);
    DetectedEvent(const DetectedEvent&) = default;
    DetectedEvent& operator=(const DetectedEvent&) = delete;

    // The entry whose feed held the item.
    BasicID<long> GetEntryID() const;
    const MonitoredEntry::EventProperty& GetProperty() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

using DetectedEventPtr = boost::shared_ptr<const DetectedEvent>;

// The one queue from every event monitor to the consumer; its capacity is DETECTED_EVENT_QUEUE_SIZE.
using DetectedEventQueue = vantrel::sync_queue<DetectedEventPtr>;

}  // namespace MachineEvent
}  // namespace Tessel
