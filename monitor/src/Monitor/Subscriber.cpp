#include "Tessel/Monitor/Subscriber.h"

#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/interruption.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Monitor/ThreadExitAction.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/OBConfig.h"
#include "platform/deadline.h"

namespace Tessel {
namespace Monitor {
namespace {

using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;
using MonitoredEntry::MFP;
using MonitoredEntry::User;

// The settings' own defaults, for limits that still read 0: a subscriber must never hammer its
// machine.
constexpr std::int32_t kDefaultSubscribeIntervalMs = 1800000;
constexpr std::int32_t kDefaultRetrySubscribeIntervalMs = 300000;
constexpr const char* kPlace = "subscriber";

std::int32_t PositiveOr(std::int32_t setting, std::int32_t fallback) {
    return setting > 0 ? setting : fallback;
}

}  // namespace

struct Subscriber::Pimpl {
    Pimpl(EntryManager& entryManager, BasicID<long> id, DeviceCalls deviceCalls, Cancellers exchangeCancellers)
        : manager(entryManager),
          entryId(id),
          calls(std::move(deviceCalls)),
          cancellers(std::move(exchangeCancellers)),
          failures(kPlace, id.Value()) {}

    EntryManager& manager;
    const BasicID<long> entryId;
    const DeviceCalls calls;
    const Cancellers cancellers;

    // Connection part, under connectionLock: what the next subscription uses.
    MFP mfp;
    User user;
    bool changed = false;

    // Feed part, under feedLock.
    boost::optional<std::u16string> url;
    // A subscription has succeeded since the start, or the thread has ended.
    bool ready = false;

    boost::condition_variable connectionCondition;
    boost::condition_variable feedCondition;
    boost::mutex feedLock;
    boost::mutex connectionLock;

    FailureReport failures;

    // The entry's machine and user, under the model lock; false when the entry is gone.
    bool ReadEntry(MFP& machine, User& account) const;
    void Subscribe();
    void WaitForNextSubscription();
    void SetSubscriptionState(std::int32_t state, std::int32_t error);
    void OnThreadExit();
    void Unsubscribe();
};

bool Subscriber::Pimpl::ReadEntry(MFP& machine, User& account) const {
    ScopedLock<const EntryManager> lock(manager);
    const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
    if (!db.Exists(entryId)) return false;
    const EntryProperty& property = db.GetEntry(entryId).GetProperty();
    machine = property.GetMFP();
    account = property.GetUser();
    return true;
}

void Subscriber::Pimpl::Subscribe() {
    try {
        MFP machine;
        User account;
        {
            boost::lock_guard<boost::mutex> lock(connectionLock);
            machine = mfp;
            account = user;
            changed = false;
        }
        boost::this_thread::interruption_point();
        const OB::Ombrel ombrel(machine);
        {
            // No fetch of this entry runs during the subscription.
            boost::lock_guard<boost::mutex> lock(feedLock);
            boost::this_thread::interruption_point();
            url.reset();
            std::u16string address = calls.subscribe(ombrel, account);
            // A reply that came after the stop began: the stop unsubscribes, and nothing may say
            // otherwise.
            if (cancellers.running->Cancelled()) return;
            url = std::move(address);
            ready = true;
        }
        feedCondition.notify_all();
        failures.Succeeded("Subscribe");
        SetSubscriptionState(EntryProperty::kSubscribed, EntryProperty::kFetchSucceeded);
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const HTTP::Error&) {
        // The feed lock is released by now: no lock of ours is held during the transaction. A
        // subscription that the stop cut off is no failure worth a report.
        if (!cancellers.running->Cancelled()) failures.Failed("Subscribe");
        SetSubscriptionState(EntryProperty::kSubscriptionFailed, EntryProperty::kFetchFailed);
    } catch (...) {
        // This failure ends the thread: its state is written even when a stop has come meanwhile.
        {
            boost::this_thread::disable_interruption uninterrupted;
            SetSubscriptionState(EntryProperty::kSubscriptionFailed, EntryProperty::kFetchFailed);
        }
        throw;
    }
}

void Subscriber::Pimpl::WaitForNextSubscription() {
    bool subscribed = false;
    {
        boost::lock_guard<boost::mutex> lock(feedLock);
        subscribed = url.has_value();
    }
    const std::int32_t wait =
        subscribed ? PositiveOr(Limits::SUBSCRIBE_INTERVAL_MS.load(), kDefaultSubscribeIntervalMs)
                   : PositiveOr(Limits::RETRY_SUBSCRIBE_INTERVAL_MS.load(), kDefaultRetrySubscribeIntervalMs);
    const auto deadline =
        platform::BasicDeadline<boost::chrono::steady_clock>::After(boost::chrono::milliseconds(wait));
    boost::unique_lock<boost::mutex> lock(connectionLock);
    connectionCondition.wait_until(lock, deadline.When(), [this] { return changed; });
}

void Subscriber::Pimpl::SetSubscriptionState(std::int32_t state, std::int32_t error) {
    boost::this_thread::interruption_point();
    // An entry that fails validation on write (or that its own check cannot judge) keeps its old
    // state; renewals go on.
    try {
        const bool stored =
            MonitoredEntry::ChangeEntryProperty(manager, entryId, [state, error](EntryProperty& property) {
                property.SetSubscriptionState(state);
                property.SetFetchError(error);
            });
        if (stored) failures.Succeeded("SetSubscriptionState");
    } catch (...) {
        failures.Failed("SetSubscriptionState");
    }
}

void Subscriber::Pimpl::OnThreadExit() {
    {
        boost::lock_guard<boost::mutex> lock(feedLock);
        url.reset();
        ready = true;
    }
    // A waiting fetch returns, without an address.
    feedCondition.notify_all();
    Unsubscribe();
}

void Subscriber::Pimpl::Unsubscribe() {
    bool done = false;
    try {
        {
            boost::lock_guard<boost::mutex> lock(feedLock);
            url.reset();
        }
        MFP machine;
        User account;
        {
            boost::lock_guard<boost::mutex> lock(connectionLock);
            machine = mfp;
            account = user;
        }
        const OB::Ombrel ombrel(machine);
        // Not under the running canceller, which a stop has cancelled before this runs.
        const platform::CancelScope scope(cancellers.stopping);
        calls.unsubscribe(ombrel, account);
        done = true;
    } catch (...) {
    }
    SetSubscriptionState(EntryProperty::kSubscriptionFailed,
                         done ? EntryProperty::kFetchSucceeded : EntryProperty::kFetchFailed);
}

// Subscriber

Subscriber::DeviceCalls Subscriber::DefaultDeviceCalls() {
    DeviceCalls calls;
    calls.subscribe = [](const OB::Ombrel& ombrel, const User& account) {
        return OB::SubscribeToRSSFeed(ombrel, account);
    };
    calls.unsubscribe = [](const OB::Ombrel& ombrel, const User& account) {
        ombrel.UnsubscribeToRSSFeed(account, OB::Config::Current(OB::RequestKind::Unsubscribe));
    };
    return calls;
}

Subscriber::Subscriber(BasicID<long> entryId, MonitoredEntry::EntryManager& manager)
    : Subscriber(entryId, manager, DefaultDeviceCalls()) {}

Subscriber::Subscriber(BasicID<long> entryId, MonitoredEntry::EntryManager& manager, DeviceCalls calls,
                       Cancellers cancellers) {
    // A call left empty is the real one.
    DeviceCalls defaults = DefaultDeviceCalls();
    if (!calls.subscribe) calls.subscribe = std::move(defaults.subscribe);
    if (!calls.unsubscribe) calls.unsubscribe = std::move(defaults.unsubscribe);
    pimpl_ = std::make_shared<Pimpl>(manager, entryId, std::move(calls), std::move(cancellers));
}

Subscriber::~Subscriber() {
    stop_before_destroy();
}

void Subscriber::on_start() {
    Pimpl& p = *pimpl_;
    MFP machine;
    User account;
    if (!p.ReadEntry(machine, account)) return;
    {
        boost::lock_guard<boost::mutex> lock(p.connectionLock);
        p.mfp = machine;
        p.user = account;
        p.changed = false;
    }
    boost::lock_guard<boost::mutex> lock(p.feedLock);
    p.ready = false;
}

std::int32_t Subscriber::run() {
    // First, so that it runs last, on every way out; it keeps the implementation alive.
    const ThreadExitAction exitAction([pimpl = pimpl_] { pimpl->OnThreadExit(); });
    Pimpl& p = *pimpl_;
    const platform::CancelScope scope(p.cancellers.running);
    try {
        for (;;) {
            p.Subscribe();
            p.WaitForNextSubscription();
        }
    } catch (const boost::thread_interrupted&) {
        return 0;
    } catch (...) {
        ReportException(kPlace, p.entryId.Value());
        throw;
    }
}

void Subscriber::OnEntryChanged() {
    Pimpl& p = *pimpl_;
    MFP machine;
    User account;
    if (!p.ReadEntry(machine, account)) return;
    {
        boost::lock_guard<boost::mutex> lock(p.connectionLock);
        if (machine == p.mfp && account == p.user) return;
        p.mfp = machine;
        p.user = account;
        p.changed = true;
    }
    p.connectionCondition.notify_all();
}

// ScopedRSSFeedURLLock

struct Subscriber::ScopedRSSFeedURLLock::Pimpl {
    explicit Pimpl(std::shared_ptr<Subscriber::Pimpl> subscriber)
        : owner(std::move(subscriber)), lock(owner->feedLock) {}

    std::shared_ptr<Subscriber::Pimpl> owner;
    boost::unique_lock<boost::mutex> lock;
};

Subscriber::ScopedRSSFeedURLLock::ScopedRSSFeedURLLock(const Subscriber& subscriber)
    : pimpl_(std::make_shared<Pimpl>(subscriber.pimpl_)) {}

boost::optional<std::u16string> Subscriber::ScopedRSSFeedURLLock::GetURL() const {
    Subscriber::Pimpl& owner = *pimpl_->owner;
    owner.feedCondition.wait(pimpl_->lock, [&owner] { return owner.ready; });
    return owner.url;
}

}  // namespace Monitor
}  // namespace Tessel
