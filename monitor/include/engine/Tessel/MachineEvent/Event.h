#pragma once

// What a pop-up, the event dialog and the event log viewer show of one logged event: copies of
// the entry's machine and user and of the event's property. The event's identifier and read flag
// travel beside it, as (entry identifier, event identifier). A value: copies are deep.

#include <memory>
#include <vector>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace MachineEvent {

// A voice file held in memory, shared with whoever plays it for as long as they need it.
using VoiceBytes = std::shared_ptr<const std::vector<unsigned char>>;

class Event {
public:
    struct Pimpl;

    Event(const MonitoredEntry::MFP& mfp, const MonitoredEntry::User& user,
          const MonitoredEntry::EventProperty& property);

    const MonitoredEntry::MFP& GetMFP() const;
    const MonitoredEntry::User& GetUser() const;
    const MonitoredEntry::EventProperty& GetProperty() const;

    // The event's voice file, fetched from its machine with the image fetch's time-out record.
    // None when the event has no VoiceURL or the fetch fails in any way: the caller then goes on
    // without a voice.
    VoiceBytes DownloadVoice() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace MachineEvent
}  // namespace Tessel
