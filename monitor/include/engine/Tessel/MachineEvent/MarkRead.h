#pragma once

// Marking one logged event read: what the pop-up manager does when a pop-up closes as read, and
// what the event log viewer does before it opens an event and for each event of its mark-all.

#include "Tessel/MonitoredEntry/BasicID.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace MachineEvent {

// Sets the event's read flag in a transaction of its own: committed (observers are told) when the
// entry and its event exist, else rolled back with nothing changed. True when it committed.
// Throws what storing the entry throws (an entry outside narrowed limits, say); nothing changes
// then.
bool MarkEventRead(MonitoredEntry::EntryManager& manager, BasicID<long> entryId, BasicID<long> eventId);

}  // namespace MachineEvent
}  // namespace Tessel
