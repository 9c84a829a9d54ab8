#pragma once

// Keeps one monitored entry subscribed to its machine's event feed: subscribes when started,
// renews every SUBSCRIBE_INTERVAL_MS, retries a failure after RETRY_SUBSCRIBE_INTERVAL_MS,
// subscribes again at once when the entry's machine or user changes, and unsubscribes when its
// thread ends. Each outcome goes into the entry's SubscriptionState and FetchError.
//
// A subscription that returns after the running canceller was cancelled is dropped: it publishes
// no address and writes no state, so a stop that has begun is never undone by a late reply.
//
// The event monitor reads the feed address through a ScopedRSSFeedURLLock, which also keeps a
// fetch and a subscription of the entry apart. Lock order: see LockOrder.h.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/optional.hpp>

#include "Tessel/Monitor/Cancellers.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "vantrel/thread/actor.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}
namespace OB {
class Ombrel;
}

namespace Monitor {

class Subscriber : public vantrel::actor<vantrel::boost_thread_actor_impl> {
public:
    struct Pimpl;
    class ScopedRSSFeedURLLock;

    // The two requests to the machine. Each runs on the subscriber's thread and is not
    // interrupted by a stop: the subscription runs under the running canceller, the unsubscription
    // under the stopping one (Cancellers.h), which end the real requests.
    struct DeviceCalls {
        // Returns the feed address.
        std::function<std::u16string(const OB::Ombrel&, const MonitoredEntry::User&)> subscribe;
        std::function<void(const OB::Ombrel&, const MonitoredEntry::User&)> unsubscribe;
    };
    // OB::SubscribeToRSSFeed, and UnsubscribeToRSSFeed with the current unsubscribe time-outs.
    static DeviceCalls DefaultDeviceCalls();

    // Idle; the manager is referenced, not owned, and outlives the subscriber.
    Subscriber(BasicID<long> entryId, MonitoredEntry::EntryManager& manager);
    Subscriber(BasicID<long> entryId, MonitoredEntry::EntryManager& manager, DeviceCalls calls,
               Cancellers cancellers = {});
    ~Subscriber() override;

    // After each committed change of the model, while the subscriber runs. A changed machine or
    // user (any field) makes the running thread subscribe again at once. Takes the model lock:
    // never call it while holding a lock of this subscriber.
    void OnEntryChanged();

protected:
    // On the caller's thread: loads the entry's machine and user. Takes the model lock.
    void on_start() override;
    // Ends with 0 on a stop. A failure other than a transport or device-service error
    // (Tessel::HTTP::Error) ends it after recording (2, 1); the thread still unsubscribes, and
    // the subscriber stays running for start() until stopped.
    std::int32_t run() override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// Holds the subscriber's feed lock from construction until the last copy is gone, so that no
// subscription of the entry runs meanwhile. A copy is a share of the same lock: copies stay on
// the thread that made the first one, which alone may release the mutex. Never stop the
// subscriber while holding one: its exit action waits for the lock.
class Subscriber::ScopedRSSFeedURLLock {
public:
    struct Pimpl;

    explicit ScopedRSSFeedURLLock(const Subscriber& subscriber);

    // Waits, interruptibly and without a time-out, until a subscription has succeeded since the
    // start or the subscriber's thread has ended; the lock is released while it waits. Then the
    // feed address: none when the last subscription failed or the thread has ended.
    boost::optional<std::u16string> GetURL() const;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Monitor
}  // namespace Tessel
