// The event monitor against the fake machine: a real entry manager, real threads, its real
// subscriber, the detected-event queue popped by the test in the consumer's place, and an observer
// that tells the monitors of each change as their manager would.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/chrono/duration.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "Tessel/Monitor/EventMonitor.h"
#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/Monitor/MonitorManager.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/RSS/RSSFeed.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "engine/probe_signal.h"
#include "engine/report_lines.h"
#include "engine/udp_sender.h"
#include "entry_test_support.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using enginefakes::Count;
using enginefakes::Requests;
using enginefakes::WaitCount;
using Tessel::MachineEvent::DetectedEventPtr;
using Tessel::MachineEvent::DetectedEventQueue;
using Tessel::Monitor::EventMonitor;
using Tessel::Monitor::EventMonitorManager;
using Tessel::Monitor::UpdateSignal;
using ID = Tessel::BasicID<long>;
using State = std::pair<std::int32_t, std::int32_t>;  // SubscriptionState, FetchError
using namespace std::chrono_literals;

// 3600000 ms is one hour, so with this interval any fetch after the first must come from a signal
// or a change, not from the timer.
constexpr std::int32_t kNever = 3600000;  // the top of the test range: no test waits it out
// Used as a sleep before checking that something did not happen, for example that no FEED request
// came.
constexpr auto kWindow = 1s;              // for what must not happen
// The publication date written on the feeds that FeedOf builds and on each of their items.
constexpr const char* kPub = "Tue, 15 Dec 2026 10:00:00 GMT";

std::u16string Wide(const std::string& ascii) {
    // Copies each char into a char16_t by value, so only ASCII text keeps its meaning; Narrow does
    // the reverse by cutting each unit to a char.
    return std::u16string(ascii.begin(), ascii.end());
}

std::string Narrow(const std::u16string& ascii) {
    return std::string(ascii.begin(), ascii.end());
}

fakemachine::Script Answer(const std::string& result) {
    // Only the result text is set; every other script field keeps its default. The tests use this
    // to make SUBSCRIBETOFEED answer with a failure code.
    fakemachine::Script script;
    script.result = result;
    return script;
}

fakemachine::ItemSpec Item(const std::string& guid) {
    fakemachine::ItemSpec item;
    // The tests expect the document ID popped off the queue to be this guid.
    item.guid = guid;
    item.title = "Document " + guid;
    return item;
}

Tessel::RSS::RSSFeed FeedOf(const std::string& title, const std::vector<std::string>& guids) {
    Tessel::RSS::RSSFeed::ItemSequence items;
    // Each stored item's title starts with "Old", and its guid is the only argument that varies,
    // since the new-item tests compare by guid. The feed's title lets a test tell this stored feed
    // from one the monitor stores later.
    for (const std::string& guid : guids)
        items.emplace_back("Old " + guid, "", "0", "html", "Fax", "1", "fax", "1", "", "", "", guid, kPub);
    return Tessel::RSS::RSSFeed(title, "http://127.0.0.1/", kPub, items);
}

// Tells every monitor of each change, as the event-monitor manager does on the notifier thread.
class Forwarder : public Observer {
public:
    void Add(std::shared_ptr<EventMonitor> monitor) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Runs under the same lock that Update takes, so adding a monitor during a notification is
        // safe.
        monitors_.push_back(std::move(monitor));
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        monitors_.clear();
    }
    void Update(const EntryManager&) override {
        // Copies the list under the lock and calls each monitor after releasing it. OnEntryChanged
        // therefore never runs while mutex_ is held, and Add or Clear from the test thread cannot
        // change the list mid-loop. The shared_ptr copies keep each monitor alive through its
        // call, so the last reference can be dropped here on the notifier thread.
        std::vector<std::shared_ptr<EventMonitor>> monitors;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            monitors = monitors_;
        }
        for (const auto& monitor : monitors)
            monitor->OnEntryChanged();
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<EventMonitor>> monitors_;
};

// Matches by host text, except that asking about `failing` throws.
class ThrowingSignal final : public Tessel::Monitor::Signal {
public:
    ThrowingSignal(std::u16string failing, std::u16string matching)
        : failing_(std::move(failing)), matching_(std::move(matching)) {}
    bool Match(const Distinction& distinction) const override {
        // The throw comes before any match, so a signal built with one host failing and the other
        // matching wakes only the matching monitor.
        if (distinction.GetMFP().GetHost() == failing_) throw std::runtime_error("lookup failure");
        return distinction.GetMFP().GetHost() == matching_;
    }
    std::unique_ptr<const Tessel::Monitor::Signal> Clone() const override {
        // Each copy keeps both hosts, so a monitor that clones the signal judges it the same way.
        return std::make_unique<ThrowingSignal>(*this);
    }

private:
    std::u16string failing_, matching_;
};

// Counts its live copies; asking any copy waits (interruptibly) until the gate opens, as a signal
// that waits for a name server does.
class GatedSignal final : public Tessel::Monitor::Signal {
public:
    // All copies of one signal share a Gate. asked counts Match calls, live counts copies still
    // alive, and open releases every Match that is waiting.
    struct Gate {
        boost::mutex lock;
        boost::condition_variable changed;
        bool open = false;
        int asked = 0;
        std::atomic<int> live{0};

        bool WaitAsked(int count) {
            boost::unique_lock<boost::mutex> guard(lock);
            // Gives up after 10 seconds and returns false, so a monitor that never asks fails the
            // test instead of hanging it.
            return changed.wait_for(guard, boost::chrono::seconds(10), [&] { return asked >= count; });
        }
        void Open() {
            boost::lock_guard<boost::mutex> guard(lock);
            open = true;
            changed.notify_all();
        }
    };

    GatedSignal(std::shared_ptr<Gate> gate, bool matches) : gate_(std::move(gate)), matches_(matches) {
        // Both constructors add to live and the destructor subtracts, so live falling to 0 means
        // the monitor has released every copy it held.
        ++gate_->live;
    }
    GatedSignal(const GatedSignal& other) : Signal(other), gate_(other.gate_), matches_(other.matches_) {
        ++gate_->live;
    }
    ~GatedSignal() override { --gate_->live; }

    bool Match(const Distinction&) const override {
        boost::unique_lock<boost::mutex> guard(gate_->lock);
        // asked is raised and announced before the wait, so WaitAsked learns that the monitor's
        // thread is now held inside Match.
        ++gate_->asked;
        gate_->changed.notify_all();
        gate_->changed.wait(guard, [this] { return gate_->open; });
        return matches_;
    }
    std::unique_ptr<const Tessel::Monitor::Signal> Clone() const override {
        return std::make_unique<GatedSignal>(*this);
    }

private:
    std::shared_ptr<Gate> gate_;
    bool matches_;
};

// Public: the table of ways out reaches the fixture from its rows.
class EventMonitorTest : public ::testing::Test {
public:
    EventMonitorTest() {
        // The users' passwords follow the "<name>-pw" pattern that AddEntry uses to build each
        // entry's credentials.
        enginefakes::SetTestLimits();
        enginefakes::SetTestRecords();
        Tessel::Limits::PORT = 61000;  // announced only: nothing here listens
        machine_.AddUser({"alice", "Alice", "alice-pw"});
        machine_.AddUser({"bob", "Bob", "bob-pw"});
        // Registering the forwarder makes every committed transaction reach the monitors created
        // through Monitor.
        manager_.AddObserver(&forwarder_);
    }

    ~EventMonitorTest() override {
        // The observer is removed and the list cleared before the monitors stop, so no
        // notification can reach a monitor while it is being stopped.
        manager_.RemoveObserver(&forwarder_);
        forwarder_.Clear();
        for (auto& monitor : monitors_)
            monitor->stop();
    }

    ID AddEntry(const std::string& user, const std::u16string& host = u"127.0.0.1",
                std::int32_t interval = kNever, bool monitoring = true, std::int32_t logMax = 25,
                const std::optional<Tessel::RSS::RSSFeed>& latest = std::nullopt) {
        // Starts from a configuration that validates and sets only the interval, in ms, and the
        // log maximum. The MFP points at the fake machine's HTTP port on the given host.
        Config config = entrytest::ValidConfig();
        config.Interval = interval;
        config.LogMax = logMax;
        const EntryProperty property(monitoring,
                                     MFP(boost::none, host, machine_.HttpPort(), boost::none, false),
                                     User(boost::none, Wide(user), Password(Wide(user + "-pw"))), config);
        EntryManager::Transaction transaction(manager_);
        const ID id = transaction.Append(property);
        // The stored feed is set on a copy of the new entry inside the same transaction, so the
        // monitor sees it from its first fetch.
        if (latest) {
            EntryPtr entry = manager_.GetEntryDB().CopyEntry(id);
            entry->SetLatestRSSFeed(*latest);
            transaction.SetEntry(entry);
        }
        transaction.Commit();
        return id;
    }

    // A monitor of the entry, told of changes; started unless asked otherwise.
    EventMonitor& Monitor(ID id, bool start = true) {
        // The monitor binds the current queue, so MakeQueue must come before this call. monitors_
        // and the forwarder each hold a reference, and the monitor lives until both are dropped.
        auto monitor = std::make_shared<EventMonitor>(id, manager_, *queue_);
        monitors_.push_back(monitor);
        forwarder_.Add(monitor);
        if (start) monitor->start();
        return *monitor;
    }

    void ChangeEntry(ID id, const std::function<void(EntryProperty&)>& change) {
        // ASSERT_TRUE here only returns from this helper, so the test itself goes on after a
        // failed change.
        ASSERT_TRUE(ChangeEntryProperty(manager_, id, change));
    }

    void SetMonitoring(ID id, bool on) {
        ChangeEntry(id, [on](EntryProperty& p) { p.SetMonitoring(on); });
    }

    void RemoveEntry(ID id) {
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id);
        transaction.Commit();
    }

    State StateOf(ID id) const {
        // Holds the manager's lock while reading, so the entry cannot change part-way through the
        // read.
        Tessel::ScopedLock lock(manager_);
        const EntryProperty& p = manager_.GetEntryDB().GetEntry(id).GetProperty();
        return {p.GetSubscriptionState(), p.GetFetchError()};
    }

    bool WaitState(ID id, State state) const {
        // Polls through testkit::WaitUntil and returns false if the state is not reached within
        // its bound.
        return testkit::WaitUntil([&] { return StateOf(id) == state; });
    }

    // The entry's stored feed: title and guids; none when it has none.
    std::optional<std::pair<std::string, std::vector<std::string>>> Stored(ID id) const {
        // The pair is read under the manager's lock; the tests compare the guid list to check what
        // was stored and the title to check whether anything was stored.
        Tessel::ScopedLock lock(manager_);
        const auto& feed = manager_.GetEntryDB().GetEntry(id).GetLatestRSSFeed();
        if (!feed) return std::nullopt;
        std::vector<std::string> guids;
        for (const auto& item : feed->ItemList())
            guids.push_back(item.Guid());
        return std::make_pair(feed->Title(), guids);
    }

    Distinction DistinctionOf(ID id) const {
        // Built from the entry's current property, so a signal sent after a host change carries
        // the new host.
        Tessel::ScopedLock lock(manager_);
        return Distinction(manager_.GetEntryDB().GetEntry(id).GetProperty());
    }

    // The viewer's refresh of the entry.
    void Signal(EventMonitor& monitor, ID id) const { monitor.OnSignal(UpdateSignal(DistinctionOf(id))); }

    // The document ids of the next `count` events off the queue; fewer when they do not come.
    std::vector<std::string> Pop(std::size_t count, std::chrono::milliseconds bound = 10s) {
        // Stops at the first pop that times out, so a short result means no more events came. A
        // null event shows as "<null>" and a missing document ID as "", and a bound of 0 ms checks
        // for absence without waiting.
        std::vector<std::string> guids;
        for (std::size_t i = 0; i < count; ++i) {
            DetectedEventPtr event;
            if (!queue_->pop(event, bound)) break;
            guids.push_back(event ? Narrow(event->GetProperty().GetDocID().value_or(u"")) : "<null>");
        }
        return guids;
    }

    // A monitor already made keeps its reference to the old queue, so every test calls this before
    // Monitor.
    void MakeQueue(std::uint32_t capacity) { queue_ = std::make_unique<DetectedEventQueue>(capacity); }

    // Collects the report lines written during the test, so tests can demand none or find a
    // failure by its parts.
    enginefakes::ReportLines reports_;
    fakemachine::Machine machine_;
    EntryManager manager_;
    // A capacity of 50 holds everything a test pushes unless the test makes a smaller queue.
    std::unique_ptr<DetectedEventQueue> queue_ = std::make_unique<DetectedEventQueue>(50);
    Forwarder forwarder_;
    std::vector<std::shared_ptr<EventMonitor>> monitors_;
};

TEST_F(EventMonitorTest, FetchesOnceTheSubscriptionIsThereThenOncePerInterval) {
    // The interval is 300 ms. The subscription must come before the first fetch, and each later
    // fetch must wait the interval after the one before it.
    const ID id = AddEntry("alice", u"127.0.0.1", 300);
    Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 3, "alice"));
    EXPECT_EQ(StateOf(id), State(1, 0));
    const auto subscribe = enginefakes::IndexOf(machine_, "SUBSCRIBETOFEED", 0);
    const auto fetch = enginefakes::IndexOf(machine_, "FEED", 0);
    ASSERT_TRUE(subscribe && fetch);
    EXPECT_LT(*subscribe, *fetch);
    const auto feeds = Requests(machine_, "FEED");
    // Each wait lasts the interval from its start, after the fetch before it.
    EXPECT_GE(feeds[1].at - feeds[0].at, 300ms);
    EXPECT_GE(feeds[2].at - feeds[1].at, 300ms);
    // The feed has no items, so nothing is pushed and nothing is reported.
    EXPECT_TRUE(Pop(1, 0ms).empty());
    EXPECT_TRUE(reports_.All().empty());
}

TEST_F(EventMonitorTest, ARefusedSubscriptionFetchesNothing) {
    // With the retry set to an hour, the refused subscription stays refused for the whole window.
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = kNever;
    machine_.SetScript("SUBSCRIBETOFEED", Answer("FAIL_AUTHENTICATE"));
    const ID id = AddEntry("alice", u"127.0.0.1", 300);
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitState(id, {2, 1}));
    std::this_thread::sleep_for(kWindow);
    EXPECT_EQ(Count(machine_, "FEED"), 0u);
    EXPECT_EQ(StateOf(id), State(2, 1));
    // A refused subscription leaves the thread running, waiting, and not ended with a failure.
    EXPECT_TRUE(monitor.is_running());
}

TEST_F(EventMonitorTest, NewItemsAreThoseAfterTheStoredFeedsLastGuid) {
    // Room for one event: a fetch with two new items stores its feed only after both are popped.
    MakeQueue(1);
    machine_.AddItem("alice", Item("g1"));
    machine_.AddItem("alice", Item("g2"));
    const ID id = AddEntry("alice", u"127.0.0.1", kNever, true, 25, FeedOf("stored", {"g0", "gone"}));
    EventMonitor& monitor = Monitor(id);

    // The stored feed's last guid is not in the machine's feed: every item is new.
    EXPECT_EQ(Pop(2), (std::vector<std::string>{"g1", "g2"}));
    ASSERT_TRUE(testkit::WaitUntil([&] {
        const auto stored = Stored(id);
        return stored && stored->second == std::vector<std::string>{"g1", "g2"};
    }));

    // The same items again: nothing is pushed and the feed is not stored (the marked title stays).
    ASSERT_TRUE(Tessel::MonitoredEntry::ChangeEntry(manager_, id, [](Entry& entry) {
        entry.SetLatestRSSFeed(FeedOf("marker", {"g1", "g2"}));
    }));
    Signal(monitor, id);
    // The second fetch finds no item after g2, so no Pop follows it.
    ASSERT_TRUE(WaitCount(machine_, "FEED", 2));

    // Two more at the end: only those, in feed order.
    machine_.AddItem("alice", Item("g3"));
    machine_.AddItem("alice", Item("g4"));
    Signal(monitor, id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 3));
    // The third fetch cannot store before both its events are popped.
    EXPECT_EQ(Stored(id)->first, "marker");
    EXPECT_EQ(Pop(2), (std::vector<std::string>{"g3", "g4"}));
    EXPECT_TRUE(testkit::WaitUntil([&] {
        const auto stored = Stored(id);
        return stored && stored->second == std::vector<std::string>{"g1", "g2", "g3", "g4"};
    }));
    EXPECT_NE(Stored(id)->first, "marker");
    EXPECT_TRUE(Pop(1, 0ms).empty());
    EXPECT_EQ(StateOf(id), State(1, 0));
}

TEST_F(EventMonitorTest, AFullQueueHoldsTheMonitorUntilTheConsumerTakesEveryEvent) {
    // Capacity 5 with 10 new items: five pushes fill the queue and the sixth blocks, so the feed
    // cannot be stored yet.
    MakeQueue(5);
    std::vector<std::string> guids;
    for (int i = 0; i < 10; ++i) {
        guids.push_back("n" + std::to_string(i));
        machine_.AddItem("alice", Item(guids.back()));
    }
    const ID id = AddEntry("alice");
    Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    std::this_thread::sleep_for(kWindow);
    EXPECT_FALSE(Stored(id)) << "the feed is stored only after the last push";
    DetectedEventPtr probe;
    EXPECT_FALSE(queue_->try_push(probe)) << "five events wait in the queue";
    // Popping all ten lets the blocked pushes finish in feed order, and only then is the feed
    // stored with all ten guids.
    EXPECT_EQ(Pop(10), guids);
    EXPECT_TRUE(testkit::WaitUntil([&] {
        const auto stored = Stored(id);
        return stored && stored->second == guids;
    }));
}

TEST_F(EventMonitorTest, ASignalDuringAFetchBringsAnotherFetchRightAfterIt) {
    const ID id = AddEntry("alice");
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    ASSERT_TRUE(WaitState(id, {1, 0}));
    fakemachine::Script slow;
    // Each FEED reply now comes 700 ms late, so the second signal arrives while the second fetch
    // is still waiting for its reply.
    slow.delay = 700ms;
    machine_.SetScript("FEED", slow);
    Signal(monitor, id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 2));  // its reply is on the way
    Signal(monitor, id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 3));
    const auto feeds = Requests(machine_, "FEED");
    // The third fetch starts only after the second reply, at least 700 ms later: the signal was
    // held, not dropped and not run in parallel.
    EXPECT_GE(feeds[2].at - feeds[1].at, 700ms);
    const enginefakes::ProbeSignal probe;
    // The probe answers only when asked. A monitor that asks it is back in its wait, and the count
    // of 3 shows that the held signal gave exactly one more fetch.
    monitor.OnSignal(probe);
    ASSERT_TRUE(probe.WaitAsked(u"alice")) << "back in its wait after the third fetch";
    EXPECT_EQ(Count(machine_, "FEED"), 3u);
}

// While the monitor's thread waits for one signal's answer, signals still arrive without waiting
// for it; a flood of them keeps only the newest, and a match among those still fetches.
TEST_F(EventMonitorTest, SignalsWaitingToBeAskedAreBoundedAndTheNewestStay) {
    const ID id = AddEntry("alice");
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    ASSERT_TRUE(WaitState(id, {1, 0}));
    const auto gate = std::make_shared<GatedSignal::Gate>();
    // This signal does not match and holds the monitor's thread inside Match until the gate opens.
    monitor.OnSignal(GatedSignal(gate, false));
    ASSERT_TRUE(gate->WaitAsked(1));

    constexpr int kFlood = 1000;
    // Only the thousandth signal matches, so a fetch after the flood shows that the newest signal
    // was kept.
    for (int i = 1; i <= kFlood; ++i)
        monitor.OnSignal(GatedSignal(gate, i == kFlood));
    // The one being asked and 64 waiting.
    EXPECT_LE(gate->live.load(), 65);
    gate->Open();
    // Opening the gate lets every kept signal be asked; the one match gives the second fetch, and
    // live reaching 0 shows that each kept copy was released.
    EXPECT_TRUE(WaitCount(machine_, "FEED", 2));
    EXPECT_TRUE(testkit::WaitUntil([&] { return gate->live == 0; }));
    const enginefakes::ProbeSignal probe;
    monitor.OnSignal(probe);
    ASSERT_TRUE(probe.WaitAsked(u"alice")) << "back in its wait after the second fetch";
    EXPECT_EQ(Count(machine_, "FEED"), 2u);
}

TEST_F(EventMonitorTest, WithMonitoringOffASignalFetchesNothingEvenAfterAnInterval) {
    // The interval is 200 ms, so the one-second window spans several intervals that would fetch if
    // monitoring were on.
    const ID id = AddEntry("alice", u"127.0.0.1", 200);
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    SetMonitoring(id, false);
    ASSERT_TRUE(WaitCount(machine_, "UNSUBSCRIBETOFEED", 1));
    // Waits for the unsubscribed state before counting, so the count is taken after monitoring has
    // stopped.
    ASSERT_TRUE(testkit::WaitUntil([&] { return StateOf(id).first == 2; }));
    const std::size_t fetched = Count(machine_, "FEED");
    Signal(monitor, id);
    std::this_thread::sleep_for(kWindow);
    EXPECT_EQ(Count(machine_, "FEED"), fetched);
    EXPECT_TRUE(monitor.is_running());
}

TEST_F(EventMonitorTest, MonitoringOffThenOnUnsubscribesSubscribesAndFetchesAtOnce) {
    const ID id = AddEntry("alice");
    Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    ASSERT_TRUE(WaitState(id, {1, 0}));
    SetMonitoring(id, false);
    ASSERT_TRUE(WaitCount(machine_, "UNSUBSCRIBETOFEED", 1));
    ASSERT_TRUE(WaitState(id, {2, 0}));
    // Turning monitoring back on must unsubscribe first, then subscribe again, then fetch, in that
    // order, as the indexes below check.
    SetMonitoring(id, true);
    // The interval is an hour: only the switch can bring this fetch.
    ASSERT_TRUE(WaitCount(machine_, "FEED", 2));
    EXPECT_TRUE(WaitState(id, {1, 0}));
    const auto unsubscribe = enginefakes::IndexOf(machine_, "UNSUBSCRIBETOFEED", 0);
    const auto subscribe = enginefakes::IndexOf(machine_, "SUBSCRIBETOFEED", 1);
    const auto fetch = enginefakes::IndexOf(machine_, "FEED", 1);
    ASSERT_TRUE(unsubscribe && subscribe && fetch);
    EXPECT_LT(*unsubscribe, *subscribe);
    EXPECT_LT(*subscribe, *fetch);
}

TEST_F(EventMonitorTest, ANewHostIsSubscribedAndFetchedAtOnceOnlyWhileMonitored) {
    const ID a = AddEntry("alice", u"127.0.0.1");
    // Two monitors at two hosts; bob's is turned off before either host changes.
    const ID b = AddEntry("bob", u"localhost");
    Monitor(a);
    Monitor(b);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1, "bob"));
    SetMonitoring(b, false);
    ASSERT_TRUE(WaitCount(machine_, "UNSUBSCRIBETOFEED", 1, "bob"));
    // Marks where the log stood, so the checks below look only at requests made after bob's
    // monitor was turned off.
    const std::size_t bobs = machine_.Log().size();

    // Off: nothing is subscribed or fetched at the new host.
    ChangeEntry(b, [](EntryProperty& p) {
        MFP mfp = p.GetMFP();
        mfp.SetHost(u"127.0.0.2");
        p.SetMFP(mfp);
    });
    // On: both at once at the new host.
    ChangeEntry(a, [](EntryProperty& p) {
        MFP mfp = p.GetMFP();
        mfp.SetHost(u"localhost");
        p.SetMFP(mfp);
    });
    // The wake and the new subscription race for the feed lock: either may come first.
    const auto atNewHost = [this](const std::string& route) {
        return testkit::WaitUntil([&] {
            for (const auto& request : Requests(machine_, route, "alice"))
                if (enginefakes::HostOf(request) == "localhost") return true;
            return false;
        });
    };
    EXPECT_TRUE(atNewHost("SUBSCRIBETOFEED"));
    EXPECT_TRUE(atNewHost("FEED"));
    std::this_thread::sleep_for(kWindow);
    const auto log = machine_.Log();
    // None of the later requests may be for bob, although his host changed while his monitor was
    // off.
    for (std::size_t i = bobs; i < log.size(); ++i)
        EXPECT_NE(enginefakes::UserOf(log[i]), "bob") << log[i].route;
}

TEST_F(EventMonitorTest, AnUnauthorisedFeedRecordsAFailureAndTheNextSignalFetchesAgain) {
    fakemachine::Script refused;
    refused.statusLine = "HTTP/1.0 403 Forbidden";
    // Every FEED request gets a 403 status line, so the first fetch records a failure, state (1,
    // 1).
    machine_.SetScript("FEED", refused);
    const ID id = AddEntry("alice");
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    ASSERT_TRUE(WaitState(id, {1, 1}));
    Signal(monitor, id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 2));
    // The second FEED request is answered 200, and the state goes back to (1, 0) without any
    // report.
    EXPECT_EQ(Requests(machine_, "FEED").back().status, "HTTP/1.0 200 OK");
    EXPECT_TRUE(WaitState(id, {1, 0}));
    EXPECT_TRUE(monitor.is_running());
    EXPECT_TRUE(reports_.All().empty());
}

TEST_F(EventMonitorTest, EveryWayOutEndsWithTheSubscriberStoppedAndUnsubscribed) {
    // Each row gives the queue capacity, the items preloaded for alice, an optional setup before
    // the monitor starts, and the action that ends the monitor's thread.
    const struct {
        const char* name;
        std::uint32_t capacity;
        int items;
        std::function<void(EventMonitorTest&)> before;                     // before the start
        std::function<void(EventMonitorTest&, EventMonitor&, ID)> wayOut;  // ends the thread
    } ways[] = {
        {"a stop while waiting for the feed address", 50, 0,
         [](EventMonitorTest& t) {
             // With the retry set to an hour and the machine busy, the monitor stays waiting for
             // the feed address until it is stopped.
             Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = kNever;
             t.machine_.SetScript("SUBSCRIBETOFEED", Answer("FAIL_MACHINE_BUSY"));
         },
         [](EventMonitorTest& t, EventMonitor& m, ID id) {
             ASSERT_TRUE(t.WaitState(id, {2, 1}));
             m.stop();
         }},
        {"a stop in a push onto a full queue",
         1,
         3,
         {},
         [](EventMonitorTest& t, EventMonitor& m, ID) {
             ASSERT_TRUE(WaitCount(t.machine_, "FEED", 1));
             m.stop();
         }},
        {"a stop in the interval wait",
         50,
         0,
         {},
         [](EventMonitorTest& t, EventMonitor& m, ID id) {
             ASSERT_TRUE(WaitCount(t.machine_, "FEED", 1));
             ASSERT_TRUE(t.WaitState(id, {1, 0}));
             m.stop();
         }},
        {"a stop during a delayed feed reply", 50, 0,
         [](EventMonitorTest& t) {
             fakemachine::Script slow;
             slow.delay = 700ms;
             t.machine_.SetScript("FEED", slow);
         },
         [](EventMonitorTest& t, EventMonitor& m, ID) {
             ASSERT_TRUE(WaitCount(t.machine_, "FEED", 1));
             m.stop();
             // The fetch in progress was not cut short.
             const auto log = t.machine_.Log();
             // The last request logged, the unsubscribe, comes at least 700 ms after the fetch, so
             // the stop waited for the delayed reply.
             EXPECT_GE(log.back().at - Requests(t.machine_, "FEED").back().at, 700ms);
         }},
        {"a closed queue",
         1,
         3,
         {},
         [](EventMonitorTest& t, EventMonitor& m, ID) {
             ASSERT_TRUE(WaitCount(t.machine_, "FEED", 1));
             // Closing the queue ends the blocked push with sync_queue_disabled, and rethrow hands
             // that exception back to the test.
             t.queue_->close();
             // Ended by itself: its exit action unsubscribed before the failure was kept.
             EXPECT_TRUE(testkit::WaitUntil([&m] {
                 try {
                     m.rethrow();
                     return false;
                 } catch (const vantrel::sync_queue_disabled&) {
                     return true;
                 }
             }));
             m.stop();
         }},
        {"the entry removed, then the monitor destroyed",
         50,
         0,
         {},
         [](EventMonitorTest& t, EventMonitor&, ID id) {
             // Clearing monitors_ and the forwarder drops the test's last references, so the
             // monitor is destroyed and the unsubscribe comes from its teardown.
             ASSERT_TRUE(t.WaitState(id, {1, 0}));
             t.RemoveEntry(id);
             t.forwarder_.Clear();
             t.monitors_.clear();
             // The last reference may go on the notifier thread, as with the manager.
             ASSERT_TRUE(WaitCount(t.machine_, "UNSUBSCRIBETOFEED", 1));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // Each row is reset first: a short retry, no scripts, an empty log, and alice recreated so
        // her feed is empty before this row's items.
        Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 200;
        machine_.ClearScripts();
        machine_.ClearLog();
        machine_.RemoveUser("alice");
        machine_.AddUser({"alice", "Alice", "alice-pw"});  // an empty feed again
        for (int i = 0; i < way.items; ++i) {
            std::string guid = std::to_string(i);
            // Prefixes the number with 'w', giving guids w0, w1, w2.
            guid.insert(guid.begin(), 'w');
            machine_.AddItem("alice", Item(guid));
        }
        // Must come before Monitor, since the monitor binds whatever queue_ holds when it is made.
        MakeQueue(way.capacity);
        if (way.before) way.before(*this);
        const ID id = AddEntry("alice");
        EventMonitor& monitor = Monitor(id);
        way.wayOut(*this, monitor, id);
        // Whatever ended the thread, the last request must be the unsubscribe, and the machine
        // must hold no subscription for alice.
        EXPECT_EQ(machine_.Log().back().route, "UNSUBSCRIBETOFEED");
        EXPECT_FALSE(machine_.Subscription("alice"));
        // The removal row emptied monitors_, so `monitor` no longer refers to a live object and is
        // not used there.
        if (!monitors_.empty()) {
            EXPECT_FALSE(monitor.is_running());
        }
        // Drops this row's monitor and removes its entry, so the next row starts from no monitors
        // and no entries.
        forwarder_.Clear();
        monitors_.clear();
        {
            EntryManager::Transaction transaction(manager_);
            manager_.GetEntryDB().Remove(id);
            transaction.Commit();
        }
    }
}

TEST_F(EventMonitorTest, AnEntryThatNoLongerValidatesKeepsFetchingAndPushingWithoutItsWrites) {
    const ID id = AddEntry("alice", u"127.0.0.1", kNever, true, 40);
    EventMonitor& monitor = Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));
    ASSERT_TRUE(WaitState(id, {1, 0}));
    // Lowering the limit below the entry's log maximum of 40 makes later writes to the entry fail
    // with InvalidEntry.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 20;

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string guid = "late" + std::to_string(round);
        machine_.AddItem("alice", Item(guid));
        Signal(monitor, id);
        // Pushed once each: the monitor's own latest feed moved on although none was stored.
        EXPECT_EQ(Pop(1), std::vector<std::string>{guid});
    }
    // A 300 ms wait finds nothing more, so no guid was pushed twice even though no feed was
    // stored.
    EXPECT_TRUE(Pop(1, 300ms).empty());
    EXPECT_FALSE(Stored(id));
    EXPECT_TRUE(monitor.is_running());
    EXPECT_NO_THROW(monitor.rethrow());
    const std::string entry = "(entry " + std::to_string(id.Value()) + ")";
    // Each kind of failed write leaves exactly one report line for the entry across the three
    // rounds.
    for (const char* kind : {"SetFetchStatus", "StoreLatestFeed"}) {
        const auto lines =
            reports_.With({"event monitor", kind, entry, "Tessel::MonitoredEntry::InvalidEntry"});
        EXPECT_EQ(lines.size(), 1u) << kind;
    }
}

TEST_F(EventMonitorTest, AMatchThatThrowsCostsOnlyThatMonitorItsSignal) {
    // The manager creates a monitor for each entry once it is added as an observer, which is why
    // both feeds are fetched without calling Monitor.
    EventMonitorManager monitors(*queue_);
    const ID a = AddEntry("alice", u"127.0.0.1");
    const ID b = AddEntry("bob", u"localhost");
    manager_.AddObserver(&monitors);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1, "bob"));
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitState(b, {1, 0}));

    // The first monitor in the list fails; the one after it still wakes.
    monitors.Notify(ThrowingSignal(u"127.0.0.1", u"localhost"));
    EXPECT_TRUE(WaitCount(machine_, "FEED", 2, "bob"));
    monitors.Notify(ThrowingSignal(u"127.0.0.1", u"localhost"));
    EXPECT_TRUE(WaitCount(machine_, "FEED", 3, "bob"));
    // Alice's monitor fetched nothing for either signal, and its two failed matches left one
    // report line.
    EXPECT_EQ(Count(machine_, "FEED", "alice"), 1u);
    EXPECT_EQ(reports_.With({"event monitor: Match", "(entry " + std::to_string(a.Value()) + ")"}).size(),
              1u);
    // The failing one still answers the next signal that it can judge.
    monitors.Notify(ThrowingSignal(u"localhost", u"127.0.0.1"));
    // The same monitor still matches the next signal and fetches again, so the throw did not end
    // its thread.
    EXPECT_TRUE(WaitCount(machine_, "FEED", 2, "alice"));

    // The observer is removed before stopping, so no new monitor can be created while the others
    // stop.
    manager_.RemoveObserver(&monitors);
    monitors.ForEach([](EventMonitor& m) { m.stop(); });
}

TEST_F(EventMonitorTest, AnIntervalBelowTheRangeIsWaitedAsTheRangesMinimum) {
    // A 100 ms interval, accepted under the test limits, fetches twice before the minimum is
    // raised to 500 ms.
    const ID id = AddEntry("alice", u"127.0.0.1", 100);
    Monitor(id);
    ASSERT_TRUE(WaitCount(machine_, "FEED", 2));
    // As if data.dat held the entry and the configuration then narrowed the range.
    Tessel::Limits::REGULAR_CHECK_INTERVAL_MS_MIN = 500;
    const std::size_t before = Count(machine_, "FEED");
    ASSERT_TRUE(WaitCount(machine_, "FEED", before + 4));
    const auto feeds = Requests(machine_, "FEED");
    // The wait that ran at the change may still have been the short one.
    for (std::size_t i = before + 1; i + 1 < feeds.size(); ++i)
        EXPECT_GE(feeds[i + 1].at - feeds[i].at, 500ms) << i;
}

TEST_F(EventMonitorTest, TogglesSignalsAndRefreshesTogetherNeverDeadlock) {
    // Short intervals for machine monitoring and for subscribe retries keep all the threads busy
    // during the 200 rounds.
    Tessel::Limits::MACHINE_MONITOR_INTERVAL_MS = 20;
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 20;
    EventMonitorManager events(*queue_);
    Tessel::Monitor::MachineMonitorManager machines;
    // Port 0 lets the receiver take any free loopback port, which the signaller reads back through
    // LocalEndpoint.
    Tessel::Monitor::EventSignalReceiver receiver(0, boost::asio::ip::address_v4::loopback(),
                                                  Tessel::Monitor::ResolveHost);
    const ID a = AddEntry("alice", u"127.0.0.1", 100);
    const ID b = AddEntry("bob", u"localhost", 100);
    manager_.AddObserver(&machines);
    manager_.AddObserver(&events);
    receiver.AddObserver(&events);
    receiver.Start();

    std::atomic<bool> done{false};
    // Draining the queue every 10 ms keeps pushes from blocking, so only a deadlock can stall a
    // monitor.
    std::thread consumer([&] {
        DetectedEventPtr event;
        while (!done)
            queue_->pop(event, 10ms);
    });
    // Datagrams through the receiver and the viewer's refresh, for both entries.
    std::thread signaller([&] {
        enginefakes::UdpSender sender;
        for (int i = 0; !done; ++i) {
            sender.Send(receiver.LocalEndpoint().port(), 1);
            events.Notify(UpdateSignal(DistinctionOf(i % 2 ? a : b)));
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int round = 0; round < 200; ++round) {
        const std::string title = "item" + std::to_string(round);
        machine_.AddItem(round % 2 ? "alice" : "bob", Item(title));
        // round % 2 picks the entry and round % 4 < 2 picks on or off: round 0 turns b on, 1 turns
        // a on, 2 turns b off and 3 turns a off.
        SetMonitoring(round % 2 ? a : b, round % 4 < 2);
        std::this_thread::sleep_for(5ms);
    }
    // Shutdown goes signaller, receiver, machine monitors, then event monitors. The consumer keeps
    // draining until the joins, so no stop waits on a full queue, and the test passes only if
    // every join returns and no monitor kept a failure.
    done = true;
    signaller.join();
    receiver.Close();
    receiver.RemoveObserver(&events);
    machines.ForEach([](Tessel::Monitor::MachineMonitor& m) { m.stop(); });
    manager_.RemoveObserver(&machines);
    events.ForEach([](EventMonitor& m) { m.stop(); });
    manager_.RemoveObserver(&events);
    consumer.join();
    events.ForEach([](EventMonitor& m) { EXPECT_NO_THROW(m.rethrow()); });
    machines.ForEach([](Tessel::Monitor::MachineMonitor& m) { EXPECT_NO_THROW(m.rethrow()); });
}

}  // namespace
