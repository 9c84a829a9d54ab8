#pragma once

// Keeps two display texts of one monitored entry as the machine reports them: the machine's name
// (MFP Name) and the user's display name (User Name). Asks at once when started, then after each
// pause of MACHINE_MONITOR_INTERVAL_MS, whatever the entry's monitoring switch. A request that
// fails (transport or device service) changes nothing; the next comes after the pause. Every
// refresh whose requests succeed commits twice, also when no name changed. The requests run under
// the running canceller (Cancellers.h): cancelling it ends them at once, and a reply that comes
// after that is dropped.

#include <cstdint>
#include <memory>

#include <boost/operators.hpp>

#include "Tessel/Monitor/Cancellers.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "vantrel/thread/actor.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace Monitor {

class MachineMonitor : public vantrel::actor<vantrel::boost_thread_actor_impl>,
                       private boost::totally_ordered<MachineMonitor> {
public:
    struct Pimpl;

    // Idle; the manager is referenced, not owned, and outlives the monitor.
    MachineMonitor(BasicID<long> entryId, MonitoredEntry::EntryManager& manager, Cancellers cancellers = {});
    // Stops the thread, ignoring any failure of the stop; a request in progress ends first.
    ~MachineMonitor() override;

    const BasicID<long>& GetID() const;

    // Copies the entry's machine and user for the next refresh; never waits for a request. Takes
    // the model lock.
    void OnEntryChanged();

    friend bool operator<(const MachineMonitor& a, const MachineMonitor& b) { return a.GetID() < b.GetID(); }
    friend bool operator==(const MachineMonitor& a, const MachineMonitor& b) {
        return a.GetID() == b.GetID();
    }

protected:
    // Ends with 0 on a stop; any failure other than a failed request or a refused store ends it
    // (reported).
    std::int32_t run() override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Monitor
}  // namespace Tessel
