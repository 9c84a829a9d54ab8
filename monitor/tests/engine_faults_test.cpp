// A running engine against a machine that misbehaves on one feed fetch: every misbehaviour ends in
// the entry's recorded fetch failure, within the time-outs, with every engine thread still
// running, and the next good reply is fetched, logged and told as usual.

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

class EngineFaultTest : public ::testing::TestWithParam<Fault> {
protected:
    // Before any thread runs; ctest runs each case in a process of its own.
    static void SetUpTestSuite() { fakemachine::TestPki::Get().Trust(); }

    EngineFaultTest() {
        Tessel::OB::Config records;
        for (std::size_t kind = 0; kind < Tessel::OB::kRequestKindCount; ++kind)
            records.Set(static_cast<Tessel::OB::RequestKind>(kind), {kTimeOutMs, 0, kTimeOutMs, kTimeOutMs});
        records.SetCurrent();
        fakemachine::MachineOptions options;
        options.signalOnAdd = true;
        options.https = GetParam().https;
        machine_ = std::make_unique<Machine>(options);
        machine_->AddUser({"alice", "Alice Example", "alice-pw"});
    }

    ~EngineFaultTest() override {
        if (fixture_.Running()) fixture_.Close();
    }

    // One entry in data.dat, fetching on signals only.
    ID Seed() {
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
            const bool https = GetParam().https;
            // The names the machine reports: their refresh changes nothing, so the subscriber has
            // no reason to subscribe again while the machine misbehaves.
            const MFP mfp(std::u16string(u"Ombrel Fake"), u"127.0.0.1", machine_->HttpPort(),
                          https ? OptionalPort(machine_->HttpsPort()) : OptionalPort(), https);
            id = transaction.Append(EntryProperty(
                true, mfp, User(std::u16string(u"Alice Example"), u"alice", Password(u"alice-pw")), config));
            transaction.Commit();
        }
        serializer.Save();
        return id;
    }

    std::int32_t FetchError(ID id) const {
        Tessel::ScopedLock lock(fixture_.Entries());
        return fixture_.Entries().GetEntryDB().GetEntry(id).GetProperty().GetFetchError();
    }

    std::vector<std::u16string> LoggedDocuments(ID id) const {
        Tessel::ScopedLock lock(fixture_.Entries());
        std::vector<std::u16string> documents;
        for (const Event& event : fixture_.Entries().GetEntryDB().GetEntry(id).ReadEventLog().GetEventList())
            documents.push_back(event.GetProperty().GetDocID().value_or(u""));
        return documents;
    }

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
    EXPECT_EQ(LoggedDocuments(a), std::vector<std::u16string>{std::u16string(guid.begin(), guid.end())});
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

// The program's close while a machine keeps a fetch waiting: the stop waits for the fetch, which
// the time-outs end.
using EngineCloseFaultTest = EngineFaultTest;

TEST_P(EngineCloseFaultTest, ACloseDuringTheMisbehaviourReturns) {
    const ID a = Seed();
    fixture_.Start();
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 1));
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "GETMACHINESETTINGS", 1));
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "GETUSERINFO", 1));
    ASSERT_TRUE(testkit::WaitUntil([&] { return FetchError(a) == EntryProperty::kFetchSucceeded; }));

    GetParam().apply(*machine_);
    Machine::Signal(fixture_.Port());
    // The machine has the request; the engine waits for its answer.
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 2));
    fixture_.Close();
    EXPECT_TRUE(enginefakes::WaitCount(*machine_, "UNSUBSCRIBETOFEED", 1));
    EXPECT_TRUE(reports_.All().empty()) << reports_.All().front();
}

INSTANTIATE_TEST_SUITE_P(Silent, EngineCloseFaultTest, ::testing::Values(kFaults[0], kFaults[1], kFaults[2]),
                         NameOf);

}  // namespace
