/*
 * Holds two process-wide pointers that the main frame publishes while it runs and resets to null
 * when it closes. GetEntryManager throws when none is published, and the observer getter returns
 * null.
 */
#include "Tessel/UI/ProcessWide.h"

#include "Tessel/Exceptions.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace UI {
namespace {

MonitoredEntry::EntryManager* entryManager = nullptr;
Monitor::EventSignalObserver* signalObserver = nullptr;

}  // namespace

void PublishEntryManager(MonitoredEntry::EntryManager* manager) noexcept { entryManager = manager; }

void PublishEventSignalObserver(Monitor::EventSignalObserver* observer) noexcept { signalObserver = observer; }

MonitoredEntry::EntryManager& GetEntryManager() {
    // No main frame runs.
    if (!entryManager) BOOST_THROW_EXCEPTION(SystemError(platform::error::kInvalidHandle));
    return *entryManager;
}

Monitor::EventSignalObserver* GetEventSignalObserver() noexcept { return signalObserver; }

}  // namespace UI
}  // namespace Tessel
