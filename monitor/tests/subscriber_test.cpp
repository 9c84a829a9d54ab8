// The subscriber against the fake machine: a real entry manager, real threads, and a test thread in
// the event monitor's place. The device-call seam stands in only for what the fake cannot produce.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/thread/thread.hpp>

#include "entry_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Monitor/Subscriber.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/OBConfig.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using Tessel::Monitor::Subscriber;
using ID = Tessel::BasicID<long>;
using URL = boost::optional<std::u16string>;
using State = std::pair<std::int32_t, std::int32_t>;  // SubscriptionState, FetchError
using namespace std::chrono_literals;

// Short: only ever waited out when the code under test is right.
constexpr auto kNothingHappens = 200ms;
// One hour in milliseconds. SetUp uses it for both subscribe intervals, so no renewal or retry
// happens during a test unless that test lowers them first.
constexpr std::int32_t kNever = 3600000;  // an interval no test waits out
// SetUp writes this into Limits::PORT, and the first test expects it back from the machine's log
// as the LISTENPORT parameter.
constexpr std::int32_t kListenPort = 61000;

// Copies each byte into one char16_t, which widens correctly only for ASCII. It is used to compare
// the fake machine's feed path with the UTF-16 address the subscriber publishes.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Returns the value of the first parameter with that name in the logged request, or nullopt when
// the request carried none.
std::optional<std::string> Param(const fakemachine::LogEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry.params)
        if (key == name) return value;
    return std::nullopt;
}

// A script that sets only the result text and leaves every other field at its default. The tests
// pass FAIL_ results through it to have the machine refuse a request.
fakemachine::Script Answer(const std::string& result) {
    fakemachine::Script script;
    script.result = result;
    return script;
}

// A script that sets only the HTTP status line, so the reply fails at the HTTP level instead of in
// the result text.
fakemachine::Script Status(const std::string& line) {
    fakemachine::Script script;
    script.statusLine = line;
    return script;
}

// A port on which nothing listens: taken from the system, then let go.
std::uint16_t ClosedPort() {
    // Binding to port 0 lets the system pick a free port. The acceptor closes when the function
    // returns, so connections to that port are refused until something else binds it.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// The event monitor's side: takes the feed lock and waits for the address on a thread of its own.
class Fetch {
public:
    // Members are initialised in declaration order and thread_ is declared last, so result_ and
    // future_ already exist when the thread starts. The lock's constructor may block until the
    // subscriber has an address or knows it has none. GetURL's value, even an empty one, goes into
    // the promise. The interruption is caught so the destructor can end a thread that is still
    // blocked.
    explicit Fetch(const Subscriber& subscriber)
        : thread_([this, &subscriber] {
              try {
                  Subscriber::ScopedRSSFeedURLLock lock(subscriber);
                  result_.set_value(lock.GetURL());
              } catch (const boost::thread_interrupted&) {
              }
          }) {}
    // The interrupt wakes a wait at a Boost interruption point. The join keeps the thread from
    // outliving the promise and the subscriber it captured by reference.
    ~Fetch() {
        thread_.interrupt();
        thread_.join();
    }

    // None when it is still waiting after the bound.
    std::optional<URL> Result(std::chrono::milliseconds bound = 10s) {
        // The outer optional is empty while the fetch is still waiting. The inner URL is empty
        // when the subscriber answered with no address. get can be called only once per future, so
        // each Fetch is read once.
        if (future_.wait_for(bound) != std::future_status::ready) return std::nullopt;
        return future_.get();
    }

private:
    std::promise<URL> result_;
    // Taken from result_ before thread_ is constructed, so the thread's set_value always has a
    // future behind it.
    std::future<URL> future_ = result_.get_future();
    boost::thread thread_;
};

// What the event monitor does on the notifier thread: passes each change on. Also keeps every
// state of the entry that it saw.
class Forwarder : public Observer {
public:
    // Keeps the subscriber by reference. Build creates it after the subscriber, and TearDown
    // removes it from the manager while the subscriber still exists.
    Forwarder(ID id, Subscriber& subscriber) : id_(id), subscriber_(subscriber) {}

    // The inner scope releases the manager's lock before OnEntryChanged is called, so the
    // subscriber is never entered with the manager locked. When the entry has been removed,
    // nothing is recorded but the change is still passed on.
    void Update(const EntryManager& manager) override {
        {
            Tessel::ScopedLock lock(manager);
            if (manager.GetEntryDB().Exists(id_)) {
                const EntryProperty& p = manager.GetEntryDB().GetEntry(id_).GetProperty();
                // mutex_ guards seen_ against Seen, which runs on the test thread while updates
                // arrive on the notifier thread.
                std::lock_guard<std::mutex> guard(mutex_);
                seen_.emplace_back(p.GetSubscriptionState(), p.GetFetchError());
            }
        }
        subscriber_.OnEntryChanged();
    }

    // Returns a copy, so callers can search it without holding the mutex while new states keep
    // arriving.
    std::vector<State> Seen() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }

private:
    const ID id_;
    Subscriber& subscriber_;
    mutable std::mutex mutex_;
    std::vector<State> seen_;
};

class SubscriberTest : public ::testing::Test {
protected:
    // The user and password given to the machine match those Build writes into the entry. The
    // report sink appends under reportLock_ because reports can come from the subscriber's own
    // thread.
    void SetUp() override {
        entrytest::SetLimits();
        Tessel::Limits::PORT = kListenPort;
        Tessel::Limits::SUBSCRIBE_INTERVAL_MS = kNever;
        Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = kNever;
        Tessel::OB::Config records;
        // The same record is set for Subscribe and Unsubscribe. One test later replaces the
        // Subscribe record with one that differs only in its last field.
        records.Set(Tessel::OB::RequestKind::Subscribe, {2000, 0, 2000, 2000});
        records.Set(Tessel::OB::RequestKind::Unsubscribe, {2000, 0, 2000, 2000});
        records.SetCurrent();
        machine_.AddUser({"alice", "Alice", "s3cret"});
        Tessel::SetReportSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(reportLock_);
            reports_.push_back(line);
        });
    }

    // The subscriber is stopped before the observer is removed, because stop still writes states
    // and the forwarder passes their notifications on to it. Clearing the sink afterwards means no
    // later report calls into a destroyed fixture.
    void TearDown() override {
        if (subscriber_) {
            subscriber_->stop();
            manager_.RemoveObserver(forwarder_.get());
        }
        Tessel::SetReportSink({});
    }

    // The entry for alice at the machine's port (or another), and its subscriber, not started.
    void Build(std::uint16_t port = 0, Subscriber::DeviceCalls calls = {}, std::int32_t logMax = 25) {
        // A port of 0 means the fake machine's HTTP port, and one test passes ClosedPort to get
        // refused connections. logMax lets one test build an entry with LogMax 40 that a lower
        // EVENT_LOG_MAX_LIMIT later makes invalid.
        EntryProperty property(true, MFP(boost::none, u"127.0.0.1", port ? port : machine_.HttpPort(),
                                         boost::none, false),
                               User(boost::none, u"alice", Password(u"s3cret")), entrytest::ValidConfig());
        Config config = property.GetConfig();
        config.LogMax = logMax;
        property.SetConfig(config);
        {
            // The entry is appended in a committed transaction, which gives the id that the
            // subscriber, forwarder and CurrentState all use.
            EntryManager::Transaction transaction(manager_);
            id_ = transaction.Append(property);
            transaction.Commit();
        }
        // The subscriber is made before the forwarder because the forwarder holds a reference to
        // it. Neither is started here.
        subscriber_ = std::make_unique<Subscriber>(id_, manager_, std::move(calls));
        forwarder_ = std::make_unique<Forwarder>(id_, *subscriber_);
        manager_.AddObserver(forwarder_.get());
    }

    // Reads under the manager's lock. It assumes the entry exists, so the removal test never calls
    // it after removing the entry.
    State CurrentState() const {
        Tessel::ScopedLock lock(manager_);
        const EntryProperty& p = manager_.GetEntryDB().GetEntry(id_).GetProperty();
        return {p.GetSubscriptionState(), p.GetFetchError()};
    }

    // Polls through testkit::WaitUntil and is true once the pair matches exactly.
    bool WaitState(State state) const {
        return testkit::WaitUntil([&] { return CurrentState() == state; });
    }

    // Changes the entry in one committed transaction.
    void ChangeEntry(const std::function<void(EntryProperty&)>& change) {
        ASSERT_TRUE(ChangeEntryProperty(manager_, id_, change));
    }

    // Command names in the order the machine logged them.
    std::vector<std::string> Commands() const {
        std::vector<std::string> commands;
        for (const auto& entry : machine_.Log())
            commands.push_back(entry.command);
        return commands;
    }

    // Counts exact name matches. Each comparison adds 0 or 1.
    std::size_t Count(const std::string& command) const {
        std::size_t count = 0;
        for (const auto& entry : machine_.Log())
            count += entry.command == command;
        return count;
    }

    // Uses at-least because renewals can add requests between two polls.
    bool WaitCount(const std::string& command, std::size_t count) const {
        return testkit::WaitUntil([&] { return Count(command) >= count; });
    }

    // Empty when the machine holds no subscription for the test user. The tests compare it with
    // the address the subscriber published.
    std::u16string FeedPath() const {
        const auto subscription = machine_.Subscription("alice");
        return subscription ? Wide(subscription->second) : std::u16string();
    }

    std::vector<std::string> Reports() const {
        std::lock_guard<std::mutex> lock(reportLock_);
        return reports_;
    }

    fakemachine::Machine machine_;
    EntryManager manager_;
    ID id_;
    std::unique_ptr<Subscriber> subscriber_;
    std::unique_ptr<Forwarder> forwarder_;

private:
    mutable std::mutex reportLock_;
    std::vector<std::string> reports_;
};

// The Fetch is created before start, so it waits for the first address. Stop must send exactly one
// UNSUBSCRIBETOFEED, write the pair (2, 0) and leave the machine with no subscription.
TEST_F(SubscriberTest, TheFirstSubscriptionPublishesTheFeedAddress) {
    Build();
    Fetch fetch(*subscriber_);
    subscriber_->start();
    const auto url = fetch.Result();
    ASSERT_TRUE(url);
    ASSERT_TRUE(*url);
    EXPECT_EQ(**url, FeedPath());
    EXPECT_TRUE(WaitState({1, 0}));

    const auto log = machine_.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, "SUBSCRIBETOFEED");
    EXPECT_EQ(Param(log[0], "USERNAME"), "alice");
    EXPECT_EQ(log[0].password, "s3cret");
    EXPECT_EQ(Param(log[0], "LISTENPORT"), std::to_string(kListenPort));

    subscriber_->stop();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"}));
    EXPECT_EQ(CurrentState(), State(2, 0));
    EXPECT_FALSE(machine_.Subscription("alice"));
    // After the end a fetch finds no address, at once.
    const auto after = Fetch(*subscriber_).Result();
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
    EXPECT_TRUE(Reports().empty());
}

// Each case scripts the next two SUBSCRIBETOFEED requests, so two failures are followed by a
// normal answer, making three requests. The retry interval is 20 ms. The Fetch is made after start
// but still waits, since no subscription has succeeded yet in that round. The final check expects
// one report per case, so retries within a streak add none.
TEST_F(SubscriberTest, AFailedFirstSubscriptionKeepsTheFetchWaitingUntilARetrySucceeds) {
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 20;
    fakemachine::Script timeOut;
    timeOut.delay = 1500ms;
    fakemachine::Script cut;
    cut.closeWithoutReply = true;
    fakemachine::Script badPath;
    badPath.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESPONSE><RESULT>SUCCESS</RESULT>"
        "<FEEDRSS>feed/../../secret</FEEDRSS></RESPONSE>";
    // Each entry is a trace name for SCOPED_TRACE plus the script the machine answers with twice.
    const struct {
        const char* name;
        fakemachine::Script script;
    } failures[] = {
        {"FAIL_MACHINE_BUSY", Answer("FAIL_MACHINE_BUSY")},
        {"FAIL_OB_NETWORK_MODE", Answer("FAIL_OB_NETWORK_MODE")},
        {"FAIL_AUTHENTICATE", Answer("FAIL_AUTHENTICATE")},
        {"FAIL_NO_FEED_REGISTERED", Answer("FAIL_NO_FEED_REGISTERED")},
        {"FAIL_LISTENPORT_UNREACHABLE", Answer("FAIL_LISTENPORT_UNREACHABLE")},
        {"FAIL_NO_SUCH_ENTRY", Answer("FAIL_NO_SUCH_ENTRY")},
        {"FAIL_NO_SUCH_USER", Answer("FAIL_NO_SUCH_USER")},
        {"an unknown FAIL_ text", Answer("FAIL_SOMETHING_NEW")},
        {"a feed address the client refuses", badPath},
        {"a server error", Status("HTTP/1.0 500 Internal Server Error")},
        {"a connection closed without a reply", cut},
        {"a time-out", timeOut},
    };
    Build();
    // Replaces the Subscribe record from SetUp, changing only its last field, for every case in
    // the loop.
    Tessel::OB::Config records;
    records.Set(Tessel::OB::RequestKind::Subscribe, {2000, 0, 2000, 300});
    records.Set(Tessel::OB::RequestKind::Unsubscribe, {2000, 0, 2000, 2000});
    records.SetCurrent();
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        // Cleared each round, so the count of three covers only this case's requests.
        machine_.ClearLog();
        machine_.SetScript("SUBSCRIBETOFEED", failure.script, 2);
        // After the start: the stop of the round before left the subscriber ready.
        subscriber_->start();
        Fetch fetch(*subscriber_);
        // Two failures, then the retry that succeeds: the fetch waited through both.
        const auto url = fetch.Result();
        ASSERT_TRUE(url);
        ASSERT_TRUE(*url);
        EXPECT_EQ(**url, FeedPath());
        EXPECT_TRUE(WaitState({1, 0}));
        EXPECT_EQ(Count("SUBSCRIBETOFEED"), 3u);
        const auto seen = forwarder_->Seen();
        EXPECT_NE(std::find(seen.begin(), seen.end(), State(2, 1)), seen.end());
        EXPECT_TRUE(subscriber_->is_running());
        subscriber_->stop();
        EXPECT_NO_THROW(subscriber_->rethrow());
    }
    // One line for each streak of failures, none for its retries.
    EXPECT_EQ(Reports().size(), std::size(failures));
}

// The entry points at a refused port. Once the pair reads (2, 1), a second machine opens that
// port, and the waiting fetch must get the feed path of that machine's subscription.
TEST_F(SubscriberTest, ARefusedConnectionIsRetriedUntilTheMachineIsThere) {
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 20;
    const std::uint16_t port = ClosedPort();
    Build(port);
    Fetch fetch(*subscriber_);
    subscriber_->start();
    ASSERT_TRUE(WaitState({2, 1}));
    fakemachine::MachineOptions options;
    options.httpPort = port;
    fakemachine::Machine late(options);
    late.AddUser({"alice", "Alice", "s3cret"});
    const auto url = fetch.Result();
    ASSERT_TRUE(url);
    ASSERT_TRUE(*url);
    EXPECT_EQ(**url, Wide(late.Subscription("alice")->second));
    EXPECT_TRUE(WaitState({1, 0}));
    subscriber_->stop();
}

// The scripts apply in order: one default answer, then busy replies. After a 100 ms renewal fails,
// the pair is (2, 1) and a new Fetch returns at once with no address. Even with the renewal
// interval raised to kNever, three more requests arrive, so retries follow the 20 ms retry
// interval. No unsubscribe is sent.
TEST_F(SubscriberTest, AFailedRenewalClearsTheAddressAndRetriesAtTheRetryInterval) {
    Tessel::Limits::SUBSCRIBE_INTERVAL_MS = 100;
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 20;
    machine_.SetScript("SUBSCRIBETOFEED", {}, 1);  // answered as the machine would
    machine_.SetScript("SUBSCRIBETOFEED", Answer("FAIL_MACHINE_BUSY"), 1000);
    Build();
    Fetch first(*subscriber_);
    subscriber_->start();
    const auto url = first.Result();
    ASSERT_TRUE(url && *url);

    ASSERT_TRUE(WaitState({2, 1}));
    const auto none = Fetch(*subscriber_).Result();
    ASSERT_TRUE(none) << "the fetch must not wait once a subscription has succeeded";
    EXPECT_FALSE(*none);
    // Without an address the renewal interval no longer applies.
    Tessel::Limits::SUBSCRIBE_INTERVAL_MS = kNever;
    const std::size_t before = Count("SUBSCRIBETOFEED");
    EXPECT_TRUE(WaitCount("SUBSCRIBETOFEED", before + 3));
    EXPECT_EQ(Count("UNSUBSCRIBETOFEED"), 0u);
}

// With both intervals at zero, one busy reply must not be followed by a second request within 200
// ms. Changing the user's name triggers a new request that succeeds, and again nothing follows it
// within 200 ms.
TEST_F(SubscriberTest, IntervalsThatStillReadZeroWaitTheirDefaults) {
    // As before the configuration's limits are copied: the machine must not be hammered.
    Tessel::Limits::SUBSCRIBE_INTERVAL_MS = 0;
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 0;
    machine_.SetScript("SUBSCRIBETOFEED", Answer("FAIL_MACHINE_BUSY"));
    Build();
    subscriber_->start();
    ASSERT_TRUE(WaitState({2, 1}));
    std::this_thread::sleep_for(kNothingHappens);
    EXPECT_EQ(Count("SUBSCRIBETOFEED"), 1u);

    ChangeEntry([](EntryProperty& p) {
        User user = p.GetUser();
        user.SetName(std::u16string(u"Alice"));
        p.SetUser(user);
    });
    ASSERT_TRUE(WaitState({1, 0}));
    std::this_thread::sleep_for(kNothingHappens);
    EXPECT_EQ(Count("SUBSCRIBETOFEED"), 2u);
}

// A change to Notice and Interval alone sends no request. A password change resubscribes with the
// new password, which the machine is given first. A name change resubscribes again, and no
// unsubscribe comes before either new request.
TEST_F(SubscriberTest, OnlyAChangedMachineOrUserSubscribesAgain) {
    Build();
    subscriber_->start();
    ASSERT_TRUE(WaitState({1, 0}));

    ChangeEntry([](EntryProperty& p) {
        Config config = p.GetConfig();
        config.Notice = !config.Notice;
        config.Interval += 60000;
        p.SetConfig(config);
    });
    std::this_thread::sleep_for(kNothingHappens);
    EXPECT_EQ(Count("SUBSCRIBETOFEED"), 1u);

    machine_.AddUser({"alice", "Alice", "n3w"});
    ChangeEntry([](EntryProperty& p) {
        User user = p.GetUser();
        user.SetPassword(Password(u"n3w"));
        p.SetUser(user);
    });
    ASSERT_TRUE(WaitCount("SUBSCRIBETOFEED", 2));
    EXPECT_EQ(machine_.Log().back().password, "n3w");

    ChangeEntry([](EntryProperty& p) {
        User user = p.GetUser();
        user.SetName(std::u16string(u"Alice Liddell"));
        p.SetUser(user);
    });
    ASSERT_TRUE(WaitCount("SUBSCRIBETOFEED", 3));
    EXPECT_TRUE(WaitState({1, 0}));
    // The earlier subscriptions are not ended first.
    EXPECT_EQ(Count("UNSUBSCRIBETOFEED"), 0u);
}

// The answer is delayed by 500 ms and stop is called once the request has arrived. The forwarder's
// history must never show state 1, so an answer that arrives after stop is not written as
// subscribed.
TEST_F(SubscriberTest, AStopDuringTheRequestLetsItCompleteAndEndsUnsubscribed) {
    fakemachine::Script delayed;
    delayed.delay = 500ms;
    machine_.SetScript("SUBSCRIBETOFEED", delayed);
    Build();
    subscriber_->start();
    ASSERT_TRUE(machine_.WaitLog(1));  // the request has arrived; its answer is delayed
    subscriber_->stop();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"}));
    EXPECT_EQ(CurrentState(), State(2, 0));
    for (const State& state : forwarder_->Seen())
        EXPECT_NE(state.first, 1);
    EXPECT_NO_THROW(subscriber_->rethrow());
}

// While the lock, or its copy, is held, stop sends no UNSUBSCRIBETOFEED for 200 ms. Leaving the
// scope releases the lock and lets the stopper thread finish, and the join comes only after that.
TEST_F(SubscriberTest, AStopWaitsForAFetchThatHoldsTheFeedLock) {
    Build();
    subscriber_->start();
    ASSERT_TRUE(WaitState({1, 0}));
    std::thread stopper;
    {
        Subscriber::ScopedRSSFeedURLLock fetching(*subscriber_);
        const Subscriber::ScopedRSSFeedURLLock share = fetching;  // copies share the one lock
        const URL url = share.GetURL();
        EXPECT_TRUE(url && *url == FeedPath());
        stopper = std::thread([this] { subscriber_->stop(); });
        std::this_thread::sleep_for(kNothingHappens);
        EXPECT_EQ(Count("UNSUBSCRIBETOFEED"), 0u);
    }
    stopper.join();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"}));
    EXPECT_EQ(CurrentState(), State(2, 0));
}

// The seam throws from subscribe, so the machine only ever sees the exit action's
// UNSUBSCRIBETOFEED. WaitUntil polls rethrow until it throws that error type. One report names the
// error type and the entry id. Because calls stays at 1, the start after the thread ended by
// itself did nothing, and only stop clears is_running.
TEST_F(SubscriberTest, AnErrorOtherThanTransportEndsTheThreadWhichStillUnsubscribes) {
    std::atomic<int> calls{0};
    Subscriber::DeviceCalls seam;
    seam.subscribe = [&calls](const Tessel::OB::Ombrel&, const User&) -> std::u16string {
        ++calls;
        BOOST_THROW_EXCEPTION(Tessel::HTTP::SystemError(13));
    };
    Build(0, seam);
    Fetch fetch(*subscriber_);
    subscriber_->start();
    ASSERT_TRUE(testkit::WaitUntil([&] {
        try {
            subscriber_->rethrow();
            return false;
        } catch (const Tessel::HTTP::SystemError&) {
            return true;
        }
    }));
    // The exit action released the fetch and unsubscribed; the machine knew no subscription.
    const auto url = fetch.Result();
    ASSERT_TRUE(url);
    EXPECT_FALSE(*url);
    EXPECT_EQ(Commands(), (std::vector<std::string>{"UNSUBSCRIBETOFEED"}));
    EXPECT_EQ(CurrentState(), State(2, 1));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Tessel::HTTP::SystemError"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("(entry " + std::to_string(id_.Value()) + ")"), std::string::npos) << reports[0];

    // Ended by itself, it stays running: a start does nothing until it is stopped.
    EXPECT_TRUE(subscriber_->is_running());
    subscriber_->start();
    subscriber_->stop();
    EXPECT_FALSE(subscriber_->is_running());
    EXPECT_EQ(calls.load(), 1);
}

// The machine is given a subscription beforehand so the exit action's unsubscribe succeeds, and
// that reply is delayed by 500 ms. A stop during the delay must still end with the pair (2, 0),
// and the seam's error is still rethrown afterwards.
TEST_F(SubscriberTest, AStopDuringTheExitActionsUnsubscribeKeepsItsStateWrite) {
    Subscriber::DeviceCalls seam;
    seam.subscribe = [](const Tessel::OB::Ombrel&, const User&) -> std::u16string {
        BOOST_THROW_EXCEPTION(Tessel::HTTP::SystemError(13));
    };
    machine_.Subscribe("alice", kListenPort);  // from an earlier run, so that UNSUBSCRIBE succeeds
    fakemachine::Script delayed;
    delayed.delay = 500ms;
    machine_.SetScript("UNSUBSCRIBETOFEED", delayed);
    Build(0, seam);
    subscriber_->start();
    ASSERT_TRUE(machine_.WaitLog(1));  // the exit action's request has arrived
    subscriber_->stop();
    EXPECT_EQ(CurrentState(), State(2, 0));
    EXPECT_THROW(subscriber_->rethrow(), Tessel::HTTP::SystemError);
}

// The limit is lowered to 20, below the entry's LogMax of 40. Renewals then keep coming every 20
// ms while state writes are skipped, so the pair stays (1, 0) even after the final unsubscribe.
// Only one report is expected, however many writes were skipped.
TEST_F(SubscriberTest, AnEntryThatNoLongerValidatesSkipsItsStateWritesAndRenews) {
    Tessel::Limits::SUBSCRIBE_INTERVAL_MS = 20;
    Build(0, {}, 40);
    subscriber_->start();
    ASSERT_TRUE(WaitState({1, 0}));
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 20;
    const std::size_t before = Count("SUBSCRIBETOFEED");
    ASSERT_TRUE(WaitCount("SUBSCRIBETOFEED", before + 3));
    EXPECT_TRUE(subscriber_->is_running());
    EXPECT_NO_THROW(subscriber_->rethrow());
    subscriber_->stop();
    EXPECT_EQ(Commands().back(), "UNSUBSCRIBETOFEED");
    EXPECT_EQ(CurrentState(), State(1, 0));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("SetSubscriptionState"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("Tessel::MonitoredEntry::InvalidEntry"), std::string::npos) << reports[0];
}

// The entry is removed while it is subscribed. Stop must still unsubscribe, and the skipped state
// writes for the missing entry must produce no report.
TEST_F(SubscriberTest, ARemovedEntryGetsNoStateWritesButIsUnsubscribed) {
    Build();
    subscriber_->start();
    ASSERT_TRUE(WaitState({1, 0}));
    {
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id_);
        transaction.Commit();
    }
    subscriber_->stop();
    EXPECT_EQ(Commands(), (std::vector<std::string>{"SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED"}));
    EXPECT_FALSE(machine_.Subscription("alice"));
    EXPECT_TRUE(Reports().empty());
}

// The changer thread renames the user about once a millisecond and also calls OnEntryChanged
// directly, besides the forwarder's call. Only every third round waits for the subscription to
// succeed. Even so, each of the 15 stops must send one UNSUBSCRIBETOFEED and leave state 2.
TEST_F(SubscriberTest, StartAndStopInALoopWhileTheEntryChanges) {
    Build();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            ChangeEntry([i](EntryProperty& p) {
                User user = p.GetUser();
                user.SetName(std::u16string(u"Alice ") + char16_t(u'0' + i % 10));
                p.SetUser(user);
            });
            subscriber_->OnEntryChanged();
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 15; ++i) {
        subscriber_->start();
        if (i % 3 == 0) {
            EXPECT_TRUE(WaitState({1, 0}));
        }
        subscriber_->stop();
        EXPECT_FALSE(subscriber_->is_running());
    }
    done = true;
    changer.join();
    EXPECT_NO_THROW(subscriber_->rethrow());
    EXPECT_EQ(Count("UNSUBSCRIBETOFEED"), 15u);
    EXPECT_EQ(CurrentState().first, 2);
}

}  // namespace
