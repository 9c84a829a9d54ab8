#pragma once

// The cancellers under which the engine's threads talk to the machines. Each thread makes its
// exchanges under one of them (platform::CancelScope), so that the engine's stop ends them all at
// once, from its own thread, whatever a machine does. A default-made pair is never cancelled by
// anyone: monitors made outside an engine (tests) keep their time-outs alone.

#include <memory>

#include "platform/cancel.h"

namespace Tessel {
namespace Monitor {

struct Cancellers {
    // Every exchange of the running engine: feed fetches, subscriptions and their renewals, the
    // machine monitors' requests. The stop cancels it first: what completes afterwards is dropped.
    std::shared_ptr<platform::Canceller> running = platform::Canceller::Make();
    // The unsubscriptions, which still go out at a stop: cancelled at the stop's deadline.
    std::shared_ptr<platform::Canceller> stopping = platform::Canceller::Make();
};

}  // namespace Monitor
}  // namespace Tessel
