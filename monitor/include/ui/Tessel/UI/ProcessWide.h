#pragma once

// What the main frame publishes for the windows while it runs: the process's entry manager and the
// event-monitor manager, which receives the viewer's refresh signals. GUI thread only.

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}
namespace Monitor {
class EventSignalObserver;
}

namespace UI {

// Both null until the main frame publishes them, and again after it withdrew them at its close.
void PublishEntryManager(MonitoredEntry::EntryManager* manager) noexcept;
void PublishEventSignalObserver(Monitor::EventSignalObserver* observer) noexcept;

// The published entry manager; throws Tessel::SystemError when none is published.
MonitoredEntry::EntryManager& GetEntryManager();
// The published observer, or null.
Monitor::EventSignalObserver* GetEventSignalObserver() noexcept;

}  // namespace UI
}  // namespace Tessel
