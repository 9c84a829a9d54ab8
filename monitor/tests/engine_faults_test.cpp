// A running engine against a machine that misbehaves on one feed fetch: every misbehaviour ends in
// the entry's recorded fetch failure, within the time-outs (a reply that trickles forever within
// the whole exchange's), with every engine thread still running, and the next good reply is
// fetched, logged and told as usual. And the engine's stop while a machine misbehaves: it ends at
// once, cuts what was in flight without keeping any of it, and still unsubscribes the others.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Tessel/Monitor/Engine.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/config/OBConfig.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "engine/report_lines.h"
#include "engine/signal_observer.h"
#include "fakemachine/machine.h"
#include "fakemachine/pki.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using fakemachine::Certificate;
using fakemachine::Machine;
using fakemachine::Script;
using ID = Tessel::BasicID<long>;
using namespace std::chrono_literals;

// Every time-out of the exchanges: short, yet long enough that a good fetch of a sanitized build on
// a busy machine never meets it.
constexpr std::int32_t kTimeOutMs = 5000;
constexpr auto kPastTimeOuts = 6s;
// For what follows a fault: a huge reply keeps a sanitized build busy for a while.
constexpr auto kBound = 30s;
// Above the 16 MiB that an XML reply may have.
constexpr std::size_t kHuge = (16u << 20) + 1;

struct Fault {
    const char* name;
    bool https = false;
    // Makes the machine misbehave on the next feed fetch.
    std::function<void(Machine&)> apply;
    // Puts the machine right again; the scripts undo themselves after one request.
    std::function<void(Machine&)> undo = [](Machine&) {};
};

std::ostream& operator<<(std::ostream& out, const Fault& fault) {
    return out << fault.name;
}

Script Scripted(const std::function<void(Script&)>& set) {
    Script script;
    set(script);
    return script;
}

std::function<void(Machine&)> OnFeed(const std::function<void(Script&)>& set) {
    return [set](Machine& machine) { machine.SetScript("FEED", Scripted(set)); };
}

std::function<void(Machine&)> Presenting(Certificate which) {
    return [which](Machine& machine) { machine.SetCertificate(which); };
}

const std::function<void(Machine&)> kRightCertificate = Presenting(Certificate::CaSigned);

const Fault kFaults[] = {
    {"Stall", false, OnFeed([](Script& s) { s.delay = 4 * kPastTimeOuts; })},
    {"StallMidBody", false, OnFeed([](Script& s) { s.stallAfter = 40; })},
    {"Drip", false, OnFeed([](Script& s) {
         s.dripBytes = 16;
         s.dripInterval = kPastTimeOuts;
     })},
    // Never silent for long: only the whole exchange's deadline ends it.
    {"DripForever", false, OnFeed([](Script& s) {
         s.dripBytes = 1;
         s.dripInterval = 1s;
         s.dripForever = true;
     })},
    {"Truncation", false, OnFeed([](Script& s) { s.cutAfter = 120; })},
    {"TruncationWithoutLength", false, OnFeed([](Script& s) {
         s.cutAfter = 120;
         s.noContentLength = true;
     })},
    {"Forbidden", false, OnFeed([](Script& s) { s.statusLine = "HTTP/1.0 403 Forbidden"; })},
    {"ServerError", false, OnFeed([](Script& s) { s.statusLine = "HTTP/1.0 500 Internal Server Error"; })},
    {"CloseWithoutReply", false, OnFeed([](Script& s) { s.closeWithoutReply = true; })},
    {"Reset", false, OnFeed([](Script& s) { s.reset = true; })},
    {"GarbageReply", false, OnFeed([](Script& s) {
         s.raw = std::string("\x00\xff\x13garbage\r\n\r\n<RSS>", 19) + std::string(500, '\x7f');
     })},
    {"GarbageBody", false,
     OnFeed([](Script& s) { s.body = std::string("\x01\xfe<<&&\xff", 7) + std::string(300, 'z'); })},
    {"NotAFeed", false,
     OnFeed([](Script& s) { s.body = "<?xml version=\"1.0\"?><RESPONSE><RESULT>OK</RESULT></RESPONSE>"; })},
    {"HugeReply", false, OnFeed([](Script& s) { s.body = "<RSS>" + std::string(kHuge, ' ') + "</RSS>"; })},
    {"HugeReplyWithoutLength", false, OnFeed([](Script& s) {
         s.body = "<RSS>" + std::string(kHuge, ' ') + "</RSS>";
         s.noContentLength = true;
     })},
    {"WrongContentType", false, OnFeed([](Script& s) { s.contentType = "text/html"; })},
    {"NoContentType", false, OnFeed([](Script& s) { s.contentType = ""; })},
    {"UnknownCa", true, Presenting(Certificate::UnknownCa), kRightCertificate},
    {"SelfSigned", true, Presenting(Certificate::SelfSigned), kRightCertificate},
    {"AnotherName", true, Presenting(Certificate::WrongName), kRightCertificate},
    {"Expired", true, Presenting(Certificate::Expired), kRightCertificate},
};

void SetRecords(std::int32_t ms) {
    Tessel::OB::Config records;
    for (std::size_t kind = 0; kind < Tessel::OB::kRequestKindCount; ++kind)
        records.Set(static_cast<Tessel::OB::RequestKind>(kind), {ms, 0, ms, ms});
    records.SetCurrent();
}

// One monitored entry of the machine's user `user` in data.dat, fetching on signals only. The
// names are those the machine reports: their refresh changes nothing, so the subscriber has no
// reason to subscribe again while the machine misbehaves.
ID Seed(const Machine& machine, const std::string& user, const std::string& displayName, bool https = false) {
    Tessel::Serializer serializer;
    serializer.LoadWithRecovery();
    EntryManager& entries = serializer.GetEntryManager();
    ID id;
    {
        EntryManager::Transaction transaction(entries);
        Config config;
        config.LogMax = 25;
        config.Interval = 3600000;
        config.Notice = true;
        config.EraseTime = 10000;
        const std::string host = machine.Address();
        const MFP mfp(std::u16string(u"Ombrel Fake"), std::u16string(host.begin(), host.end()), machine.HttpPort(),
                      https ? OptionalPort(machine.HttpsPort()) : OptionalPort(), https);
        const std::u16string name(displayName.begin(), displayName.end()), account(user.begin(), user.end());
        id = transaction.Append(EntryProperty(true, mfp, User(name, account, Password(account + u"-pw")), config));
        transaction.Commit();
    }
    serializer.Save();
    return id;
}

EntryProperty PropertyOf(const EntryManager& entries, ID id) {
    Tessel::ScopedLock lock(entries);
    return entries.GetEntryDB().GetEntry(id).GetProperty();
}

std::int32_t FetchError(const EntryManager& entries, ID id) {
    return PropertyOf(entries, id).GetFetchError();
}

std::vector<std::u16string> LoggedDocuments(const EntryManager& entries, ID id) {
    Tessel::ScopedLock lock(entries);
    std::vector<std::u16string> documents;
    for (const Event& event : entries.GetEntryDB().GetEntry(id).ReadEventLog().GetEventList())
        documents.push_back(event.GetProperty().GetDocID().value_or(u""));
    return documents;
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class EngineFaultTest : public ::testing::TestWithParam<Fault> {
protected:
    // Before any thread runs; ctest runs each case in a process of its own.
    static void SetUpTestSuite() { fakemachine::TestPki::Get().Trust(); }

    EngineFaultTest() {
        SetRecords(kTimeOutMs);
        fakemachine::MachineOptions options;
        options.signalOnAdd = true;
        options.https = GetParam().https;
        machine_ = std::make_unique<Machine>(options);
        machine_->AddUser({"alice", "Alice Example", "alice-pw"});
    }

    ~EngineFaultTest() override {
        if (fixture_.Running()) fixture_.Close();
    }

    ID Seed() { return ::Seed(*machine_, "alice", "Alice Example", GetParam().https); }
    std::int32_t FetchError(ID id) const { return ::FetchError(fixture_.Entries(), id); }
    std::vector<std::u16string> LoggedDocuments(ID id) const { return ::LoggedDocuments(fixture_.Entries(), id); }

    // A thread that ended keeps what ended it; the good fetch after the fault shows that they
    // still wait for work.
    void ExpectEveryThreadRunning() {
        Tessel::Monitor::Engine& engine = fixture_.Engine();
        engine.GetEventMonitorManager().ForEach([](Tessel::Monitor::EventMonitor& monitor) {
            EXPECT_TRUE(monitor.is_running());
            EXPECT_NO_THROW(monitor.rethrow()) << "event monitor";
        });
        engine.GetMachineMonitorManager().ForEach([](Tessel::Monitor::MachineMonitor& monitor) {
            EXPECT_TRUE(monitor.is_running());
            EXPECT_NO_THROW(monitor.rethrow()) << "machine monitor";
        });
        EXPECT_TRUE(engine.GetDetectedEventManager().is_running());
        EXPECT_NO_THROW(engine.GetDetectedEventManager().rethrow()) << "consumer";
    }

    enginefakes::ReportLines reports_;
    enginefakes::EngineFixture fixture_;  // before the machine: it sets XDG_DATA_HOME
    std::unique_ptr<Machine> machine_;
};

TEST_P(EngineFaultTest, EndsInTheRecordedFailureAndTheNextGoodReplyWorks) {
    const Fault& fault = GetParam();
    const ID a = Seed();
    fixture_.Start();
    // Settled: fetched once, both names refreshed (their connections are past the handshake).
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 1));
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "GETMACHINESETTINGS", 1));
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "GETUSERINFO", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return FetchError(a) == EntryProperty::kFetchSucceeded; }));

    fault.apply(*machine_);
    Machine::Signal(fixture_.Port());
    // Bounded: the time-outs end a silent machine well within it.
    ASSERT_TRUE(testkit::WaitUntil([&] { return FetchError(a) == EntryProperty::kFetchFailed; }, kBound));
    ExpectEveryThreadRunning();
    EXPECT_TRUE(LoggedDocuments(a).empty());

    fault.undo(*machine_);
    const std::string guid = machine_->AddItem("alice", {});
    ASSERT_TRUE(fixture_.Notifications().WaitFor(1, kBound));
    EXPECT_TRUE(testkit::WaitUntil([&] { return FetchError(a) == EntryProperty::kFetchSucceeded; }, kBound));
    EXPECT_EQ(LoggedDocuments(a), std::vector<std::u16string>{Wide(guid)});
    EXPECT_TRUE(fixture_.Unread().WaitFor(1));
    ExpectEveryThreadRunning();

    // Every stop returns, the unsubscription included.
    fixture_.Close();
    EXPECT_TRUE(enginefakes::WaitCount(*machine_, "UNSUBSCRIBETOFEED", 1));
    EXPECT_TRUE(reports_.All().empty()) << reports_.All().front();
}

std::string NameOf(const ::testing::TestParamInfo<Fault>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Misbehaviours, EngineFaultTest, ::testing::ValuesIn(kFaults), NameOf);

// The engine's stop while one machine of three misbehaves in every exchange, with time-outs as long
// as the defaults: what was in flight ends at once, none of it is kept, the entry's state words end
// as failures, and the other two entries are unsubscribed side by side with the stalled one.
struct StopFault {
    const char* name;
    // Makes every later exchange with the machine misbehave.
    std::function<void(Machine&)> apply;
    // The exchange in flight at the stop: a fetch ("FEED"), or a renewal ("SUBSCRIBETOFEED") that a
    // change of the entry's user brings.
    const char* inFlight = "FEED";
};

std::ostream& operator<<(std::ostream& out, const StopFault& fault) {
    return out << fault.name;
}

constexpr auto kForever = 10min;

std::function<void(Machine&)> Everywhere(const std::function<void(Script&)>& set) {
    return [set](Machine& machine) {
        for (const char* route : {"FEED", "SUBSCRIBETOFEED", "UNSUBSCRIBETOFEED", "GETMACHINESETTINGS", "GETUSERINFO"})
            machine.SetScript(route, Scripted(set), 100);
    };
}

const std::function<void(Script&)> kDripForever = [](Script& s) {
    s.dripBytes = 1;
    s.dripInterval = 1s;
    s.dripForever = true;
};

const StopFault kStopFaults[] = {
    {"Silent", Everywhere([](Script& s) { s.delay = kForever; })},
    {"StallMidBody", Everywhere([](Script& s) { s.stallAfter = 40; })},
    {"DripForever", Everywhere(kDripForever)},
    {"NeverRead", [](Machine& machine) { machine.SetNeverRead(true); }},
    {"SilentRenewal", Everywhere([](Script& s) { s.delay = kForever; }), "SUBSCRIBETOFEED"},
};

// Far above what the stop may take, far below the time-outs.
constexpr auto kPrompt = 10s;
constexpr std::int32_t kLongTimeOutMs = 30000;

class EngineCloseFaultTest : public ::testing::TestWithParam<StopFault> {
protected:
    EngineCloseFaultTest() {
        SetRecords(kLongTimeOutMs);
        for (int i = 0; i < 3; ++i) {
            fakemachine::MachineOptions options;
            options.address = "127.0.0." + std::to_string(i + 1);
            options.signalOnAdd = true;
            options.holdLimit = kForever;
            machines_.push_back(std::make_unique<Machine>(options));
            machines_.back()->AddUser({UserId(i), "User " + UserId(i), UserId(i) + "-pw"});
        }
    }

    static std::string UserId(int i) { return "user" + std::to_string(i); }

    enginefakes::ReportLines reports_;
    enginefakes::EngineFixture fixture_;
    std::vector<std::unique_ptr<Machine>> machines_;
};

TEST_P(EngineCloseFaultTest, AStopEndsAtOnceKeepsNothingCutAndUnsubscribesTheOthers) {
    const StopFault& fault = GetParam();
    // The misbehaving machine's entry comes first, so that a stop one entry after another would
    // keep the others waiting behind it.
    std::vector<ID> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(Seed(*machines_[i], UserId(i), "User " + UserId(i)));
    fixture_.Start();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(enginefakes::WaitCount(*machines_[i], "FEED", 1));
        ASSERT_TRUE(enginefakes::WaitCount(*machines_[i], "GETMACHINESETTINGS", 1));
        ASSERT_TRUE(enginefakes::WaitCount(*machines_[i], "GETUSERINFO", 1));
    }
    ASSERT_TRUE(testkit::WaitUntil([&] {
        for (const ID id : ids)
            if (PropertyOf(fixture_.Entries(), id).GetSubscriptionState() != EntryProperty::kSubscribed ||
                FetchError(fixture_.Entries(), id) != EntryProperty::kFetchSucceeded)
                return false;
        return true;
    }));

    Machine& broken = *machines_[0];
    const std::size_t connections = broken.Connections();
    const std::size_t requests = enginefakes::Count(broken, fault.inFlight);
    fault.apply(broken);
    std::string cut;
    if (std::string(fault.inFlight) == "FEED") {
        // Signals the entry: the fetch that follows would bring it.
        cut = broken.AddItem(UserId(0), {});
    } else {
        ASSERT_TRUE(ChangeEntryProperty(fixture_.Entries(), ids[0], [](EntryProperty& property) {
            property.SetUser(
                User(std::u16string(u"Renamed"), Wide(UserId(0)), Password(Wide(UserId(0) + "-pw"))));
        }));
    }
    // In flight: the machine holds the request, or the connection it never reads.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        return broken.Connections() > connections && (std::string(fault.name) == "NeverRead" ||
                                                      enginefakes::Count(broken, fault.inFlight) > requests);
    }));

    const auto before = std::chrono::steady_clock::now();
    fixture_.Close();
    EXPECT_LT(std::chrono::steady_clock::now() - before, kPrompt);

    const EntryProperty stopped = PropertyOf(fixture_.Entries(), ids[0]);
    EXPECT_EQ(stopped.GetSubscriptionState(), EntryProperty::kSubscriptionFailed);
    EXPECT_EQ(stopped.GetFetchError(), EntryProperty::kFetchFailed);
    if (!cut.empty()) {
        EXPECT_TRUE(LoggedDocuments(fixture_.Entries(), ids[0]).empty());
        Tessel::ScopedLock lock(fixture_.Entries());
        // The first fetch found no item, so nothing has been stored yet; the cut feed adds nothing.
        EXPECT_FALSE(fixture_.Entries().GetEntryDB().GetEntry(ids[0]).GetLatestRSSFeed());
    }
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(enginefakes::Count(*machines_[i], "UNSUBSCRIBETOFEED", UserId(i)), 1u) << i;
        const EntryProperty property = PropertyOf(fixture_.Entries(), ids[i]);
        EXPECT_EQ(property.GetSubscriptionState(), EntryProperty::kSubscriptionFailed) << i;
        EXPECT_EQ(property.GetFetchError(), EntryProperty::kFetchSucceeded) << i;
    }
    EXPECT_TRUE(reports_.All().empty()) << reports_.All().front();
}

std::string StopFaultName(const ::testing::TestParamInfo<StopFault>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Misbehaviours, EngineCloseFaultTest, ::testing::ValuesIn(kStopFaults), StopFaultName);

// A monitor whose thread ends by a failure unsubscribes on its way out, with the normal time-outs:
// against a silent machine that takes long. A datagram meanwhile is delivered at once, and a stop
// then still ends within its deadline.
TEST(EngineStopAfterAFailure, AnEndingMonitorsUnsubscriptionHoldsUpNeitherADeliveryNorTheStop) {
    enginefakes::RecordingSignalObserver delivered;  // outlives the receiver
    enginefakes::ReportLines reports;
    enginefakes::EngineFixture fixture;
    SetRecords(kLongTimeOutMs);
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    options.holdLimit = kForever;
    Machine machine(options);
    machine.AddUser({"alice", "Alice Example", "alice-pw"});
    const ID a = Seed(machine, "alice", "Alice Example");
    fixture.Start();
    ASSERT_TRUE(enginefakes::WaitCount(machine, "FEED", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return FetchError(fixture.Entries(), a) == EntryProperty::kFetchSucceeded; }));
    fixture.Receiver().AddObserver(&delivered);

    machine.SetScript("UNSUBSCRIBETOFEED", Scripted([](Script& s) { s.delay = kForever; }));
    // The next event finds the queue closed, which ends the monitor's thread.
    fixture.Engine().GetQueue().close();
    machine.AddItem("alice", {});
    ASSERT_TRUE(enginefakes::WaitCount(machine, "UNSUBSCRIBETOFEED", 1));
    ASSERT_TRUE(delivered.WaitCount(1));

    Machine::Signal(fixture.Port());
    EXPECT_TRUE(delivered.WaitCount(2)) << "the delivery waited for the unsubscription";
    const auto before = std::chrono::steady_clock::now();
    fixture.Engine().Stop();
    // It ends at its deadline, not at the unsubscription's 30 s; the rest is room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - before, Tessel::Monitor::Engine::kStopDeadline + 3s);
}

}  // namespace
