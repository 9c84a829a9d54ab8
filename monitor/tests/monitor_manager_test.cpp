// The monitor managers: their logic over a recording stand-in monitor (no thread, no network),
// then with real monitors against the fake machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "Tessel/Monitor/MonitorManager.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "engine/report_lines.h"
#include "entry_test_support.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using enginefakes::Count;
using enginefakes::WaitCount;
using Tessel::Monitor::MonitorManager;
using ID = Tessel::BasicID<long>;
using Lines = std::vector<std::string>;
using namespace std::chrono_literals;

// Precondition: ASCII input. Each byte becomes one char16_t with the same value.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// What the stand-in monitors did, in order, and what they are to do: fail or hold a step of
// given entries, until told otherwise.
enum class Step { Create, Start, Tell, Destroy };

class Journal {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        changed_.notify_all();
    }
    Lines Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        Lines lines;
        lines.swap(lines_);
        return lines;
    }
    bool Has(const std::string& line) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }
    // Waits up to 10 seconds for the line to appear, and returns false on timeout.
    bool WaitFor(const std::string& line) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, 10s, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
    }

    // Replaces the whole failing set for that step, so passing an empty set stops the failures.
    void Fail(Step step, std::set<long> ids) {
        std::lock_guard<std::mutex> lock(mutex_);
        failing_[step] = std::move(ids);
    }
    void Hold(Step step, long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_[step].insert(id);
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.clear();
        changed_.notify_all();
    }

    // Waits while the step of the entry is held, then throws when it is to fail.
    void Enter(Step step, long id) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Blocks the calling thread, whether the notifier or a test thread, until the entry's step
        // is no longer held, then throws if the entry is set to fail. A held step therefore pauses
        // inside Create, start, OnEntryChanged or the destructor.
        changed_.wait(lock, [&] { return !held_[step].count(id); });
        if (failing_[step].count(id)) throw std::runtime_error("a stand-in's failure");
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Lines lines_;
    std::map<Step, std::set<long>> failing_, held_;
};

// A monitor with no thread that only logs each call. The destructor logs before and after Enter,
// so a held destruction shows as "destroying" without "destroyed". start logs only after Enter, so
// a failed start leaves no "started" line.
class FakeMonitor {
public:
    FakeMonitor(ID id, Journal& journal) : id_(id), journal_(journal) {}
    ~FakeMonitor() {
        journal_.Add("destroying " + Name());
        journal_.Enter(Step::Destroy, id_.Value());
        journal_.Add("destroyed " + Name());
    }

    const ID& GetID() const { return id_; }

    // Logs "telling" before Enter and "told" after it, so a failed or held notification shows only
    // "telling".
    void OnEntryChanged() {
        journal_.Add("telling " + Name());
        journal_.Enter(Step::Tell, id_.Value());
        journal_.Add("told " + Name());
    }

    void start() {
        journal_.Enter(Step::Start, id_.Value());
        journal_.Add("started " + Name());
    }

private:
    std::string Name() const { return std::to_string(id_.Value()); }

    const ID id_;
    Journal& journal_;
};

// A manager that builds FakeMonitors. Create logs its call and can be held or made to fail through
// the journal. List and Ids read the current monitors through ForEach.
class FakeManager : public MonitorManager<FakeMonitor> {
public:
    explicit FakeManager(Journal& journal) : MonitorManager<FakeMonitor>("test manager"), journal_(journal) {}

    std::vector<const FakeMonitor*> List() {
        std::vector<const FakeMonitor*> list;
        ForEach([&list](FakeMonitor& m) { list.push_back(&m); });
        return list;
    }
    std::vector<long> Ids() {
        std::vector<long> ids;
        ForEach([&ids](FakeMonitor& m) { ids.push_back(m.GetID().Value()); });
        return ids;
    }

protected:
    // A throw from Enter leaves Create before any monitor is made or logged as created.
    MonitorPtr Create(ID id, EntryManager&) override {
        journal_.Enter(Step::Create, id.Value());
        journal_.Add("created " + std::to_string(id.Value()));
        return boost::make_shared<FakeMonitor>(id, journal_);
    }

private:
    Journal& journal_;
};

// Entries are added to a real entry manager, each with its own test address derived from n. The
// tests rely on the first two entries added getting IDs 0 and 1.
class MonitorManagerTest : public ::testing::Test {
protected:
    MonitorManagerTest() { enginefakes::SetTestLimits(); }

    ID Add(int n, bool monitoring) {
        EntryManager::Transaction transaction(entries_);
        const ID id =
            transaction.Append(entrytest::Property(u"192.0.2." + Wide(std::to_string(n)), monitoring));
        transaction.Commit();
        return id;
    }

    void Change(ID id, const std::function<void(EntryProperty&)>& change) {
        ASSERT_TRUE(ChangeEntryProperty(entries_, id, change));
    }

    void Remove(ID id) {
        EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(id);
        transaction.Commit();
    }

    enginefakes::ReportLines reports_;
    EntryManager entries_;
    Journal journal_;
};

// Update is called by hand here: the entry manager's own notifications go to no observer.
TEST_F(MonitorManagerTest, EachKindOfChangeCreatesTellsStartsAndDestroysTheRightMonitors) {
    // Each step makes one change, calls Update by hand and compares the journal with the expected
    // order. A new monitor is created before the kept monitors are told and is started after them.
    // Every kept monitor is told of each commit, and switching monitoring off keeps a monitor.
    // Only an entry with monitoring on and no monitor gets a new one, and only removal destroys
    // one.
    FakeManager manager(journal_);
    const ID a = Add(0, true);
    Add(1, false);
    // The second entry, added with monitoring off, is taken to have ID 1.
    const ID b(1);
    ID c;
    const struct {
        const char* name;
        std::function<void()> change;
        Lines expected;
    } steps[] = {
        {"the first Update: one entry on, one off", [] {}, {"created 0", "started 0"}},
        {"an entry added with monitoring on",
         [&] { c = Add(2, true); },
         {"created 2", "telling 0", "told 0", "started 2"}},
        {"an entry added with monitoring off",
         [&] { Add(3, false); },
         {"telling 0", "told 0", "telling 2", "told 2"}},
        {"an entry removed", [&] { Remove(c); }, {"telling 0", "told 0", "destroying 2", "destroyed 2"}},
        {"monitoring switched off",
         [&] { Change(a, [](EntryProperty& p) { p.SetMonitoring(false); }); },
         {"telling 0", "told 0"}},
        {"switched on again, with its monitor",
         [&] { Change(a, [](EntryProperty& p) { p.SetMonitoring(true); }); },
         {"telling 0", "told 0"}},
        {"switched on, without one",
         [&] { Change(b, [](EntryProperty& p) { p.SetMonitoring(true); }); },
         {"created 1", "telling 0", "told 0", "started 1"}},
        {"a notice switch changed",
         [&] {
             // A config change that leaves the switch alone still tells every kept monitor, now
             // including entry 1's.
             Change(a, [](EntryProperty& p) {
                 Config config = p.GetConfig();
                 config.NoticeVoice = !config.NoticeVoice;
                 p.SetConfig(config);
             });
         },
         {"telling 0", "told 0", "telling 1", "told 1"}},
    };
    // Holds entry 0's monitor from the first step. Each later step must show the same object at
    // the front of the list, so no step replaces it.
    const FakeMonitor* first = nullptr;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        manager.Update(entries_);
        EXPECT_EQ(journal_.Take(), step.expected);
        const auto list = manager.List();
        ASSERT_FALSE(list.empty());
        if (!first) first = list.front();
        EXPECT_EQ(list.front(), first) << "entry 0 keeps its one monitor";
    }
    // Entry 2's monitor went with its entry, and entry 3 was added with monitoring off, so only 0
    // and 1 remain.
    EXPECT_EQ(manager.Ids(), (std::vector<long>{0, 1}));
    EXPECT_TRUE(reports_.All().empty());
}

// Creation fails for entry 1 and start fails for entry 2 during the first Update, which runs on
// the notifier once the manager is added as an observer. The failures are reported rather than
// thrown: the other entries get monitors and the monitor whose start failed is released. A later
// commit retries both.
TEST_F(MonitorManagerTest, AMonitorThatCannotBeMadeOrStartedWaitsForTheNextUpdate) {
    FakeManager manager(journal_);
    // A second observer that counts its Update calls, so the test can wait until the notifier has
    // served it.
    class Counting : public Observer {
    public:
        void Update(const EntryManager&) override { served.Raise(); }
        entrytest::Counter served;
    } other;
    for (int n = 0; n < 4; ++n)
        Add(n, true);
    journal_.Fail(Step::Create, {1});
    journal_.Fail(Step::Start, {2});
    // On the notifier thread, with another observer after the manager.
    entries_.AddObserver(&manager);
    entries_.AddObserver(&other);
    ASSERT_TRUE(other.served.WaitFor(1));
    EXPECT_EQ(manager.Ids(), (std::vector<long>{0, 3}));
    // Monitor 2 was created and then destroyed after its start threw, so it has no place in the
    // list.
    EXPECT_TRUE(journal_.Has("destroyed 2")) << "released after its failed start";
    // Report lines name the manager and the failed call, here Create for entry 1 and start for
    // entry 2.
    EXPECT_EQ(reports_.With({"test manager: Create", "(entry 1)"}).size(), 1u);
    EXPECT_EQ(reports_.With({"test manager: start", "(entry 2)"}).size(), 1u);

    // A later commit: both get their monitors; a kept monitor that cannot be told costs only
    // itself.
    journal_.Take();
    journal_.Fail(Step::Create, {});
    journal_.Fail(Step::Start, {});
    // Telling entry 0's monitor now fails. It must keep its place, and the other monitors must
    // still be told.
    journal_.Fail(Step::Tell, {0});
    const int before = other.served.Value();
    // A config change commits, which triggers another Update on the notifier thread.
    Change(ID(3), [](EntryProperty& p) {
        Config config = p.GetConfig();
        config.Notice = !config.Notice;
        p.SetConfig(config);
    });
    ASSERT_TRUE(other.served.WaitFor(before + 1));
    // On this Update both entries whose monitor failed before get one.
    EXPECT_TRUE(testkit::WaitUntil([&] { return manager.Ids() == std::vector<long>{0, 1, 2, 3}; }));
    // Observers are removed before the checks, so no further Update changes the journal while it
    // is read.
    entries_.RemoveObserver(&other);
    entries_.RemoveObserver(&manager);
    for (const char* line : {"started 1", "started 2", "told 3"})
        EXPECT_TRUE(journal_.Has(line)) << line;
    // Tell threw for entry 0, so only "telling 0" was logged.
    EXPECT_FALSE(journal_.Has("told 0"));
    EXPECT_EQ(reports_.With({"test manager: OnEntryChanged", "(entry 0)"}).size(), 1u);
}

// Entry 0 is removed and its monitor's destruction is held, so the Update on its own thread blocks
// inside the destructor. A ForEach from another thread must still return with only entry 1 listed.
// The list is therefore updated before the dropped monitor is destroyed, and ForEach does not wait
// for that destruction.
TEST_F(MonitorManagerTest, ASlowStopOfARemovedMonitorDoesNotHoldTheList) {
    FakeManager manager(journal_);
    const ID a = Add(0, true);
    Add(1, true);
    manager.Update(entries_);
    journal_.Take();
    Remove(a);
    journal_.Hold(Step::Destroy, 0);
    // This thread plays the notifier and stays blocked until Release.
    std::thread notifier([&] { manager.Update(entries_); });
    ASSERT_TRUE(journal_.WaitFor("destroying 0"));
    // Running Ids under std::async with a timed wait turns a blocked ForEach into a test failure.
    auto ids = std::async(std::launch::async, [&] { return manager.Ids(); });
    ASSERT_EQ(ids.wait_for(10s), std::future_status::ready) << "ForEach waited for the stop";
    EXPECT_EQ(ids.get(), std::vector<long>{1});
    journal_.Release();
    notifier.join();
    // After Release the destructor finishes and logs its last line.
    EXPECT_TRUE(journal_.WaitFor("destroyed 0"));
}

// Entry 1 is added and telling monitor 0 is held, so the second Update pauses with monitor 1
// already created. A ForEach during that pause must see only the old list, and after the Update
// only the new one, so the new list takes effect as a whole.
TEST_F(MonitorManagerTest, AForEachDuringAnUpdateSeesTheWholeOldListOrTheWholeNewOne) {
    FakeManager manager(journal_);
    Add(0, true);
    manager.Update(entries_);
    Add(1, true);
    journal_.Hold(Step::Tell, 0);
    std::thread notifier([&] { manager.Update(entries_); });
    ASSERT_TRUE(journal_.WaitFor("telling 0"));
    // Monitor 1 is made but not yet in force.
    auto during = std::async(std::launch::async, [&] { return manager.Ids(); });
    ASSERT_EQ(during.wait_for(10s), std::future_status::ready);
    // Monitor 1 is absent during the pause, even though it was created before entry 0 was told.
    EXPECT_EQ(during.get(), std::vector<long>{0});
    journal_.Release();
    notifier.join();
    EXPECT_EQ(manager.Ids(), (std::vector<long>{0, 1}));
}

// Real monitors: two machines, so that four entries have hosts of their own.
class RealMonitorsTest : public ::testing::Test {
protected:
    RealMonitorsTest() {
        enginefakes::SetTestLimits();
        enginefakes::SetTestRecords();
        Tessel::Limits::PORT = 61000;
        for (const char* user : {"alice", "bob", "carol"})
            machine_.AddUser({user, user, std::string(user) + "-pw"});
        other_.AddUser({"dave", "dave", "dave-pw"});
    }

    ID Add(const std::string& user, const std::u16string& host, std::uint16_t port, bool monitoring) {
        const EntryProperty property(monitoring, MFP(boost::none, host, port, boost::none, false),
                                     User(boost::none, Wide(user), Password(Wide(user + "-pw"))),
                                     entrytest::ValidConfig());
        EntryManager::Transaction transaction(entries_);
        const ID id = transaction.Append(property);
        transaction.Commit();
        return id;
    }

    // Counts the event monitors whose thread is running; is_running adds 0 or 1 to the sum.
    std::size_t Running(Tessel::Monitor::EventMonitorManager& manager) {
        std::size_t count = 0;
        manager.ForEach([&count](Tessel::Monitor::EventMonitor& m) { count += m.is_running(); });
        return count;
    }

    enginefakes::ReportLines reports_;
    fakemachine::Machine machine_;
    // Built by a lambda that returns options with another loopback address, so the two fake
    // machines do not share an address.
    fakemachine::Machine other_{[] {
        fakemachine::MachineOptions options;
        options.address = "127.0.0.2";
        return options;
    }()};
    EntryManager entries_;
};

// The two entries with monitoring on each get an event monitor and a machine monitor, shown by
// subscription, feed and user info requests. carol, with monitoring off, gets none. An entry added
// later gets its threads without another call, and removing bob unsubscribes only bob, while
// alice's monitor still answers a refresh.
TEST_F(RealMonitorsTest, MonitoredEntriesGetTheirThreadsAndARemovedOneAloneUnsubscribes) {
    Tessel::MachineEvent::DetectedEventQueue queue(50);
    Tessel::Monitor::EventMonitorManager events(queue);
    Tessel::Monitor::MachineMonitorManager machines;
    const ID a = Add("alice", u"127.0.0.1", machine_.HttpPort(), true);
    const ID b = Add("bob", u"localhost", machine_.HttpPort(), true);
    Add("carol", u"127.0.0.3", machine_.HttpPort(), false);
    entries_.AddObserver(&machines);
    entries_.AddObserver(&events);
    for (const char* user : {"alice", "bob"}) {
        EXPECT_TRUE(WaitCount(machine_, "SUBSCRIBETOFEED", 1, user)) << user;
        EXPECT_TRUE(WaitCount(machine_, "FEED", 1, user)) << user;
        EXPECT_TRUE(WaitCount(machine_, "GETUSERINFO", 1, user)) << user;
    }
    EXPECT_EQ(Running(events), 2u);
    std::size_t machineMonitors = 0;
    machines.ForEach([&](Tessel::Monitor::MachineMonitor&) { ++machineMonitors; });
    EXPECT_EQ(machineMonitors, 2u);

    // Added while running: its threads start on the notifier right after the commit.
    Add("dave", u"127.0.0.2", other_.HttpPort(), true);
    EXPECT_TRUE(WaitCount(other_, "SUBSCRIBETOFEED", 1, "dave"));
    EXPECT_TRUE(WaitCount(other_, "FEED", 1, "dave"));
    EXPECT_TRUE(WaitCount(other_, "GETUSERINFO", 1, "dave"));

    {
        EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(b);
        transaction.Commit();
    }
    EXPECT_TRUE(WaitCount(machine_, "UNSUBSCRIBETOFEED", 1, "bob"));
    // Before the removal alice, bob and dave had running event monitors. With bob's gone the count
    // must settle at 2.
    EXPECT_TRUE(testkit::WaitUntil([&] { return Running(events) == 2; }));
    // The others go on: the viewer's refresh still wakes alice's monitor.
    const std::size_t fetched = Count(machine_, "FEED", "alice");
    {
        // The distinction is built from alice's property under the entry manager's lock, and the
        // lock is released before Notify.
        Distinction distinction;
        {
            Tessel::ScopedLock lock(entries_);
            distinction = Distinction(entries_.GetEntryDB().GetEntry(a).GetProperty());
        }
        // An update signal for alice's entry must make her monitor fetch the feed once more.
        events.Notify(Tessel::Monitor::UpdateSignal(distinction));
    }
    EXPECT_TRUE(WaitCount(machine_, "FEED", fetched + 1, "alice"));
    EXPECT_EQ(Count(machine_, "UNSUBSCRIBETOFEED", "alice"), 0u);
    EXPECT_EQ(Count(other_, "UNSUBSCRIBETOFEED"), 0u);
    EXPECT_EQ(Count(machine_, "SUBSCRIBETOFEED", "carol"), 0u);
    EXPECT_EQ(Count(machine_, "GETUSERINFO", "carol"), 0u);

    // Observers are removed before the monitors are stopped, so no Update recreates them. No
    // report line may have been written during the whole test.
    entries_.RemoveObserver(&machines);
    entries_.RemoveObserver(&events);
    machines.ForEach([](Tessel::Monitor::MachineMonitor& m) { m.stop(); });
    events.ForEach([](Tessel::Monitor::EventMonitor& m) { m.stop(); });
    EXPECT_TRUE(reports_.All().empty());
}

}  // namespace
