#pragma once

#include "Tessel/MachineEvent/DetectedEvent.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/RSS/Item.h"

namespace Tessel {
namespace Monitor {

// A new detected event of the entry from one feed item. Texts become UTF-16 from the ANSI code
// page, except the category type and the description view, which stay as the machine sent them.
// The description is the detail table when the category type and the description view are both
// exactly "1", else (when not empty) the thumbnail address, with the guid as document id; the
// enclosure is the voice address only for the type "audio/wav" exactly. Throws
// RSS::InvalidTimeString when the publication date does not parse.
MachineEvent::DetectedEventPtr ConvertItemToEvent(BasicID<long> id, const RSS::Item& item);

}  // namespace Monitor
}  // namespace Tessel
