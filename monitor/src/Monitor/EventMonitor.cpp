#include "Tessel/Monitor/EventMonitor.h"

#include <algorithm>
#include <deque>
#include <iterator>
#include <memory>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/interruption.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Monitor/ConvertItemToEvent.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/Monitor/Subscriber.h"
#include "Tessel/Monitor/ThreadExitAction.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "platform/deadline.h"

namespace Tessel {
namespace Monitor {
namespace {

using MonitoredEntry::Distinction;
using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;

// The check-interval range's own defaults, while the limits still read 0: a monitor must never
// fetch without pause.
constexpr std::int64_t kDefaultCheckIntervalMinMs = 60000;
constexpr std::int64_t kDefaultCheckIntervalMaxMs = 3600000;
constexpr const char* kPlace = "event monitor";
// Signals kept while the thread is busy fetching, and signals whose host name lookup has not
// answered yet, each at most this many: the oldest go first, so that a flood of datagrams from
// any senders cannot grow the monitor without bound.
constexpr std::size_t kKeptSignals = 64;

template <class Signals>
void Trim(Signals& signals) {
    while (signals.size() > kKeptSignals)
        signals.pop_front();
}

// The entry's interval within the current check-interval range: an interval that data.dat held
// unchecked (0, negative, tiny) must not make the monitor spin.
boost::chrono::milliseconds WaitInterval(boost::chrono::milliseconds interval) {
    const std::int64_t setMin = Limits::REGULAR_CHECK_INTERVAL_MS_MIN.load();
    const std::int64_t setMax = Limits::REGULAR_CHECK_INTERVAL_MS_MAX.load();
    const std::int64_t low = setMin > 0 ? setMin : kDefaultCheckIntervalMinMs;
    const std::int64_t high = setMax >= low ? setMax : std::max(low, kDefaultCheckIntervalMaxMs);
    return boost::chrono::milliseconds(std::clamp<std::int64_t>(interval.count(), low, high));
}

}  // namespace

struct EventMonitor::Pimpl {
    // Wakes the monitor's wait when a host name lookup that a kept signal needs has answered. It
    // may be told from a lookup's thread after the monitor is gone.
    class Bell final : public SignalWaker {
    public:
        explicit Bell(Pimpl& monitor) : monitor_(&monitor) {}
        void Answered() noexcept override {
            boost::lock_guard<boost::mutex> guard(lock_);
            if (monitor_) monitor_->OnAnswered();
        }
        void Detach() noexcept {
            boost::lock_guard<boost::mutex> guard(lock_);
            monitor_ = nullptr;
        }

    private:
        // Taken before the monitor's lock.
        boost::mutex lock_;
        Pimpl* monitor_;
    };

    Pimpl(EntryManager& entryManager, MachineEvent::DetectedEventQueue& eventQueue, BasicID<long> id,
          Cancellers cancellers)
        : manager(entryManager),
          queue(eventQueue),
          entryId(id),
          canceller(cancellers.running),
          subscriber(id, entryManager, Subscriber::DeviceCalls{}, std::move(cancellers)),
          failures(kPlace, id.Value()) {}
    ~Pimpl() { bell->Detach(); }
    Pimpl(const Pimpl&) = delete;
    Pimpl& operator=(const Pimpl&) = delete;

    EntryManager& manager;
    MachineEvent::DetectedEventQueue& queue;
    const BasicID<long> entryId;
    // The fetches run under it; once it is cancelled nothing fetched is kept.
    const std::shared_ptr<platform::Canceller> canceller;
    // Only on the monitor's thread, as is `latest`.
    std::unique_ptr<RSS::RSSFeed> fetched;
    std::deque<MachineEvent::DetectedEventPtr> pending;
    Subscriber subscriber;
    std::unique_ptr<RSS::RSSFeed> latest;
    // Under lock; written under distinctionLock too.
    Distinction distinction;
    boost::chrono::milliseconds interval{0};  // as the entry holds it
    bool running = false;
    bool monitoringOff = false;
    bool signalled = false;
    // Signals not asked yet; only the monitor's thread asks them, outside every lock.
    std::deque<std::unique_ptr<const Signal>> kept;
    // Signals that answered Later, asked again once a lookup has answered (`answersIn`).
    std::deque<std::unique_ptr<const Signal>> later;
    bool answersIn = false;
    const std::shared_ptr<Bell> bell = std::make_shared<Bell>(*this);
    boost::condition_variable_any wake;
    boost::recursive_mutex lock;
    // A leaf, so that a fetch reads the distinction under the feed lock without the monitor lock:
    // the monitor lock is taken before the feed lock when OnEntryChanged starts the subscriber.
    boost::mutex distinctionLock;

    FailureReport failures;

    // Under the lock.
    bool IsWakeRequested() const { return running && !monitoringOff && signalled; }
    bool HasSignalsToAsk() const {
        return running && !monitoringOff && (!kept.empty() || (answersIn && !later.empty()));
    }

    void Prepare();
    void Wait();
    bool AskAll(std::deque<std::unique_ptr<const Signal>>& signals, const Distinction& asked);
    void OnAnswered();
    void FetchFeed();
    void CollectNewItems();
    void PushEvents();
    void StoreLatestFeed();
    void SetFetchStatus(std::int32_t error);
    void RecordFetchFailure();
    void OnThreadExit();
};

void EventMonitor::Pimpl::Prepare() {
    bool monitoring = false;
    Distinction read;
    boost::chrono::milliseconds readInterval{0};
    {
        ScopedLock<const EntryManager> model(manager);
        // A missing entry throws MissingEntry, which ends the thread.
        const MonitoredEntry::Entry& entry = manager.GetEntryDB().GetEntry(entryId);
        const EntryProperty& property = entry.GetProperty();
        monitoring = property.GetMonitoring();
        read = Distinction(property);
        readInterval = boost::chrono::milliseconds(property.GetConfig().Interval);
        if (entry.GetLatestRSSFeed()) latest = std::make_unique<RSS::RSSFeed>(*entry.GetLatestRSSFeed());
    }
    subscriber.start();
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    {
        boost::lock_guard<boost::mutex> leaf(distinctionLock);
        distinction = read;
    }
    interval = readInterval;
    running = true;
    monitoringOff = !monitoring;
    signalled = false;
}

// The deadline is fixed when the wait begins: a wake by a commit, a signal that does not match, a
// spurious one or a clock change neither restarts nor stretches the interval. The lock is held
// exactly once here, so the wait releases it for OnSignal, and it is released while the kept
// signals are asked. Asking never waits for a host name lookup: a signal whose lookup runs is
// kept aside until the bell says a lookup has answered, and the wait goes on meanwhile.
void EventMonitor::Pimpl::Wait() {
    boost::unique_lock<boost::recursive_mutex> guard(lock);
    const auto deadline = platform::BasicDeadline<boost::chrono::steady_clock>::After(WaitInterval(interval));
    for (;;) {
        const bool woken =
            wake.wait_until(guard, deadline.When(), [this] { return IsWakeRequested() || HasSignalsToAsk(); });
        if (!woken || IsWakeRequested() || deadline.Expired()) break;
        std::deque<std::unique_ptr<const Signal>> signals;
        if (answersIn) {
            answersIn = false;
            signals.swap(later);
        }
        std::move(kept.begin(), kept.end(), std::back_inserter(signals));
        kept.clear();
        const Distinction asked = distinction;
        guard.unlock();
        const bool matched = AskAll(signals, asked);
        guard.lock();
        if (matched) {
            signalled = true;
        } else {
            std::move(signals.begin(), signals.end(), std::back_inserter(later));
            Trim(later);
        }
    }
    // The fetch that follows answers every signal kept so far.
    kept.clear();
    later.clear();
    answersIn = false;
}

// Without the lock; leaves in `signals` those that answered Later. The first match ends the
// asking: the fetch answers the rest too. An Ask that throws counts as no match (reported).
bool EventMonitor::Pimpl::AskAll(std::deque<std::unique_ptr<const Signal>>& signals, const Distinction& asked) {
    std::deque<std::unique_ptr<const Signal>> unanswered;
    for (auto& signal : signals) {
        try {
            const Signal::Answer answer = signal->Ask(asked, bell);
            failures.Succeeded("Match");
            if (answer == Signal::Answer::Yes) return true;
            if (answer == Signal::Answer::Later) unanswered.push_back(std::move(signal));
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            failures.Failed("Match");
        }
    }
    signals.swap(unanswered);
    return false;
}

// On a lookup's thread, under the bell's lock.
void EventMonitor::Pimpl::OnAnswered() {
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock);
        answersIn = true;
    }
    wake.notify_all();
}

void EventMonitor::Pimpl::FetchFeed() {
    // No subscription of the entry runs while the feed lock is held.
    const Subscriber::ScopedRSSFeedURLLock feedLock(subscriber);
    const boost::optional<std::u16string> url = feedLock.GetURL();
    if (!url) return;
    // A stop has begun: the fetch would only fail at once.
    if (canceller->Cancelled()) return;
    MonitoredEntry::MFP mfp;
    MonitoredEntry::User user;
    {
        boost::lock_guard<boost::mutex> leaf(distinctionLock);
        mfp = distinction.GetMFP();
        user = distinction.GetUser();
    }
    const OB::Ombrel ombrel(mfp);
    SetFetchStatus(EntryProperty::kFetchSucceeded);
    try {
        fetched = OB::GetRSSFeed(ombrel, user, *url);
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (const HTTP::Error&) {
        // Every transport and device-service error, a feed that is not usable and a fetch that a
        // stop cut off included: recorded, not reported; the next interval or signal tries again.
        RecordFetchFailure();
        return;
    } catch (...) {
        RecordFetchFailure();
        throw;
    }
    if (canceller->Cancelled()) {
        // It came after the stop began: nothing of it is kept.
        fetched.reset();
        RecordFetchFailure();
    }
}

void EventMonitor::Pimpl::CollectNewItems() {
    const RSS::RSSFeed::ItemSequence& items = fetched->ItemList();
    auto first = latest ? RSS::RSSFeed::FindFirstNewItem(*latest, *fetched) : items.begin();
    std::deque<MachineEvent::DetectedEventPtr> events;
    for (; first != items.end(); ++first)
        events.push_back(ConvertItemToEvent(entryId, *first));
    pending.swap(events);
}

// Once a stop has begun nothing more is handed over, and the feed is not stored, so that the next
// start finds the rest again. A feed whose events are all queued is stored even then: the consumer
// logs what was queued before the stop ends, so the stored feed matches the log.
void EventMonitor::Pimpl::PushEvents() {
    while (!pending.empty()) {
        if (canceller->Cancelled()) return;
        // Waits while the queue is full; an event leaves the list only once it is queued.
        queue.push(pending.front());
        pending.pop_front();
    }
    latest = std::move(fetched);
    StoreLatestFeed();
}

// A store that the entry's own checks refuse (an entry loaded from data.dat that breaks the current
// limits, or duplicates a monitored host) is skipped and reported: the monitor keeps its own latest
// feed, so nothing is pushed twice, and goes on fetching.
void EventMonitor::Pimpl::StoreLatestFeed() {
    try {
        const bool stored = MonitoredEntry::ChangeEntry(
            manager, entryId, [this](MonitoredEntry::Entry& entry) { entry.SetLatestRSSFeed(*latest); });
        if (stored) failures.Succeeded("StoreLatestFeed");
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        failures.Failed("StoreLatestFeed");
    }
}

void EventMonitor::Pimpl::SetFetchStatus(std::int32_t error) {
    boost::this_thread::interruption_point();
    try {
        const bool stored = MonitoredEntry::ChangeEntryProperty(
            manager, entryId, [error](EntryProperty& property) { property.SetFetchError(error); });
        if (stored) failures.Succeeded("SetFetchStatus");
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        failures.Failed("SetFetchStatus");
    }
}

// FetchFeed wrote success before it fetched: the failure must replace it, also when a stop
// interrupts the thread meanwhile.
void EventMonitor::Pimpl::RecordFetchFailure() {
    boost::this_thread::disable_interruption uninterrupted;
    SetFetchStatus(EntryProperty::kFetchFailed);
}

// The subscriber unsubscribes, which a silent machine may hold up to its time-outs, without the
// monitor lock: a delivery's OnSignal and the bell take that lock. Once `running` is off no
// OnEntryChanged starts the subscriber again. FetchFeed, the only other holder of the feed lock,
// has returned.
void EventMonitor::Pimpl::OnThreadExit() {
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock);
        running = false;
    }
    subscriber.stop();
}

// EventMonitor

EventMonitor::EventMonitor(BasicID<long> entryId, MonitoredEntry::EntryManager& manager,
                           MachineEvent::DetectedEventQueue& queue, Cancellers cancellers)
    : pimpl_(std::make_shared<Pimpl>(manager, queue, entryId, std::move(cancellers))) {}

EventMonitor::~EventMonitor() {
    stop_before_destroy();
}

const BasicID<long>& EventMonitor::GetID() const {
    return pimpl_->entryId;
}

void EventMonitor::OnSignal(const Signal& signal) {
    Pimpl& p = *pimpl_;
    try {
        std::unique_ptr<const Signal> copy = signal.Clone();
        {
            boost::lock_guard<boost::recursive_mutex> guard(p.lock);
            // Kept only when a match could wake the thread.
            if (!p.running || p.monitoringOff) return;
            p.kept.push_back(std::move(copy));
            Trim(p.kept);
        }
        p.failures.Succeeded("OnSignal");
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        p.failures.Failed("OnSignal");
        return;
    }
    p.wake.notify_all();
}

void EventMonitor::OnEntryChanged() {
    Pimpl& p = *pimpl_;
    bool monitoring = false;
    Distinction read;
    boost::chrono::milliseconds readInterval{0};
    {
        ScopedLock<const EntryManager> model(p.manager);
        const MonitoredEntry::EntryDB& db = p.manager.GetEntryDB();
        if (!db.Exists(p.entryId)) return;
        const EntryProperty& property = db.GetEntry(p.entryId).GetProperty();
        monitoring = property.GetMonitoring();
        read = Distinction(property);
        readInterval = boost::chrono::milliseconds(property.GetConfig().Interval);
    }
    bool stopSubscriber = false;
    {
        boost::lock_guard<boost::recursive_mutex> guard(p.lock);
        if (!p.running) return;
        const bool hostChanged = p.distinction.GetMFP().GetHost() != read.GetMFP().GetHost();
        {
            boost::lock_guard<boost::mutex> leaf(p.distinctionLock);
            p.distinction = read;
        }
        p.interval = readInterval;
        if (monitoring && (hostChanged || p.monitoringOff)) {
            p.monitoringOff = false;
            p.signalled = true;
            // Started under the lock, which its start then orders before the feed lock; no
            // thread takes this lock while it holds the feed lock.
            p.subscriber.start();
        } else if (!monitoring && !p.monitoringOff) {
            p.monitoringOff = true;
            stopSubscriber = true;
        }
    }
    // Waits for the subscriber's thread, which unsubscribes on its way out.
    if (stopSubscriber) p.subscriber.stop();
    p.subscriber.OnEntryChanged();
    p.wake.notify_all();
}

std::int32_t EventMonitor::run() {
    // First, so that it runs last, on every way out, a missing entry at the start included.
    const ThreadExitAction exitAction([pimpl = pimpl_] {
        try {
            pimpl->OnThreadExit();
        } catch (...) {
            ReportException("event monitor: OnThreadExit", pimpl->entryId.Value());
        }
    });
    Pimpl& p = *pimpl_;
    const platform::CancelScope scope(p.canceller);
    try {
        p.Prepare();
        for (;;) {
            if (!p.fetched) {
                {
                    boost::lock_guard<boost::recursive_mutex> guard(p.lock);
                    p.signalled = false;
                }
                p.FetchFeed();
            }
            if (p.fetched) {
                if (p.pending.empty()) p.CollectNewItems();
                if (!p.pending.empty()) p.PushEvents();
                // A fetch without new items leaves the latest feed and the stored one as they were.
                if (p.pending.empty()) p.fetched.reset();
            }
            p.Wait();
        }
    } catch (const boost::thread_interrupted&) {
        return 0;
    } catch (...) {
        ReportException(kPlace, p.entryId.Value());
        throw;
    }
}

}  // namespace Monitor
}  // namespace Tessel
