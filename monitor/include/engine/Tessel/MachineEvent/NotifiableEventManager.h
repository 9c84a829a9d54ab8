#pragma once

// Whoever tells the user about new events: the consumer hands it each logged event that asks for
// notice.

#include <boost/core/noncopyable.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"

namespace Tessel {
namespace MachineEvent {

class NotifiableEventManager : private boost::noncopyable {
public:
    virtual ~NotifiableEventManager() = default;

    // Called on the consumer's thread with the consumer's mutex held: it must return soon (queue
    // the pair, nothing more) and must not call back into the consumer.
    virtual void Notify(BasicID<long> entryId, BasicID<long> eventId) = 0;
};

}  // namespace MachineEvent
}  // namespace Tessel
