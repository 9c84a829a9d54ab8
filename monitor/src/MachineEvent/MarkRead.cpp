#include "Tessel/MachineEvent/MarkRead.h"

#include <memory>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/EventLog.h"

namespace Tessel {
namespace MachineEvent {

bool MarkEventRead(MonitoredEntry::EntryManager& manager, BasicID<long> entryId, BasicID<long> eventId) {
    MonitoredEntry::EntryManager::Transaction transaction(manager);
    const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
    if (!db.Exists(entryId)) return false;
    // The log is shared by every copy of the entry: change a deep copy and store it with a new
    // entry copy.
    MonitoredEntry::EntryPtr entry = db.CopyEntry(entryId);
    std::shared_ptr<MonitoredEntry::EventLog> log = entry->GetEventLog();
    if (!log->Exists(eventId)) return false;
    MonitoredEntry::Event event = log->GetEvent(eventId);
    event.SetRead(true);
    log->SetEvent(event);
    entry->SetEventLog(log);
    transaction.SetEntry(entry);
    transaction.Commit();
    return true;
}

}  // namespace MachineEvent
}  // namespace Tessel
