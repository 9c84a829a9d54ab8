/*
 * Tests for EntryManager: transactions that snapshot the database and roll back unless committed,
 * the limit and duplicate checks made inside a transaction, the ChangeEntry helpers, nesting, and
 * the per-thread recursive model lock. They also cover the notifier thread that calls observers
 * after commits, coalescing, waiting for removal and shutdown, and the polling done by
 * WaitForSubscriptionResult. Observers report back through Counter and Latch, because their calls
 * arrive on the notifier's thread rather than the test's. Entries are changed by building a
 * modified copy and passing it to a transaction's SetEntry.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/thread.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "entry_test_support.h"

namespace {

using namespace Tessel::MonitoredEntry;
using entrytest::Counter;
using entrytest::Latch;
using entrytest::Property;
using ID = Tessel::BasicID<long>;
using namespace std::chrono_literals;

// Short: only ever waited out when the code under test is right.
constexpr auto kNothingHappens = 200ms;

// Takes the manager's lock for the search, because the notifier or another thread may be running
// at the same time.
std::vector<std::int32_t> IDs(const EntryManager& manager) {
    std::vector<std::int32_t> ids;
    Tessel::ScopedLock lock(manager);
    const auto all = manager.SearchAll();
    for (const Entry& entry : *all)
        ids.push_back(entry.GetID().Value());
    return ids;
}

// Changes only a copy; the stored entry is untouched until the copy goes through a transaction's
// SetEntry.
EntryPtr WithMonitoring(const EntryManager& manager, ID id, bool monitoring) {
    EntryPtr copy = manager.GetEntryDB().CopyEntry(id);
    EntryProperty property = copy->GetProperty();
    property.SetMonitoring(monitoring);
    copy->SetProperty(property);
    return copy;
}

// Same pattern as WithMonitoring, but it replaces the host inside the entry's MFP.
EntryPtr WithHost(const EntryManager& manager, ID id, const std::u16string& host) {
    EntryPtr copy = manager.GetEntryDB().CopyEntry(id);
    EntryProperty property = copy->GetProperty();
    MFP mfp = property.GetMFP();
    mfp.SetHost(host);
    property.SetMFP(mfp);
    copy->SetProperty(property);
    return copy;
}

// A transaction with no changes still counts as a commit, and observers are called for it.
void Commit(EntryManager& manager) {
    EntryManager::Transaction transaction(manager);
    transaction.Commit();
}

class Transactions : public ::testing::Test {
protected:
    void SetUp() override { entrytest::SetLimits(); }

    // Commits at once, so each test builds on committed entries that a later rollback cannot
    // remove.
    ID Add(const std::u16string& host, bool monitoring = true) {
        EntryManager::Transaction transaction(manager_);
        const ID id = transaction.Append(Property(host, monitoring));
        transaction.Commit();
        return id;
    }

    EntryManager manager_;
};

// Leaving the scope without Commit rolls the transaction back: the entry disappears and the next
// identifier returns to 0. The second block shows that rollback also undoes a removal made
// directly on the EntryDB, and that it restores the original stored object itself rather than an
// equal copy.
TEST_F(Transactions, RollbackRestoresTheStart) {
    {
        EntryManager::Transaction transaction(manager_);
        EXPECT_EQ(transaction.Append(Property(u"a")), ID(0));
    }
    EXPECT_TRUE(IDs(manager_).empty());
    EXPECT_EQ(manager_.GetEntryDB().GetNextID(), ID(0));
    EXPECT_EQ(Add(u"a"), ID(0));  // handed out again
    EXPECT_EQ(Add(u"b"), ID(1));

    const Entry* original = &manager_.GetEntryDB().GetEntry(ID(0));
    {
        EntryManager::Transaction transaction(manager_);
        EXPECT_TRUE(manager_.GetEntryDB().Remove(ID(1)));
        transaction.SetEntry(WithHost(manager_, ID(0), u"changed"));
        EXPECT_NE(&manager_.GetEntryDB().GetEntry(ID(0)), original);
    }
    EXPECT_EQ(IDs(manager_), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(&manager_.GetEntryDB().GetEntry(ID(0)), original);
    EXPECT_EQ(original->GetProperty().GetMFP().GetHost(), u"a");
}

// With a limit of 1 and one entry already stored, even the duplicate host "a" fails with
// OverLimitEntryCount, so the limit is checked before the duplicate rule. A limit of 0 refuses the
// first entry of an empty manager.
TEST_F(Transactions, TheLimitIsTestedBeforeTheDuplicateRule) {
    Tessel::Limits::ENTRY_MAX = 1;
    Add(u"a");
    {
        EntryManager::Transaction transaction(manager_);
        EXPECT_THROW(transaction.Append(Property(u"a")), OverLimitEntryCount);
        EXPECT_THROW(transaction.Append(Property(u"b")), OverLimitEntryCount);
    }
    Tessel::Limits::ENTRY_MAX = 0;
    EntryManager empty;
    EntryManager::Transaction transaction(empty);
    EXPECT_THROW(transaction.Append(Property(u"a")), OverLimitEntryCount);
}

// The unmonitored "h" still blocks a new monitored "h". "H" differs in letter case, so it is
// accepted and gets identifier 1.
TEST_F(Transactions, NewEntriesMayNotShareAHostEvenWithAnUnmonitoredOne) {
    Add(u"h", false);
    EntryManager::Transaction transaction(manager_);
    EXPECT_THROW(transaction.Append(Property(u"h", true)), DuplicateEntry);
    EXPECT_EQ(transaction.Append(Property(u"H", true)), ID(1));
}

// Once b shares host h, turning b's monitoring on conflicts while a is monitored. Inside one
// transaction, switching a off first lets b be switched on, so each check sees the transaction's
// earlier changes. The opposite order would throw DuplicateEntry.
TEST_F(Transactions, SwitchingMonitoringBetweenTwoEntriesOfOneHost) {
    const ID a = Add(u"h", true);
    const ID b = Add(u"x", false);
    {
        EntryManager::Transaction transaction(manager_);
        transaction.SetEntry(WithHost(manager_, b, u"h"));  // unmonitored: no conflict
        transaction.Commit();
    }
    {
        EntryManager::Transaction transaction(manager_);
        EXPECT_THROW(transaction.SetEntry(WithMonitoring(manager_, b, true)), DuplicateEntry);
    }
    {
        EntryManager::Transaction transaction(manager_);
        transaction.SetEntry(WithMonitoring(manager_, a, false));
        transaction.SetEntry(WithMonitoring(manager_, b, true));
        transaction.Commit();
    }
    EXPECT_FALSE(manager_.GetEntryDB().GetEntry(a).GetProperty().GetMonitoring());
    EXPECT_TRUE(manager_.GetEntryDB().GetEntry(b).GetProperty().GetMonitoring());
}

// Each call below throws but leaves the transaction usable, and Commit keeps only the first
// append. The next identifier ends at 2, so the failed appends consumed no identifier.
TEST_F(Transactions, AFailedCallLeavesTheTransactionOpen) {
    const ID a = Add(u"a");
    {
        EntryManager::Transaction transaction(manager_);
        EXPECT_EQ(transaction.Append(Property(u"b")), ID(1));
        EXPECT_THROW(transaction.Append(Property(u"b")), DuplicateEntry);
        EXPECT_THROW(transaction.Append(Property(u"")), InvalidEntry);
        EXPECT_THROW(transaction.SetEntry(std::make_shared<Entry>(ID(9), Property(u"z"))), MissingEntry);
        EXPECT_THROW(transaction.SetEntry(WithHost(manager_, a, u"")), InvalidEntry);
        EXPECT_THROW(transaction.SetEntry(nullptr), InvalidEntry);
        // A check that throws passes through unchanged.
        Tessel::Limits::REGULAR_CHECK_INTERVAL_MS_MIN = 5000000;
        EXPECT_THROW(transaction.Append(Property(u"c")), std::runtime_error);
        Tessel::Limits::REGULAR_CHECK_INTERVAL_MS_MIN = 60000;
        EXPECT_EQ(IDs(manager_), (std::vector<std::int32_t>{0, 1}));
        transaction.Commit();
    }
    EXPECT_EQ(IDs(manager_), (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(manager_.GetEntryDB().GetNextID(), ID(2));
}

// For a missing identifier, ChangeEntryProperty returns false without calling the function. An
// invalid result makes ChangeEntry throw. Neither case adds a commit, while a successful change
// adds exactly one.
TEST_F(Transactions, ChangeEntryCommitsTheChangedCopyOrNothing) {
    const ID a = Add(u"a");
    const std::uint64_t commits = manager_.GetCommitCount();
    EXPECT_FALSE(
        ChangeEntryProperty(manager_, ID(9), [](EntryProperty&) { ADD_FAILURE() << "no entry to change"; }));
    EXPECT_THROW(ChangeEntry(manager_, a, [](Entry& entry) { entry.SetProperty(Property(u"")); }),
                 InvalidEntry);
    EXPECT_EQ(manager_.GetCommitCount(), commits);
    EXPECT_EQ(manager_.GetEntryDB().GetEntry(a).GetProperty().GetMFP().GetHost(), u"a");

    EXPECT_TRUE(
        ChangeEntryProperty(manager_, a, [](EntryProperty& property) { property.SetMonitoring(false); }));
    EXPECT_EQ(manager_.GetCommitCount(), commits + 1);
    EXPECT_FALSE(manager_.GetEntryDB().GetEntry(a).GetProperty().GetMonitoring());
}

// In both rounds only entry 0 survives and the next identifier is back to 1. The outer rollback
// discards the inner transaction's entry even when the inner one committed.
TEST_F(Transactions, ANestedTransactionKeepsTheOuterSnapshot) {
    Add(u"a");
    for (const bool innerCommits : {false, true}) {
        {
            EntryManager::Transaction outer(manager_);
            outer.Append(Property(u"b"));
            {
                EntryManager::Transaction inner(manager_);
                inner.Append(Property(u"c"));
                if (innerCommits) inner.Commit();
            }
        }
        EXPECT_EQ(IDs(manager_), (std::vector<std::int32_t>{0})) << innerCommits;
        EXPECT_EQ(manager_.GetEntryDB().GetNextID(), ID(1)) << innerCommits;
    }
}

// The owning thread locks twice, so one Unlock still leaves the lock held and the other thread
// stays blocked. Only the second Unlock lets it in, which join then confirms.
TEST_F(Transactions, TheModelLockIsRecursivePerThread) {
    manager_.Lock();
    manager_.Lock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        manager_.Lock();
        taken = true;
        manager_.Unlock();
    });
    manager_.Unlock();
    std::this_thread::sleep_for(kNothingHappens);
    EXPECT_FALSE(taken);
    manager_.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}

// Counts its calls and remembers the threads it ran on.
class CountingObserver : public Observer {
public:
    // The thread is recorded before the count is raised, so it is already stored once a WaitFor on
    // calls returns.
    void Update(const EntryManager&) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads_.push_back(std::this_thread::get_id());
        }
        calls.Raise();
    }
    std::vector<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    Counter calls;

private:
    mutable std::mutex mutex_;
    std::vector<std::thread::id> threads_;
};

class Notifier : public ::testing::Test {
protected:
    void SetUp() override { entrytest::SetLimits(); }

    // Adds and removes an observer of its own: the notifier answers in order, so once its first
    // call has come, every call requested before it has come too. That call reaches the other
    // observers as well.
    bool Drain() {
        CountingObserver marker;
        manager_.AddObserver(&marker);
        // Returns false if the marker's first call does not arrive within WaitFor's wait, which
        // the tests treat as a failure.
        const bool called = marker.calls.WaitFor(1);
        manager_.RemoveObserver(&marker);
        return called;
    }

    EntryManager manager_;
};

// A new observer is called once on a thread other than the test's. Adding the same observer again
// returns false and brings no extra call. Each commit brings one more call, and removal returns
// true only the first time.
TEST_F(Notifier, AddingAnObserverCallsItOnceOnTheNotifierThread) {
    CountingObserver observer;
    EXPECT_TRUE(manager_.AddObserver(&observer));
    ASSERT_TRUE(observer.calls.WaitFor(1));
    EXPECT_NE(observer.Threads().at(0), std::this_thread::get_id());

    EXPECT_FALSE(manager_.AddObserver(&observer));
    std::this_thread::sleep_for(kNothingHappens);
    EXPECT_EQ(observer.calls.Value(), 1);

    Commit(manager_);
    ASSERT_TRUE(observer.calls.WaitFor(2));
    EXPECT_TRUE(manager_.RemoveObserver(&observer));
    EXPECT_FALSE(manager_.RemoveObserver(&observer));
}

// Blocks in its first call until released, and records how many commits each call has seen.
class BlockingObserver : public Observer {
public:
    explicit BlockingObserver(const std::atomic<int>& commits) : commits_(commits) {}

    // The commit count is recorded before blocking, so each call shows how many commits it saw.
    // Only the first call opens `entered` and then waits for `release`.
    void Update(const EntryManager&) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back(commits_.load());
        }
        calls.Raise();
        if (calls.Value() == 1) {
            entered.Open();
            release.Wait();
        }
    }
    std::vector<int> Seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

    Counter calls;
    Latch entered;
    Latch release;

private:
    const std::atomic<int>& commits_;
    mutable std::mutex mutex_;
    std::vector<int> seen_;
};

// The first call saw 0 commits and blocks the notifier while ten commits happen. After release,
// those commits collapse into at most two more calls, the last of which saw all 10.
TEST_F(Notifier, CommitsWhileAnObserverIsBusyCoalesce) {
    std::atomic<int> commits{0};
    BlockingObserver observer(commits);
    manager_.AddObserver(&observer);
    ASSERT_TRUE(observer.entered.Wait());

    // They return although the observer blocks the notifier.
    for (int i = 0; i < 10; ++i) {
        ++commits;
        Commit(manager_);
    }
    observer.release.Open();

    // A call that has seen the last commit comes, and no call follows it.
    ASSERT_TRUE(observer.calls.WaitFor(2));
    ASSERT_TRUE(Drain());
    manager_.RemoveObserver(&observer);
    std::vector<int> seen = observer.Seen();
    ASSERT_FALSE(seen.empty());
    seen.pop_back();  // the drain's own call
    ASSERT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 3u);
    EXPECT_EQ(seen.back(), 10);
}

// RemoveObserver blocks while the observer's Update is still running and returns true once it
// finishes. Afterwards a commit reaches the new observer but not the removed one, which stays at
// one call.
TEST_F(Notifier, RemoveObserverWaitsForARunningUpdate) {
    std::atomic<int> commits{0};
    BlockingObserver observer(commits);
    manager_.AddObserver(&observer);
    ASSERT_TRUE(observer.entered.Wait());

    auto removal = std::async(std::launch::async, [&] { return manager_.RemoveObserver(&observer); });
    EXPECT_EQ(removal.wait_for(kNothingHappens), std::future_status::timeout);
    observer.release.Open();
    EXPECT_TRUE(removal.get());

    // A later observer is called; the removed one is not.
    CountingObserver later;
    manager_.AddObserver(&later);
    Commit(manager_);
    ASSERT_TRUE(later.calls.WaitFor(1));
    EXPECT_EQ(observer.calls.Value(), 1);
    manager_.RemoveObserver(&later);
}

// Blocks until the notifier is asked to stop.
class StopWaitingObserver : public Observer {
public:
    // Checks for a boost thread interruption every 10 ms, for up to 1000 rounds (about 10 s). It
    // therefore returns soon after the notifier's thread is asked to stop, and otherwise only
    // after about 10 s.
    void Update(const EntryManager&) override {
        calls.Raise();
        entered.Open();
        for (int i = 0; i < 1000 && !boost::this_thread::interruption_requested(); ++i)
            std::this_thread::sleep_for(10ms);
    }
    Counter calls;
    Latch entered;
};

// The commit is queued while the first call is still running. Destroying the manager ends that
// call and drops the queued request, so the count stays at 1.
TEST(NotifierShutdown, DestroyingTheManagerDropsAQueuedRequest) {
    StopWaitingObserver observer;
    {
        EntryManager manager;
        manager.AddObserver(&observer);
        ASSERT_TRUE(observer.entered.Wait());
        Commit(manager);  // queued behind the running call
        // Observers are removed before their manager ends; this one is left on purpose.
    }
    EXPECT_EQ(observer.calls.Value(), 1);
}

class ThrowingObserver : public Observer {
public:
    // Throws on every call, so the report test can check that repeated failures are reported only
    // once.
    void Update(const EntryManager&) override {
        calls.Raise();
        throw std::runtime_error("observer failure");
    }
    Counter calls;
};

// The throwing observer is called on add and on each of the three commits, at least 4 times in
// all. The counting observer still receives every call, and the sink receives one line that names
// the exception type but not its message.
TEST_F(Notifier, AThrowingObserverStopsNeitherTheOthersNorLaterCommits) {
    std::mutex linesLock;
    std::vector<std::string> lines;
    Tessel::SetReportSink([&](const std::string& line) {
        std::lock_guard guard(linesLock);
        lines.push_back(line);
    });
    ThrowingObserver throwing;
    CountingObserver counting;
    manager_.AddObserver(&throwing);
    manager_.AddObserver(&counting);
    ASSERT_TRUE(counting.calls.WaitFor(1));
    for (int round = 1; round <= 3; ++round) {
        const int before = counting.calls.Value();
        Commit(manager_);
        ASSERT_TRUE(counting.calls.WaitFor(before + 1)) << round;
    }
    EXPECT_GE(throwing.calls.Value(), 4);
    manager_.RemoveObserver(&throwing);
    manager_.RemoveObserver(&counting);
    Tessel::SetReportSink(nullptr);
    // Reported once with its type, then quiet while it keeps failing.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("std::runtime_error"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("observer failure"), std::string::npos) << lines[0];
}

class SubscriptionWait : public ::testing::Test {
protected:
    void SetUp() override {
        entrytest::SetLimits();
        EntryManager::Transaction transaction(manager_);
        id_ = transaction.Append(Property(u"a"));
        transaction.Commit();
    }

    // Counts the pauses and runs `during` at the given one.
    Pause Counting(int at = 0, std::function<void()> during = {}) {
        return [this, at, during](std::chrono::milliseconds pause) {
            EXPECT_EQ(pause, 200ms);
            if (++pauses_ == at && during) during();
            return true;
        };
    }

    // Runs a change on another thread and waits for it: the wait holds no lock while it pauses.
    void OnOtherThread(std::function<void(EntryManager::Transaction&)> change) {
        std::thread other([&] {
            EntryManager::Transaction transaction(manager_);
            change(transaction);
            transaction.Commit();
        });
        other.join();
    }

    EntryManager manager_;
    ID id_;
    int pauses_ = 0;
};

TEST_F(SubscriptionWait, BoundedByTheSubscriptionWait) {
    // The number of pauses is the wait divided by 200 ms, plus one. For example, 180000 gives 900
    // + 1 = 901, while 199 gives 0 + 1 = 1.
    const std::vector<std::pair<std::int32_t, int>> rows = {{0, 1}, {199, 1}, {200, 2}, {180000, 901}};
    for (const auto& [wait, reads] : rows) {
        Tessel::Limits::SUBSCRIPTION_WAIT_MS = wait;
        pauses_ = 0;
        WaitForSubscriptionResult(manager_, id_, Counting());
        EXPECT_EQ(pauses_, reads) << wait;
    }
}

// A pause that returns false ends the wait at once: here the third pause returns false.
TEST_F(SubscriptionWait, APauseThatSaysNoEndsIt) {
    Tessel::Limits::SUBSCRIPTION_WAIT_MS = 180000;
    WaitForSubscriptionResult(manager_, id_, [this](std::chrono::milliseconds) { return ++pauses_ < 3; });
    EXPECT_EQ(pauses_, 3);
}

// At the third pause another thread sets the state to kSubscribed, and the wait ends without a
// fourth pause, so the state is read after each pause.
TEST_F(SubscriptionWait, EndsWhenAnotherThreadSetsTheState) {
    Tessel::Limits::SUBSCRIPTION_WAIT_MS = 180000;
    WaitForSubscriptionResult(manager_, id_, Counting(3, [&] {
                                  OnOtherThread([&](EntryManager::Transaction& transaction) {
                                      EntryPtr copy = manager_.GetEntryDB().CopyEntry(id_);
                                      EntryProperty property = copy->GetProperty();
                                      property.SetSubscriptionState(EntryProperty::kSubscribed);
                                      copy->SetProperty(property);
                                      transaction.SetEntry(copy);
                                  });
                              }));
    EXPECT_EQ(pauses_, 3);
}

// The entry is removed during the second pause, and the next read throws MissingEntry. Another
// thread then locks and unlocks the manager within 10 s, showing the throw left the lock released.
TEST_F(SubscriptionWait, ARemovedEntryThrowsWithTheLockReleased) {
    Tessel::Limits::SUBSCRIPTION_WAIT_MS = 180000;
    EXPECT_THROW(WaitForSubscriptionResult(manager_, id_,
                                           Counting(2,
                                                    [&] {
                                                        OnOtherThread([&](EntryManager::Transaction&) {
                                                            manager_.GetEntryDB().Remove(id_);
                                                        });
                                                    })),
                 MissingEntry);
    EXPECT_EQ(pauses_, 2);
    auto other = std::async(std::launch::async, [&] {
        manager_.Lock();
        manager_.Unlock();
    });
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

}  // namespace
