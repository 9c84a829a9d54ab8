#include "Tessel/Monitor/MonitorManager.h"

#include <boost/make_shared.hpp>

namespace Tessel {
namespace Monitor {

EventMonitorManager::EventMonitorManager(MachineEvent::DetectedEventQueue& queue)
    : MonitorManager<EventMonitor>("event-monitor manager"), queue_(queue) {}

EventMonitorManager::~EventMonitorManager() = default;

void EventMonitorManager::Notify(const Signal& signal) {
    ForEach([&signal](EventMonitor& monitor) { monitor.OnSignal(signal); });
}

EventMonitorManager::MonitorPtr EventMonitorManager::Create(BasicID<long> entryId,
                                                            MonitoredEntry::EntryManager& manager) {
    return boost::make_shared<EventMonitor>(entryId, manager, queue_);
}

MachineMonitorManager::MachineMonitorManager() : MonitorManager<MachineMonitor>("machine-monitor manager") {}

MachineMonitorManager::~MachineMonitorManager() = default;

MachineMonitorManager::MonitorPtr MachineMonitorManager::Create(BasicID<long> entryId,
                                                                MonitoredEntry::EntryManager& manager) {
    return boost::make_shared<MachineMonitor>(entryId, manager);
}

}  // namespace Monitor
}  // namespace Tessel
