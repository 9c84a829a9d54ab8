// The monitoring engine end to end, without windows, against the fake machine on loopback: the
// fixture starts and stops it in the program's order on data.dat in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/gated_resolver.h"
#include "engine/machine_log.h"
#include "engine/probe_signal.h"
#include "engine/report_lines.h"
#include "engine/signal_observer.h"
#include "engine/udp_sender.h"
#include "fakemachine/machine.h"
#include "fakemachine/pki.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using enginefakes::Count;
using enginefakes::Pair;
using enginefakes::Requests;
using enginefakes::WaitCount;
using ID = Tessel::BasicID<long>;
using State = std::pair<std::int32_t, std::int32_t>;  // SubscriptionState, FetchError
using namespace std::chrono_literals;

constexpr std::int32_t kTop = 3600000;

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// For GoogleTest, which prints std::optional.
std::optional<std::u16string> Std(const OptionalText& text) {
    return text ? std::optional<std::u16string>(*text) : std::nullopt;
}

fakemachine::MachineOptions Signalling(bool https = false) {
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    options.https = https;
    return options;
}

template <class Action>
std::chrono::steady_clock::duration Took(Action action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return std::chrono::steady_clock::now() - start;
}

// Counts the notifier's calls. Added after the engine's managers, it is called after theirs.
class UpdateCounter : public Observer {
public:
    void Update(const EntryManager&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        changed_.notify_all();
    }

    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

    bool WaitFor(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::size_t count_ = 0;
};

struct EntrySpec {
    std::string user;
    std::u16string host = u"127.0.0.1";
    std::int32_t logMax = 25;
    bool ssl = false;
    std::int32_t interval = kTop;  // only signals fetch after the first fetch
};

class EngineTest : public ::testing::Test {
protected:
    // Before any thread runs: one case uses HTTPS, and ctest runs each case in a process of its own.
    static void SetUpTestSuite() { fakemachine::TestPki::Get().Trust(); }

    EngineTest() {
        for (const char* user : {"alice", "bob"})
            machine_->AddUser({user, std::string(user) == "alice" ? "Alice Example" : "Bob Example",
                               std::string(user) + "-pw"});
    }

    ~EngineTest() override {
        if (fixture_.Running()) fixture_.Close();
    }

    // Entries in data.dat before the start, as a previous run saved them; their identifiers.
    std::vector<ID> Seed(const std::vector<EntrySpec>& specs) {
        Tessel::Serializer serializer;
        serializer.LoadWithRecovery();
        std::vector<ID> ids;
        EntryManager& entries = serializer.GetEntryManager();
        {
            EntryManager::Transaction transaction(entries);
            for (const EntrySpec& spec : specs) {
                Config config;
                config.LogMax = spec.logMax;
                config.Interval = spec.interval;
                config.Notice = true;
                config.NoticeVoice = true;
                config.EraseTime = 10000;
                config.DeleteMsg = true;
                const MFP mfp(boost::none, spec.host, machine_->HttpPort(),
                              spec.ssl ? OptionalPort(machine_->HttpsPort()) : OptionalPort(), spec.ssl);
                ids.push_back(transaction.Append(EntryProperty(
                    true, mfp, User(boost::none, Wide(spec.user), Password(Wide(spec.user + "-pw"))),
                    config)));
            }
            transaction.Commit();
        }
        serializer.Save();
        return ids;
    }

    EntryManager& Entries() const { return fixture_.Entries(); }

    State StateOf(ID id) const {
        Tessel::ScopedLock lock(Entries());
        const EntryProperty& p = Entries().GetEntryDB().GetEntry(id).GetProperty();
        return {p.GetSubscriptionState(), p.GetFetchError()};
    }

    bool WaitState(ID id, State state) const {
        return testkit::WaitUntil([&] { return StateOf(id) == state; });
    }

    std::vector<Event> Events(ID id) const {
        Tessel::ScopedLock lock(Entries());
        return Entries().GetEntryDB().GetEntry(id).ReadEventLog().GetEventList();
    }

    std::vector<std::string> StoredGuids(ID id) const {
        Tessel::ScopedLock lock(Entries());
        std::vector<std::string> guids;
        if (const auto& feed = Entries().GetEntryDB().GetEntry(id).GetLatestRSSFeed())
            for (const auto& item : feed->ItemList())
                guids.push_back(item.Guid());
        return guids;
    }

    std::pair<std::optional<std::u16string>, std::optional<std::u16string>> NamesOf(ID id) const {
        Tessel::ScopedLock lock(Entries());
        const EntryProperty& p = Entries().GetEntryDB().GetEntry(id).GetProperty();
        return {Std(p.GetMFP().GetName()), Std(p.GetUser().GetName())};
    }

    // Every notification of the commits so far has reached the monitors, and then the event
    // monitors of `users` have gone back to their waits: what those commits and the signals before
    // could bring has come. Only for users whose monitors have no signal's fetch still to begin.
    bool Settled(const std::vector<std::u16string>& users) {
        UpdateCounter notified;
        Entries().AddObserver(&notified);
        const bool told = notified.WaitFor(1);
        Entries().RemoveObserver(&notified);
        if (!told) return false;
        const enginefakes::ProbeSignal probe;
        fixture_.Engine().GetEventMonitorManager().Notify(probe);
        for (const std::u16string& user : users)
            if (!probe.WaitAsked(user)) return false;
        return true;
    }

    // The start of the table: subscribed, fetched once, names refreshed, nothing logged.
    void StartAndSettle(ID a, const std::string& user = "alice") {
        fixture_.Start();
        ASSERT_TRUE(WaitState(a, {1, 0}));
        ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, user));
        ASSERT_TRUE(testkit::WaitUntil([&] {
            const auto names = NamesOf(a);
            return names.first && names.second;
        }));
    }

    void FetchesGoOnWhileTheHostIsLookedUp(std::chrono::milliseconds lookup);

    enginefakes::ReportLines reports_;
    enginefakes::EngineFixture fixture_;  // before the machine: it sets XDG_DATA_HOME
    std::unique_ptr<fakemachine::Machine> machine_ = std::make_unique<fakemachine::Machine>(Signalling());
};

TEST_F(EngineTest, SubscribeSignalFetchLogTellReadSaveAndUnsubscribe) {
    const ID a = Seed({{"alice"}})[0];
    fakemachine::Machine& machine = *machine_;

    // Start with an empty feed.
    StartAndSettle(a);
    const auto subscriptions = Requests(machine, "SUBSCRIBETOFEED", "alice");
    ASSERT_FALSE(subscriptions.empty());
    for (const auto& subscription : subscriptions)
        EXPECT_EQ(enginefakes::ParamOf(subscription, "LISTENPORT"), std::to_string(fixture_.Port()));
    EXPECT_EQ(NamesOf(a).first, u"Ombrel Fake");
    EXPECT_EQ(NamesOf(a).second, u"Alice Example");
    ASSERT_TRUE(Settled({u"alice"}));
    EXPECT_EQ(Count(machine, "FEED"), 1u);
    EXPECT_TRUE(Events(a).empty());
    EXPECT_EQ(StateOf(a), State(1, 0));

    // A new item: the machine signals the announced port.
    fakemachine::ItemSpec item;
    item.title = "Fax from the front desk";
    item.categoryNotice = "3";
    item.voice = true;
    const std::string guid = machine.AddItem("alice", item);
    ASSERT_TRUE(WaitCount(machine, "FEED", 2));
    ASSERT_TRUE(fixture_.Notifications().WaitFor(1));
    const auto events = Events(a);
    ASSERT_EQ(events.size(), 1u);
    const Event& event = events[0];
    const std::u16string base = u"http://127.0.0.1:" + Wide(std::to_string(machine.HttpPort()));
    EXPECT_EQ(event.GetID(), ID(0));
    EXPECT_FALSE(event.GetRead());
    EXPECT_EQ(event.GetProperty().GetInfo(), u"Fax from the front desk");
    EXPECT_EQ(Std(event.GetProperty().GetThumbNailURL()),
              std::optional<std::u16string>(base + u"/pcapp/tessel?KVD=6&UN=alice&DC=" + Wide(guid)));
    EXPECT_EQ(Std(event.GetProperty().GetDocID()), std::optional<std::u16string>(Wide(guid)));
    EXPECT_EQ(Std(event.GetProperty().GetVoiceURL()),
              std::optional<std::u16string>(base + u"/pcapp/voice/" + Wide(guid) + u".wav"));
    EXPECT_TRUE(fixture_.Unread().WaitFor(1));
    EXPECT_TRUE(testkit::WaitUntil([&] { return StoredGuids(a) == std::vector<std::string>{guid}; }));

    // Marked read, as the pop-up manager does.
    ASSERT_TRUE(ChangeEntry(Entries(), a, [](Entry& entry) {
        auto log = entry.GetEventLog();
        Event read = log->GetEvent(ID(0));
        read.SetRead(true);
        log->SetEvent(read);
        entry.SetEventLog(log);
    }));
    EXPECT_TRUE(fixture_.Unread().WaitFor(0));

    // The machine signals again; the feed has not changed.
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(WaitCount(machine, "FEED", 3));

    // An empty datagram from the machine, and one from a stranger: no fetch. The receiver takes
    // one datagram after the other, so once the stranger's signal has reached the monitors, the
    // empty one has been dealt with.
    enginefakes::RecordingSignalObserver delivered;
    fixture_.Receiver().AddObserver(&delivered);
    enginefakes::UdpSender("127.0.0.1").Send(fixture_.Port(), 0);
    enginefakes::UdpSender("127.0.0.2").Send(fixture_.Port(), 1);
    ASSERT_TRUE(delivered.WaitCount(1));
    fixture_.Receiver().RemoveObserver(&delivered);
    ASSERT_TRUE(Settled({u"alice"}));
    EXPECT_EQ(Count(machine, "FEED"), 3u);
    EXPECT_EQ(Events(a).size(), 1u);
    EXPECT_EQ(fixture_.Notifications().Pairs(), (std::vector<Pair>{{a.Value(), 0}}));

    // A refused fetch is recorded, and the next signal recovers.
    fakemachine::Script refused;
    refused.statusLine = "HTTP/1.0 403 Forbidden";
    machine.SetScript("FEED", refused);
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(WaitState(a, {1, 1}));
    EXPECT_EQ(Requests(machine, "FEED").back().status, "HTTP/1.0 403 Forbidden");
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(WaitCount(machine, "FEED", 5));
    EXPECT_EQ(Requests(machine, "FEED").back().status, "HTTP/1.0 200 OK");
    EXPECT_TRUE(WaitState(a, {1, 0}));
    EXPECT_EQ(Events(a).size(), 1u);

    // Entry B comes and goes; A goes on.
    const std::size_t settings = Count(machine, "GETMACHINESETTINGS");
    ID b;
    {
        EntryManager::Transaction transaction(Entries());
        b = transaction.Append(
            EntryProperty(true, MFP(boost::none, u"localhost", machine.HttpPort(), boost::none, false),
                          User(boost::none, u"bob", Password(u"bob-pw")),
                          Entries().GetEntryDB().GetEntry(a).GetProperty().GetConfig()));
        transaction.Commit();
    }
    ASSERT_TRUE(WaitCount(machine, "SUBSCRIBETOFEED", 1, "bob"));
    ASSERT_TRUE(WaitCount(machine, "GETMACHINESETTINGS", settings + 1));
    ASSERT_TRUE(WaitCount(machine, "FEED", 1, "bob"));
    ASSERT_TRUE(WaitCount(machine, "GETUSERINFO", 1, "bob"));
    {
        EntryManager::Transaction transaction(Entries());
        Entries().GetEntryDB().Remove(b);
        transaction.Commit();
    }
    ASSERT_TRUE(WaitCount(machine, "UNSUBSCRIBETOFEED", 1, "bob"));
    const std::size_t afterB = machine.Log().size();
    fakemachine::Machine::Signal(fixture_.Port());
    EXPECT_TRUE(WaitCount(machine, "FEED", 6, "alice"));
    // The notification of B's removal destroyed its monitors, and ended their threads.
    ASSERT_TRUE(Settled({u"alice"}));
    const auto log = machine.Log();
    for (std::size_t i = afterB; i < log.size(); ++i) {
        EXPECT_NE(enginefakes::UserOf(log[i]), "bob") << log[i].route;
        EXPECT_NE(log[i].route, "GETMACHINESETTINGS");
    }

    // Close in the program's order, then save; every stop returns.
    fixture_.Close();
    EXPECT_EQ(Requests(machine, "UNSUBSCRIBETOFEED", "alice").size(), 1u);
    EXPECT_EQ(machine.Log().back().route, "UNSUBSCRIBETOFEED");
    EXPECT_FALSE(machine.Subscription("alice"));

    Tessel::Serializer reread;
    const auto outcome = reread.LoadWithRecovery();
    EXPECT_TRUE(outcome.Loaded);
    EXPECT_FALSE(outcome.Legacy);
    {
        EntryManager& entries = reread.GetEntryManager();
        Tessel::ScopedLock lock(entries);
        ASSERT_EQ(entries.GetEntryDB().size(), 1u);
        const Entry& entry = entries.GetEntryDB().GetEntry(a);
        const auto& logged = entry.ReadEventLog().GetEventList();
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0].GetRead());
        EXPECT_EQ(Std(logged[0].GetProperty().GetDocID()), std::optional<std::u16string>(Wide(guid)));
        ASSERT_TRUE(entry.GetLatestRSSFeed());
        ASSERT_EQ(entry.GetLatestRSSFeed()->ItemList().size(), 1u);
        EXPECT_EQ(entry.GetLatestRSSFeed()->ItemList()[0].Guid(), guid);
        EXPECT_EQ(entry.GetProperty().GetSubscriptionState(), 0);
        EXPECT_EQ(entry.GetProperty().GetFetchError(), 0);
    }
    EXPECT_TRUE(reports_.All().empty());
}

TEST_F(EngineTest, ARefusedFirstSubscriptionIsRecordedAndRetried) {
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 1000;
    fakemachine::Script refused;
    refused.result = "FAIL_MACHINE_BUSY";
    machine_->SetScript("SUBSCRIBETOFEED", refused);
    const ID a = Seed({{"alice"}})[0];
    fixture_.Start();
    ASSERT_TRUE(WaitState(a, {2, 1}));
    EXPECT_EQ(Count(*machine_, "FEED"), 0u);
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1));
    const auto retry = enginefakes::IndexOf(*machine_, "SUBSCRIBETOFEED", 1);
    const auto fetch = enginefakes::IndexOf(*machine_, "FEED", 0);
    ASSERT_TRUE(retry && fetch);
    EXPECT_LT(*retry, *fetch);
}

TEST_F(EngineTest, AHostThatDoesNotResolveCostsOnlyItsOwnEntryItsSignals) {
    // Entry B, first in identifier order, is reached by the client but not by the signal's lookup.
    const auto ids = Seed({{"bob", u"localhost"}, {"alice", u"127.0.0.1"}});
    const ID b = ids[0];
    const ID a = ids[1];
    fixture_.Start([](const std::string& host, const std::string& service) {
        if (host == "localhost") throw std::runtime_error("no such host");
        return Tessel::Monitor::ResolveHost(host, service);
    });
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitState(b, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "bob"));
    for (std::size_t round = 2; round <= 3; ++round) {
        fakemachine::Machine::Signal(fixture_.Port());
        EXPECT_TRUE(WaitCount(*machine_, "FEED", round, "alice"));
    }
    // B's monitor was handed each signal before A's: it has asked them all.
    ASSERT_TRUE(Settled({u"bob"}));
    EXPECT_EQ(Count(*machine_, "FEED", "bob"), 1u);
    EXPECT_EQ(reports_.With({"host name lookup"}).size(), 1u);
}

// One entry's host never resolves for the signals (its lookup never ends) while a stranger's
// datagrams keep both monitors asking, well past the lookup bound and the other host's answer
// life: the other machine's own datagram still fetches at once, and the hung host has one lookup.
TEST_F(EngineTest, AHostThatNeverResolvesHoldsNoOtherHost) {
    const auto ids = Seed({{"bob", u"localhost"}, {"alice", u"127.0.0.1"}});
    const ID a = ids[1];
    enginefakes::GatedResolver hung(10min, [](const std::string&, const std::string&)
                                               -> std::vector<boost::asio::ip::address> {
        throw std::runtime_error("no such host");
    });
    fixture_.Start(
        [seam = hung.Seam()](const std::string& host, const std::string& service) {
            if (host == "localhost") return seam(host, service);
            return Tessel::Monitor::ResolveHost(host, service);
        },
        1s, 2s);
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "bob"));

    std::jthread strangers([&](std::stop_token stop) {
        enginefakes::UdpSender stranger("127.0.0.2");
        while (!stop.stop_requested()) {
            stranger.Send(fixture_.Port(), 1);
            std::this_thread::sleep_for(100ms);
        }
    });
    ASSERT_TRUE(hung.WaitCalls(1));
    std::this_thread::sleep_for(7s);
    fakemachine::Machine::Signal(fixture_.Port());
    EXPECT_TRUE(WaitCount(*machine_, "FEED", 2, "alice", 5s));
    strangers.request_stop();
    strangers.join();
    EXPECT_EQ(hung.Calls(), 1u);
    EXPECT_EQ(reports_.With({"host name lookup"}).size(), 1u);
}

// While datagrams keep coming, their lookup takes 5 s: the viewer's refresh, an entry change
// committed on another thread and the stop each end long before the name server answers.
TEST_F(EngineTest, ASlowNameLookupHoldsUpNeitherRefreshNorEntryChangesNorTheStop) {
    constexpr auto kBound = 2s;
    const ID a = Seed({{"alice", u"localhost"}})[0];
    enginefakes::GatedResolver slow(5s);
    fixture_.Start(slow.Seam());
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1));
    UpdateCounter notified;
    Entries().AddObserver(&notified);
    ASSERT_TRUE(notified.WaitFor(1));

    std::jthread datagrams([&](std::stop_token stop) {
        enginefakes::UdpSender stranger("127.0.0.2");
        enginefakes::UdpSender machine("127.0.0.1");
        while (!stop.stop_requested()) {
            stranger.Send(fixture_.Port(), 1);
            machine.Send(fixture_.Port(), 1);
            std::this_thread::sleep_for(10ms);
        }
    });
    ASSERT_TRUE(slow.WaitCalls(1));

    std::optional<Distinction> distinction;
    {
        Tessel::ScopedLock lock(Entries());
        distinction.emplace(Entries().GetEntryDB().GetEntry(a).GetProperty());
    }
    EXPECT_LT(Took([&] {
                  fixture_.Engine().GetEventMonitorManager().Notify(Tessel::Monitor::UpdateSignal(*distinction));
              }),
              kBound)
        << "the viewer's refresh";

    const std::size_t before = notified.Count();
    EXPECT_LT(Took([&] {
                  std::thread([&] {
                      EXPECT_TRUE(ChangeEntryProperty(Entries(), a, [](EntryProperty& property) {
                          Config config = property.GetConfig();
                          config.Notice = !config.Notice;
                          property.SetConfig(config);
                      }));
                  }).join();
                  ASSERT_TRUE(notified.WaitFor(before + 1));
              }),
              kBound)
        << "an entry change through every observer";
    Entries().RemoveObserver(&notified);

    EXPECT_LT(Took([&] { fixture_.Close(); }), kBound) << "the stop";
    datagrams.request_stop();
    datagrams.join();
    EXPECT_EQ(slow.Calls(), 1u);
    EXPECT_EQ(Requests(*machine_, "UNSUBSCRIBETOFEED", "alice").size(), 1u);
}

// A stranger's datagram has the monitor ask about its entry's host while the name server takes
// `lookup`: the entry's one-second interval fetches go on meanwhile, and the stop is prompt.
void EngineTest::FetchesGoOnWhileTheHostIsLookedUp(std::chrono::milliseconds lookup) {
    const ID a = Seed({{.user = "alice", .host = u"localhost", .interval = 1000}})[0];
    enginefakes::GatedResolver slow(lookup);
    fixture_.Start(slow.Seam());
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1));
    enginefakes::UdpSender("127.0.0.2").Send(fixture_.Port(), 1);
    ASSERT_TRUE(slow.WaitCalls(1));
    const std::size_t before = Count(*machine_, "FEED");
    // Well before the lookup answers, if it ever does.
    EXPECT_TRUE(WaitCount(*machine_, "FEED", before + 3, {}, 6s));
    EXPECT_LT(Took([&] { fixture_.Close(); }), 2s) << "the stop";
    EXPECT_EQ(slow.Calls(), 1u);
}

TEST_F(EngineTest, IntervalFetchesGoOnDuringASlowNameLookup) {
    FetchesGoOnWhileTheHostIsLookedUp(8s);
}

TEST_F(EngineTest, IntervalFetchesAndTheStopGoOnDuringANameLookupThatNeverEnds) {
    FetchesGoOnWhileTheHostIsLookedUp(10min);
}

// The machine's own datagram while its host's lookup takes 3 s is kept, not lost: the entry
// fetches once, when the answer is in.
TEST_F(EngineTest, TheMachinesDatagramDuringASlowNameLookupFetchesOnce) {
    const ID a = Seed({{"alice", u"localhost"}})[0];
    enginefakes::GatedResolver slow(3s);
    fixture_.Start(slow.Seam());
    ASSERT_TRUE(WaitState(a, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1));
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(slow.WaitCalls(1));
    EXPECT_TRUE(WaitCount(*machine_, "FEED", 2));
    ASSERT_TRUE(Settled({u"alice"}));
    EXPECT_EQ(Count(*machine_, "FEED"), 2u);
    EXPECT_EQ(slow.Calls(), 1u);
}

TEST_F(EngineTest, AfterARestartAnEntryOutsideTheLimitsKeepsFetchingAndTheOthersAreLoggedAndTold) {
    const auto ids = Seed({{"alice", u"127.0.0.1", 40}, {"bob", u"localhost", 10}});
    const ID a = ids[0];
    const ID b = ids[1];
    StartAndSettle(a);
    ASSERT_TRUE(WaitState(b, {1, 0}));
    fixture_.Close();

    // The configuration now allows fewer events than A keeps; data.dat loads it all the same.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 20;
    machine_->ClearLog();
    const auto outcome = fixture_.Start();
    ASSERT_TRUE(outcome.Loaded);
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "bob"));
    ASSERT_TRUE(WaitState(b, {1, 0}));

    const std::string guid = machine_->AddItem("bob", {});
    ASSERT_TRUE(fixture_.Notifications().WaitFor(1));
    EXPECT_EQ(fixture_.Notifications().Pairs(), (std::vector<Pair>{{b.Value(), 0}}));
    ASSERT_EQ(Events(b).size(), 1u);
    EXPECT_EQ(Std(Events(b)[0].GetProperty().GetDocID()), std::optional<std::u16string>(Wide(guid)));
    // The signal from the machine's address woke A too; A's events are its own loss.
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 2, "alice"));
    machine_->AddItem("alice", {});
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 3, "alice"));
    const std::string entry = "(entry " + std::to_string(a.Value()) + ")";
    const std::vector<std::string> kinds = {"SetSubscriptionState", "SetFetchStatus",    "StoreLatestFeed",
                                            "ProcessEvents",        "UpdateMachineName", "UpdateUserName"};
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (const std::string& kind : kinds)
            if (reports_.With({kind, entry}).empty()) return false;
        return true;
    }));
    const auto firstLines = reports_.All();
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 4, "alice"));
    ASSERT_TRUE(Settled({u"alice"}));
    EXPECT_TRUE(Events(a).empty());
    EXPECT_EQ(StateOf(a), State(0, 0));

    // Each refused kind of write is reported once, however often it is refused.
    for (const std::string& kind : kinds)
        EXPECT_EQ(reports_.With({kind, entry, "InvalidEntry"}).size(), 1u) << kind;
    EXPECT_EQ(reports_.All(), firstLines) << "nothing new for the same failures";
    for (const std::string& line : reports_.All())
        EXPECT_NE(line.find(entry), std::string::npos) << line;
}

TEST_F(EngineTest, VoiceOncePerBatchIsToldForOneEventOfTwoEntries) {
    // Without the machine's own signal, so that one datagram wakes both entries.
    machine_ = std::make_unique<fakemachine::Machine>();
    machine_->AddUser({"alice", "Alice Example", "alice-pw"});
    machine_->AddUser({"bob", "Bob Example", "bob-pw"});
    const auto ids = Seed({{"alice", u"127.0.0.1"}, {"bob", u"localhost"}});
    fixture_.Start();
    for (const ID id : ids)
        ASSERT_TRUE(WaitState(id, {1, 0}));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 1, "bob"));
    fakemachine::ItemSpec onceAmongAll;
    onceAmongAll.categoryNotice = "4";
    machine_->AddItem("alice", onceAmongAll);
    machine_->AddItem("bob", onceAmongAll);
    fakemachine::Machine::Signal(fixture_.Port());
    ASSERT_TRUE(testkit::WaitUntil([&] { return Events(ids[0]).size() == 1 && Events(ids[1]).size() == 1; }));
    ASSERT_TRUE(fixture_.Notifications().WaitFor(1));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(fixture_.Notifications().Pairs().size(), 1u);
    EXPECT_TRUE(fixture_.Unread().WaitFor(2));
}

TEST_F(EngineTest, OverHttpsTheFirstStepsAreTheSame) {
    machine_ = std::make_unique<fakemachine::Machine>(Signalling(true));
    machine_->AddUser({"alice", "Alice Example", "alice-pw"});
    const ID a = Seed({{"alice", u"127.0.0.1", 25, true}})[0];
    StartAndSettle(a);
    EXPECT_EQ(Requests(*machine_, "FEED").back().method, "GET");

    fakemachine::ItemSpec item;
    item.categoryNotice = "1";
    const std::string guid = machine_->AddItem("alice", item);
    ASSERT_TRUE(WaitCount(*machine_, "FEED", 2));
    ASSERT_TRUE(fixture_.Notifications().WaitFor(1));
    EXPECT_EQ(fixture_.Notifications().Pairs(), (std::vector<Pair>{{a.Value(), 0}}));
    ASSERT_EQ(Events(a).size(), 1u);
    const std::u16string base = u"https://127.0.0.1:" + Wide(std::to_string(machine_->HttpsPort()));
    EXPECT_EQ(Std(Events(a)[0].GetProperty().GetThumbNailURL()),
              std::optional<std::u16string>(base + u"/pcapp/tessel?KVD=6&UN=alice&DC=" + Wide(guid)));
    EXPECT_TRUE(reports_.All().empty());
}

}  // namespace
