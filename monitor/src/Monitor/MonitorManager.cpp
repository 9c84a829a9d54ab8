/*
 * Builds the per-entry monitors for two kinds of manager on the shared MonitorManager base. Each
 * Create makes one monitor for an entry id, passing on what the manager was given at construction:
 * the cancellers, plus the detected-event queue for event monitors. Notify passes a signal on to
 * event monitors.
 */
#include "Tessel/Monitor/MonitorManager.h"

#include <utility>

#include <boost/make_shared.hpp>

namespace Tessel {
namespace Monitor {

EventMonitorManager::EventMonitorManager(MachineEvent::DetectedEventQueue& queue, Cancellers cancellers)
    : MonitorManager<EventMonitor>("event-monitor manager"), queue_(queue), cancellers_(std::move(cancellers)) {}

EventMonitorManager::~EventMonitorManager() = default;

void EventMonitorManager::Notify(const Signal& signal) {
    // The same signal goes to each monitor that ForEach visits, and each monitor handles it
    // through its own OnSignal.
    ForEach([&signal](EventMonitor& monitor) { monitor.OnSignal(signal); });
}

EventMonitorManager::MonitorPtr EventMonitorManager::Create(BasicID<long> entryId,
                                                            MonitoredEntry::EntryManager& manager) {
    // Every monitor built here shares this manager's queue and cancellers.
    return boost::make_shared<EventMonitor>(entryId, manager, queue_, cancellers_);
}

MachineMonitorManager::MachineMonitorManager(Cancellers cancellers)
    : MonitorManager<MachineMonitor>("machine-monitor manager"), cancellers_(std::move(cancellers)) {}

MachineMonitorManager::~MachineMonitorManager() = default;

MachineMonitorManager::MonitorPtr MachineMonitorManager::Create(BasicID<long> entryId,
                                                                MonitoredEntry::EntryManager& manager) {
    return boost::make_shared<MachineMonitor>(entryId, manager, cancellers_);
}

}  // namespace Monitor
}  // namespace Tessel
