// The machine monitor against the fake machine: a real entry manager and real threads; the
// managers where the monitoring switch matters.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tessel/Monitor/MachineMonitor.h"
#include "Tessel/Monitor/MonitorManager.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "engine/report_lines.h"
#include "entry_test_support.h"
#include "fakemachine/machine.h"
#include "fakemachine/server.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using enginefakes::Count;
using enginefakes::WaitCount;
using Tessel::Monitor::EventMonitorManager;
using Tessel::Monitor::MachineMonitor;
using Tessel::Monitor::MachineMonitorManager;
using ID = Tessel::BasicID<long>;
using Names = std::pair<std::optional<std::u16string>, std::optional<std::u16string>>;  // machine, user
using namespace std::chrono_literals;

// Precondition: ASCII input. Each byte becomes one char16_t with the same value.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Converts the entry's optional text to std::optional so that two names can be compared as a Names
// pair; an empty OptionalText gives nullopt.
std::optional<std::u16string> Std(const OptionalText& text) {
    return text ? std::optional<std::u16string>(*text) : std::nullopt;
}

// Fixture with one fake machine holding two users and a real entry manager. The constructor sets
// the test limits and a 100 ms monitor interval, so retries come quickly.
class MachineMonitorTest : public ::testing::Test {
protected:
    MachineMonitorTest() {
        enginefakes::SetTestLimits();
        enginefakes::SetTestRecords();
        // These Limits members are static, so the port and interval set here apply to every
        // monitor the test creates.
        Tessel::Limits::PORT = 61000;
        Tessel::Limits::MACHINE_MONITOR_INTERVAL_MS = 100;
        machine_.AddUser({"alice", "Alice", "alice-pw"});
        machine_.AddUser({"bob", "Bob", "bob-pw"});
    }

    // Observers are removed first so the entry manager no longer calls them. The fixture's own
    // monitor is stopped while the entry manager it uses still exists.
    ~MachineMonitorTest() override {
        for (auto* observer : observers_)
            manager_.RemoveObserver(observer);
        if (monitor_) monitor_->stop();
    }

    // Adds an entry whose stored names are "Old machine" and "Old user", so a test can tell when
    // the monitor has written what the machine reports. A port of 0 means the fake machine's HTTP
    // port, and logMax goes into the entry's config. The password is the user name plus -pw, which
    // matches the users the fixture adds.
    ID AddEntry(const std::string& user, const std::u16string& host = u"127.0.0.1", bool monitoring = true,
                std::uint16_t port = 0, std::int32_t logMax = 25) {
        Config config = entrytest::ValidConfig();
        config.LogMax = logMax;
        const EntryProperty property(
            monitoring,
            MFP(std::u16string(u"Old machine"), host, port ? port : machine_.HttpPort(), boost::none, false),
            User(std::u16string(u"Old user"), Wide(user), Password(Wide(user + "-pw"))), config);
        EntryManager::Transaction transaction(manager_);
        const ID id = transaction.Append(property);
        transaction.Commit();
        return id;
    }

    void Observe(Observer* observer) {
        observers_.push_back(observer);
        manager_.AddObserver(observer);
    }

    void ChangeEntry(ID id, const std::function<void(EntryProperty&)>& change) {
        ASSERT_TRUE(ChangeEntryProperty(manager_, id, change));
    }

    // Reads both stored names under the entry manager's lock, so reading does not race with a
    // monitor's write.
    Names NamesOf(ID id) const {
        Tessel::ScopedLock lock(manager_);
        const EntryProperty& p = manager_.GetEntryDB().GetEntry(id).GetProperty();
        return {Std(p.GetMFP().GetName()), Std(p.GetUser().GetName())};
    }

    // Returns the subscription state and the fetch error, which the machine monitor must leave at
    // zero.
    std::pair<std::int32_t, std::int32_t> StateOf(ID id) const {
        Tessel::ScopedLock lock(manager_);
        const EntryProperty& p = manager_.GetEntryDB().GetEntry(id).GetProperty();
        return {p.GetSubscriptionState(), p.GetFetchError()};
    }

    enginefakes::ReportLines reports_;
    fakemachine::Machine machine_;
    EntryManager manager_;
    std::unique_ptr<MachineMonitor> monitor_;
    std::vector<Observer*> observers_;
};

// Each case uses a fresh entry and monitor, and the entry is removed afterwards, so one case's
// names cannot satisfy the next. Empty names must be stored as absent, and bytes that are not
// UTF-8 must be stored as replacement characters.
TEST_F(MachineMonitorTest, NamesAreStoredAsTheMachineReportsThem) {
    const struct {
        const char* name;
        std::string machineName, displayName;
        Names expected;
    } cases[] = {
        {"empty names are absent", "", "", {std::nullopt, std::nullopt}},
        {"ASCII", "Ombrel 3F", "Alice Liddell", {u"Ombrel 3F", u"Alice Liddell"}},
        {"Japanese",
         "\xE5\x8F\x97\xE4\xBB\x98\xE8\xA4\x87\xE5\x90\x88\xE6\xA9\x9F",  // 受付複合機
         "\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90",             // 山田 花子
         {u"受付複合機", u"山田 花子"}},
        {"bytes that are not UTF-8", "MFP \xFF", "\xC3 Bob", {u"MFP \uFFFD", u"\uFFFD Bob"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        machine_.SetMachineName(c.machineName);
        // Replaces alice's display name on the fake machine for this case.
        machine_.AddUser({"alice", c.displayName, "alice-pw"});
        const ID id = AddEntry("alice");
        MachineMonitor monitor(id, manager_);
        monitor.start();
        // WaitUntil polls until the names match and returns false if they never do within its
        // wait.
        EXPECT_TRUE(testkit::WaitUntil([&] { return NamesOf(id) == c.expected; }));
        monitor.stop();
        // The monitor writes only names, so the subscription state and fetch error stay as
        // AddEntry left them.
        EXPECT_EQ(StateOf(id), std::make_pair(0, 0)) << "no status word is the machine monitor's";
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id);
        transaction.Commit();
    }
    // No case may produce a report line, not even the one with bytes that are not UTF-8.
    EXPECT_TRUE(reports_.All().empty());
}

// Both managers are observers, so the monitors are created by the entry manager's notifications.
// After the display name changes on the machine, the stored name must follow. The event monitor
// must also subscribe again after the GETUSERINFO request that returned the new name.
TEST_F(MachineMonitorTest, ANewDisplayNameIsStoredAndSubscribedWith) {
    Tessel::Limits::MACHINE_MONITOR_INTERVAL_MS = 200;
    Tessel::MachineEvent::DetectedEventQueue queue(50);
    EventMonitorManager events(queue);
    MachineMonitorManager machines;
    const ID id = AddEntry("alice");
    Observe(&machines);
    Observe(&events);
    ASSERT_TRUE(testkit::WaitUntil([&] { return NamesOf(id).second == u"Alice"; }));
    ASSERT_TRUE(WaitCount(machine_, "FEED", 1));

    machine_.AddUser({"alice", "Alice Two", "alice-pw"});
    // Requests already made are counted so that only a later GETUSERINFO is taken as the one that
    // told the new name.
    const std::size_t asked = Count(machine_, "GETUSERINFO");
    EXPECT_TRUE(testkit::WaitUntil([&] { return NamesOf(id).second == u"Alice Two"; }));
    // A subscription after the first answer that told the new name.
    EXPECT_TRUE(testkit::WaitUntil([&] {
        const auto told = enginefakes::IndexOf(machine_, "GETUSERINFO", asked);
        const auto log = machine_.Log();
        // Until that request appears there is nothing to search after. Once it does, a
        // SUBSCRIBETOFEED must follow it in the log.
        if (!told) return false;
        for (std::size_t i = *told + 1; i < log.size(); ++i)
            if (log[i].route == "SUBSCRIBETOFEED") return true;
        return false;
    }));
    // Observers are detached before the monitors are stopped, so no new Update can restart them.
    // The vector is cleared so the fixture's destructor does not remove them again.
    for (auto* observer : observers_)
        manager_.RemoveObserver(observer);
    observers_.clear();
    machines.ForEach([](MachineMonitor& m) { m.stop(); });
    events.ForEach([](Tessel::Monitor::EventMonitor& m) { m.stop(); });
}

// Two kinds of failure run side by side: the scripted routes close without a reply, and the second
// entry points at a port that refuses connections. Neither failure may cause a commit or change
// names or state. The monitor must keep running and leave no exception to rethrow.
TEST_F(MachineMonitorTest, AnUnreachableMachineIsRetriedEveryIntervalWithoutAnyCommit) {
    fakemachine::Script cut;
    cut.closeWithoutReply = true;
    machine_.SetScript("GETMACHINESETTINGS", cut, 1000);
    machine_.SetScript("GETUSERINFO", cut, 1000);
    const ID id = AddEntry("alice");
    const ID refused = AddEntry("bob", u"localhost", true, fakemachine::RefusedPort());
    // The commit count is taken after both entries were added, so any later commit could only come
    // from a monitor's write.
    const std::uint64_t commits = manager_.GetCommitCount();
    MachineMonitor other(refused, manager_);
    other.start();
    monitor_ = std::make_unique<MachineMonitor>(id, manager_);
    monitor_->start();
    // Three requests on each route show that the monitor retried on its interval instead of giving
    // up after the first failure.
    ASSERT_TRUE(WaitCount(machine_, "GETMACHINESETTINGS", 3));
    ASSERT_TRUE(WaitCount(machine_, "GETUSERINFO", 3));
    // Gives the refused entry's monitor time to fail a few more times before it is stopped.
    std::this_thread::sleep_for(300ms);
    other.stop();
    EXPECT_EQ(manager_.GetCommitCount(), commits);
    EXPECT_EQ(NamesOf(id), Names(u"Old machine", u"Old user"));
    EXPECT_EQ(NamesOf(refused), Names(u"Old machine", u"Old user"));
    EXPECT_EQ(StateOf(id), std::make_pair(0, 0));
    EXPECT_TRUE(monitor_->is_running());
    EXPECT_NO_THROW(monitor_->rethrow());
    EXPECT_TRUE(reports_.All().empty());
}

// The switch decides only which entries get a monitor. An existing monitor keeps asking after its
// entry's switch is turned off, and the off entry gets a monitor once it is switched on.
TEST_F(MachineMonitorTest, RefreshesIgnoreTheSwitchButOnlyMonitoredEntriesGetAMonitor) {
    MachineMonitorManager machines;
    const ID on = AddEntry("alice", u"127.0.0.1", true);
    const ID off = AddEntry("bob", u"localhost", false);
    Observe(&machines);
    // Two requests for alice show that her monitor has run past its first round before the switch
    // changes.
    ASSERT_TRUE(WaitCount(machine_, "GETUSERINFO", 2, "alice"));
    ChangeEntry(on, [](EntryProperty& p) { p.SetMonitoring(false); });
    const std::size_t asked = Count(machine_, "GETUSERINFO", "alice");
    // Two more requests after switching off show that the monitor was kept.
    EXPECT_TRUE(WaitCount(machine_, "GETUSERINFO", asked + 2, "alice"));
    EXPECT_EQ(Count(machine_, "GETUSERINFO", "bob"), 0u);

    ChangeEntry(off, [](EntryProperty& p) { p.SetMonitoring(true); });
    EXPECT_TRUE(WaitCount(machine_, "GETUSERINFO", 1, "bob"));
    EXPECT_TRUE(testkit::WaitUntil([&] { return NamesOf(off) == Names(u"Ombrel Fake", u"Bob"); }));
    manager_.RemoveObserver(&machines);
    observers_.clear();
    machines.ForEach([](MachineMonitor& m) { m.stop(); });
}

// The settings reply is delayed, so the entry is removed while the first request is still waiting.
// The monitor must end without writing that reply into the removed entry and without sending any
// further request.
TEST_F(MachineMonitorTest, AnEntryRemovedDuringARequestGetsNoWriteAndNoFurtherRequest) {
    fakemachine::Script slow;
    slow.delay = 700ms;
    machine_.SetScript("GETMACHINESETTINGS", slow);
    MachineMonitorManager machines;
    const ID id = AddEntry("alice");
    Observe(&machines);
    ASSERT_TRUE(WaitCount(machine_, "GETMACHINESETTINGS", 1));
    {
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id);
        transaction.Commit();
    }
    // The manager destroys the monitor, which waits for the reply and then ends.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        std::size_t count = 0;
        machines.ForEach([&count](MachineMonitor&) { ++count; });
        return count == 0;
    }));
    // It is destroyed at the end of the Update that dropped it, which RemoveObserver waits for:
    // its thread has ended.
    manager_.RemoveObserver(&machines);
    observers_.clear();
    const auto log = machine_.Log();
    // Exactly one logged request shows that no retry and no user info request followed the
    // removal.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].route, "GETMACHINESETTINGS");
    EXPECT_TRUE(reports_.All().empty());
}

// A 3 s delay on the settings reply keeps the monitor's request in flight while OnEntryChanged is
// called. That call must return without waiting for the reply, so the old machine name is still
// stored when it returns, and the new one arrives later.
TEST_F(MachineMonitorTest, ACommitDuringARequestDoesNotWaitForIt) {
    fakemachine::Script slow;
    slow.delay = 3s;
    machine_.SetScript("GETMACHINESETTINGS", slow);
    const ID id = AddEntry("alice");
    monitor_ = std::make_unique<MachineMonitor>(id, manager_);
    monitor_->start();
    ASSERT_TRUE(WaitCount(machine_, "GETMACHINESETTINGS", 1));
    ChangeEntry(id, [](EntryProperty& p) {
        Config config = p.GetConfig();
        config.Notice = !config.Notice;
        p.SetConfig(config);
    });
    // Called by hand, as a manager does after a commit.
    monitor_->OnEntryChanged();
    // Returned while the reply is still delayed: its name is not stored yet.
    EXPECT_EQ(NamesOf(id).first, u"Old machine");
    EXPECT_TRUE(testkit::WaitUntil([&] { return NamesOf(id).first == u"Ombrel Fake"; }));
}

// The entry is added with logMax 40. After EVENT_LOG_MAX_LIMIT drops to 20 it no longer validates,
// so the monitor keeps polling while its writes fail. The stored name stays, the monitor keeps
// running with nothing to rethrow, and one InvalidEntry report is expected for each kind of
// update.
TEST_F(MachineMonitorTest, AnEntryThatNoLongerValidatesKeepsBeingAskedWithoutItsWrites) {
    const ID id = AddEntry("alice", u"127.0.0.1", true, 0, 40);
    monitor_ = std::make_unique<MachineMonitor>(id, manager_);
    monitor_->start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return NamesOf(id) == Names(u"Ombrel Fake", u"Alice"); }));
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 20;
    // A new machine name gives the monitor something to write, so the write is attempted and
    // fails.
    machine_.SetMachineName("Renamed");
    const std::size_t asked = Count(machine_, "GETUSERINFO");
    ASSERT_TRUE(WaitCount(machine_, "GETUSERINFO", asked + 3));
    EXPECT_EQ(NamesOf(id).first, u"Ombrel Fake");
    EXPECT_TRUE(monitor_->is_running());
    EXPECT_NO_THROW(monitor_->rethrow());
    // Report lines name the entry as "(entry N)", built here from the ID's value.
    const std::string entry = "(entry " + std::to_string(id.Value()) + ")";
    for (const char* kind : {"UpdateMachineName", "UpdateUserName"})
        EXPECT_EQ(reports_.With({"machine monitor", kind, entry, "InvalidEntry"}).size(), 1u) << kind;
}

}  // namespace
