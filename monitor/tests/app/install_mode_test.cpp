// The install mode, in-process: a running instance played by a thread, the loopback fake machine
// for the name query, a recording stand-in of the search-agent library and a sheet runner that
// records what it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <boost/optional/optional_io.hpp>

#include "../entry_test_support.h"
#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstallMode.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/config/Config.h"
#include "Tessel/config/Limits.h"
#include "app_test_support.h"
#include "fakemachine/machine.h"
#include "uitestkit/uitestkit.h"

namespace {

namespace fs = std::filesystem;
using apptest::FakeInstance;
using apptest::StoredEntry;
using apptest::Words;
using Tessel::InstallMode;
using Tessel::MonitoredEntry::EntryManager;
using namespace std::chrono_literals;

// The stand-in of the search-agent library: the machine picked last, or none.
struct Agent {
    std::optional<tagSCLMFPADDRW> picked;
    int calls = 0;
    std::int32_t mode = -1;
    // Starts as the non-null pointer value 1, so seeing nullptr after a run proves AgentGet ran
    // with a null owner rather than the field being left as it was.
    void* owner = reinterpret_cast<void*>(1);
};
// A single global because the library table holds plain function pointers, which cannot capture
// state. The fixture resets it to a fresh Agent before each test, so no test starts with an
// earlier test's pick or call count.
Agent g_agent;

void SetText(char16_t* field, std::size_t capacity, std::u16string_view text) {
    std::fill(field, field + capacity, u'\0');
    std::copy(text.begin(), text.end(), field);
}

// Value-initialised first, so every field not set below is zero.
tagSCLMFPADDRW Record(std::u16string_view ipv4, std::u16string_view name, std::uint16_t http,
                      std::uint16_t https) {
    tagSCLMFPADDRW record{};
    SetText(record.IPv4Address, 16, ipv4);
    SetText(record.MachineName, 44, name);
    record.HTTPPort = http;
    record.HTTPSPort = https;
    return record;
}

std::int32_t AgentGet(void* owner, tagSCLMFPADDRW* record, std::int32_t mode, std::int32_t,
                      std::int32_t* status) {
    // Records how it was called, then answers like the library. With no pick it sets status 1 and
    // returns 0; otherwise it copies the pick into the caller's record, sets status 0 and returns
    // 1.
    ++g_agent.calls;
    g_agent.owner = owner;
    g_agent.mode = mode;
    if (!g_agent.picked) {
        *status = 1;  // nothing picked yet
        return 0;
    }
    *record = *g_agent.picked;
    *status = 0;
    return 1;
}

tagSCLMFPADDRW* AgentList(void*, std::int32_t, std::int32_t*, std::int32_t* status) {
    // The install mode is expected to use only the single-pick call, so any listing fails the
    // test. It still returns null with status 1, so the code under test sees a failure and goes
    // on.
    ADD_FAILURE() << "the install mode lists no machines";
    *status = 1;
    return nullptr;
}

// Nothing to free: AgentList never returns a list, and AgentGet writes into the caller's own
// record.
void AgentFree(tagSCLMFPADDRW*) {}

// Has static lifetime because SetSearchLibrary keeps only a pointer; the fixture's destructor
// clears that pointer again.
const Tessel::SearchAgent::Library kAgent{&AgentGet, &AgentList, &AgentFree};

std::string Show(const Tessel::MonitoredEntry::OptionalText& text) {
    // Absent text becomes "(absent)", so an absent name and a present one never compare equal.
    // Present UTF-16 text is converted through QString to UTF-8.
    return text ? QString::fromStdU16String(*text).toStdString() : std::string("(absent)");
}

class InstallModeTest : public uitestkit::Test {
protected:
    // Both hooks are installed here, before any test calls Install, so each run reaches this
    // file's search library and sheet runner.
    InstallModeTest() {
        g_agent = Agent{};
        InstallMode::SetSearchLibrary(&kAgent);
        // Records the id it was handed if the manager's database already holds that entry, else
        // -1, under the manager's lock. A recorded 2 therefore shows that entry 2 was registered
        // before the sheet ran.
        InstallMode::SetSheetRunner([this](EntryManager& manager, Tessel::BasicID<long> id) {
            Tessel::ScopedLock<const EntryManager> lock(manager);
            sheet_.push_back(manager.GetEntryDB().Exists(id) ? id.Value() : -1);
            return 1;
        });
        // A name only the machine itself can report, so a test can tell it apart from a name given
        // by --mname or by the search result.
        machine_.SetMachineName("Ombrel Fake 7");
    }
    // Clears both hooks, so no later test calls a runner whose lambda captured this destroyed
    // fixture.
    ~InstallModeTest() override {
        InstallMode::SetSearchLibrary(nullptr);
        InstallMode::SetSheetRunner({});
    }

    // The machine's HTTP port is chosen at run time, so the command line must read it from the
    // machine.
    std::string Port() const { return std::to_string(machine_.HttpPort()); }

    // A valid command line for the fake machine, with `more` after it.
    std::vector<std::string> Line(std::vector<std::string> more = {}) const {
        // The host is loopback, where the machine listens. No --https is given, so the https port
        // comes from the search result or from the default, and no --mname is given, so the name
        // comes from the search or the machine. `more` is appended last, so repeating an option
        // already in this list is a parse error.
        std::vector<std::string> line{"--install", "--host", "127.0.0.1", "--http",  Port(), "--uname",
                                      "Alice",     "--uid",  "alice",     "--upass", "pw"};
        line.insert(line.end(), more.begin(), more.end());
        return line;
    }

    int Install(const std::vector<std::string>& line) {
        const Words words(line);
        // Runs the application the way a process start would: InitInstance, then ExitInstance(0).
        // Install mode must never end with a main frame, whatever InitInstance returns.
        // ExitInstance's value is what the tests compare with the ExitCode constants.
        Tessel::Application application(words.Pointers());
        EXPECT_FALSE(application.InitInstance() && application.HasMainFrame());
        return application.ExitInstance(0);
    }

    std::string ReadOr(const fs::path& file, const std::string& missing = "(none)") const {
        return fs::exists(file) ? testkit::ReadFile(file) : missing;
    }

    std::size_t MachineSettingsRequests() const {
        // Counts the GETMACHINESETTINGS commands in the machine's log. This shows whether the name
        // query reached the machine at all.
        const auto log = machine_.Log();
        return std::count_if(log.begin(), log.end(), [](const fakemachine::LogEntry& entry) {
            return entry.command == "GETMACHINESETTINGS";
        });
    }

    apptest::Folders folders_;
    uitestkit::RecordingMessageService boxes_;
    apptest::RecordingSleeper sleeper_;
    fakemachine::Machine machine_;
    // One id per sheet run, or -1 when that id was not in the database at the time.
    std::vector<std::int32_t> sheet_;
};

TEST_F(InstallModeTest, InvalidOptionsGive13BeforeAnythingIsTouched) {
    // Both the stored entry and the config file must be byte-equal after every line below. That
    // proves validation fails before the settings are reset or the data is loaded.
    apptest::StoreEntries({apptest::Property(u"10.0.0.1")}, 1);
    testkit::WriteFile(folders_.ConfigFile(), "# not read\n");
    const std::string data = testkit::ReadFile(folders_.DataFile());
    // This instance would release on its first close request. Closes() == 0 at the end therefore
    // shows that no invalid line ever asked it to close.
    FakeInstance instance(FakeInstance::ReleasingAt(1));
    // 29 units, rejected like the non-ASCII password below.
    const std::string tooLong(29, 'p');
    const std::vector<std::vector<std::string>> lines = {
        {"-i", "--uname=A", "--uid=a"},                                     // no host
        {"-i", "--host", "", "--uname=A", "--uid=a"},                       // empty host
        {"-i", "--host=bad host", "--uname=A", "--uid=a"},                  // not a host
        {"-i", "--host=h\xFF", "--uname=A", "--uid=a"},                     // invalid UTF-8, replaced
        {"-i", "--host=h", "--uid=a"},                                      // no uname
        {"-i", "--host=h", "--uname", "", "--uid=a"},                       // empty uname
        {"-i", "--host=h", "--uname=A", "--uid", ""},                       // empty uid
        {"-i", "--host=h", "--uname=A"},                                    // no uid
        {"-i", "--host=h", "--uname=A", "--uid=a", "--mname", ""},          // empty machine name
        {"-i", "--host=h", "--uname=A", "--uid=a", "--http=65536"},         // port
        {"-i", "--host=h", "--uname=A", "--uid=a", "--https=-1"},           // port
        {"-i", "--host=h", "--uname=A", "--uid=a", "--upass=" + tooLong},   // 29 units
        {"-i", "--host=h", "--uname=A", "--uid=a", "--upass=p\xC3\xA4ss"},  // not ASCII
    };
    for (const auto& line : lines) {
        // The second and the last word are printed to tell the cases apart.
        EXPECT_EQ(Install(line), Tessel::ExitCode::kInvalidOptions) << line[1] << " " << line.back();
    }
    EXPECT_EQ(instance.Closes(), 0);
    EXPECT_TRUE(sleeper_.Sleeps().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
    // No search call and no sheet run: validation comes before both.
    EXPECT_EQ(g_agent.calls, 0);
    EXPECT_TRUE(sheet_.empty());
    EXPECT_EQ(testkit::ReadFile(folders_.ConfigFile()), "# not read\n");
    EXPECT_EQ(testkit::ReadFile(folders_.DataFile()), data);
}

TEST_F(InstallModeTest, AnInstanceThatClosesOnTheFirstRequestGivesTheLockOnTheSecondAttempt) {
    // The first attempt finds the lock held and sends a close request, which the instance obeys.
    // The second attempt then takes the lock, with no sleep in between.
    FakeInstance instance(FakeInstance::ReleasingAt(1));
    EXPECT_EQ(Install(Line()), Tessel::ExitCode::kSuccess);
    EXPECT_EQ(instance.Closes(), 1);
    EXPECT_TRUE(sleeper_.Sleeps().empty());
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

TEST_F(InstallModeTest, ThreeAttemptsThen21) {
    struct Case {
        const char* name;
        FakeInstance::Script script;
        int closes;
        std::size_t sleeps;
    };
    // Each attempt delivers a close request to a reachable instance, closing or not, so that gives
    // 3 closes and no sleep. An unreachable instance gets no request, and each of the 3 attempts
    // is followed by a 300 ms sleep.
    const Case cases[] = {
        {"never closes", FakeInstance::ReleasingAt(0), 3, 0},
        {"drops every request", FakeInstance::Dropping(), 3, 0},
        {"not found", FakeInstance::Unreachable(), 0, 3},
    };
    for (const Case& c : cases) {
        apptest::RecordingSleeper sleeper;
        FakeInstance instance(c.script);
        EXPECT_EQ(Install(Line()), Tessel::ExitCode::kNotReleased) << c.name;
        EXPECT_EQ(instance.Closes(), c.closes) << c.name;
        EXPECT_EQ(sleeper.Sleeps(), std::vector<std::chrono::milliseconds>(c.sleeps, 300ms)) << c.name;
        // The lock was not had, so the settings are as they were.
        EXPECT_FALSE(fs::exists(folders_.ConfigFile())) << c.name;
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(sheet_.empty());
}

TEST_F(InstallModeTest, TheLimitAndAStoredHostEndTheRunWithConfigResetAndDataUnchanged) {
    struct Case {
        const char* name;
        std::vector<Tessel::MonitoredEntry::EntryProperty> stored;
        int expected;
    };
    const Case cases[] = {
        {"ENTRY_MAX entries",
         {apptest::Property(u"10.0.0.1"), apptest::Property(u"10.0.0.2"), apptest::Property(u"10.0.0.3")},
         Tessel::ExitCode::kEntryLimit},
        {"the same host, unmonitored",
         {apptest::Property(u"127.0.0.1", false)},
         Tessel::ExitCode::kDuplicateHost},
    };
    for (const Case& c : cases) {
        apptest::StoreEntries(c.stored, 2);
        const std::string data = testkit::ReadFile(folders_.DataFile());
        // Written inside the loop, so each case starts from a non-default PORT that the reset must
        // replace.
        testkit::WriteFile(folders_.ConfigFile(), "ENTRY_MAX = 3\nPORT = 61001\nVERSION = 1.00\n");
        EXPECT_EQ(Install(Line()), c.expected) << c.name;
        EXPECT_EQ(testkit::ReadFile(folders_.DataFile()), data) << c.name;
        // Reset anyway: every default, the old value gone.
        const std::string config = testkit::ReadFile(folders_.ConfigFile());
        EXPECT_NE(config.find("PORT = 61000\n"), std::string::npos) << c.name << config;
        EXPECT_NE(config.find("ENTRY_DEFAULT_HTTP = 80\n"), std::string::npos) << c.name;
        EXPECT_TRUE(apptest::InstanceLockIsFree()) << c.name;
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(sheet_.empty());
}

TEST_F(InstallModeTest, ASuccessfulRunKeepsEveryStoredEntryAndLogAndAddsTheNewOne) {
    // One stored entry is unmonitored. Both must come back unchanged.
    apptest::StoreEntries({apptest::Property(u"10.0.0.1"), apptest::Property(u"10.0.0.2", false)}, 3);
    const std::vector<StoredEntry> before = apptest::LoadEntries();
    ASSERT_EQ(before.size(), 2u);

    EXPECT_EQ(Install(Line({"--https", "8443"})), Tessel::ExitCode::kSuccess);

    const std::vector<StoredEntry> after = apptest::LoadEntries();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    StoredEntry added;
    added.id = 2;
    added.monitoring = true;  // the default entry's
    // No --mname and no pick, so the name is the one the machine reports.
    added.name = u"Ombrel Fake 7";
    added.host = u"127.0.0.1";
    added.http = machine_.HttpPort();
    added.https = 8443;
    added.uname = u"Alice";
    added.uid = u"alice";
    added.password = u"pw";
    EXPECT_EQ(after[2], added);
    // The sheet ran once, for the new id, and found the entry already stored.
    EXPECT_EQ(sheet_, std::vector<std::int32_t>{2});
    EXPECT_EQ(g_agent.calls, 1);
    EXPECT_EQ(g_agent.mode, 1);
    // One search, with mode 1 and a null owner.
    EXPECT_EQ(g_agent.owner, nullptr);
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(apptest::InstanceLockIsFree());
    // The snapshot of the reset settings is the process's now.
    EXPECT_EQ(Tessel::Limits::ENTRY_MAX.load(), 3);
    using Tessel::OB::RequestKind;
    EXPECT_EQ(Tessel::OB::Config::Current(RequestKind::MachineSettings),
              Tessel::Config::GetInstance().GetOBConfig().Get(RequestKind::MachineSettings));
    EXPECT_NE(Tessel::OB::Config::Current(RequestKind::MachineSettings).Connect, 0);
}

TEST_F(InstallModeTest, TheNameFromTheOptionElseTheSearchResultElseTheMachine) {
    const std::uint16_t port = machine_.HttpPort();
    struct Case {
        const char* name;
        std::vector<std::string> more;
        std::optional<tagSCLMFPADDRW> picked;
        bool unreachable;
        Tessel::MonitoredEntry::OptionalText expectedName;
        Tessel::MonitoredEntry::OptionalPort expectedHttps;
        std::size_t queries;
    };
    // Precedence, traced: --mname wins even over a pick. A pick whose IPv4 equals --host gives its
    // name and https port, and an empty picked name stores no name; neither queries the machine. A
    // pick for another host is ignored, the machine is asked for its name, and https falls back to
    // 443. When the machine never answers, no name is stored.
    const Case cases[] = {
        {"option",
         {"--mname", "From option"},
         Record(u"127.0.0.1", u"Picked", port, 444),
         false,
         std::u16string(u"From option"),
         444,
         0},
        {"search result",
         {},
         Record(u"127.0.0.1", u"Picked", port, 444),
         false,
         std::u16string(u"Picked"),
         444,
         0},
        {"search result without a name",
         {},
         Record(u"127.0.0.1", u"", port, 445),
         false,
         boost::none,
         445,
         0},
        {"another machine picked",
         {},
         Record(u"127.0.0.10", u"Picked", port, 444),
         false,
         std::u16string(u"Ombrel Fake 7"),
         443,
         1},
        {"nothing picked", {}, std::nullopt, false, std::u16string(u"Ombrel Fake 7"), 443, 1},
        {"unreachable", {}, std::nullopt, true, boost::none, 443, 1},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        // Starting without a data file means each case stores exactly one entry.
        fs::remove(folders_.DataFile(), ignored);
        g_agent.picked = c.picked;
        // Clears the log so the query check covers only this case, and clears the scripts so the
        // cut reply of the unreachable case does not carry over.
        machine_.ClearLog();
        machine_.ClearScripts();
        if (c.unreachable) {
            fakemachine::Script cut;
            cut.closeWithoutReply = true;
            // The machine closes each GETMACHINESETTINGS connection without replying, so the name
            // query fails.
            machine_.SetScript("GETMACHINESETTINGS", cut, 100);
        }
        EXPECT_EQ(Install(Line(c.more)), Tessel::ExitCode::kSuccess) << c.name;
        const std::vector<StoredEntry> stored = apptest::LoadEntries();
        ASSERT_EQ(stored.size(), 1u) << c.name;
        EXPECT_EQ(Show(stored[0].name), Show(c.expectedName)) << c.name;
        EXPECT_EQ(stored[0].http, Tessel::MonitoredEntry::OptionalPort(port))
            << c.name;  // the option wins over the search result
        EXPECT_EQ(stored[0].https, c.expectedHttps) << c.name;
        // Only whether the machine was queried is compared, not how often.
        EXPECT_EQ(MachineSettingsRequests() > 0, c.queries > 0) << c.name;
    }
}

TEST_F(InstallModeTest, AHostThatDiffersOnlyInCaseIsNoSearchResult) {
    // The host comparison is case-sensitive: "LocalHost" does not match the pick, so the name and
    // https come from the machine and the default. Without --upass the stored password is empty
    // text, not absent.
    g_agent.picked = Record(u"localhost", u"Picked", 1, 2);
    EXPECT_EQ(Install({"--install", "--host", "LocalHost", "--http", Port(), "--uname", "A", "--uid", "a"}),
              Tessel::ExitCode::kSuccess);
    const std::vector<StoredEntry> stored = apptest::LoadEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(Show(stored[0].name), "Ombrel Fake 7");
    EXPECT_EQ(stored[0].https, 443);
    EXPECT_EQ(stored[0].password, u"");
}

TEST_F(InstallModeTest, ASearchAgentFailureGives175And10) {
    // A capture-free lambda converts to the function pointer the table needs, and static keeps the
    // table alive while it is installed. Status 2 with return 0 makes the search fail.
    static const Tessel::SearchAgent::Library failing{
        [](void*, tagSCLMFPADDRW*, std::int32_t, std::int32_t, std::int32_t* status) -> std::int32_t {
            *status = 2;  // the search failed
            return 0;
        },
        &AgentList, &AgentFree};
    InstallMode::SetSearchLibrary(&failing);
    // A failed search ends the run with one message box, no data file written and the lock
    // released.
    EXPECT_EQ(Install(Line()), Tessel::ExitCode::kStartFailed);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(175)));
    EXPECT_FALSE(fs::exists(folders_.DataFile()));
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

TEST_F(InstallModeTest, AFailingSaveGives116And30AndReleasesTheLock) {
    apptest::StoreEntries({apptest::Property(u"10.0.0.1")}, 0);
    const std::string data = testkit::ReadFile(folders_.DataFile());
    // A directory holding the name data.dat.tmp makes the save fail.
    fs::create_directory(folders_.DataFolder() / "data.dat.tmp");
    EXPECT_EQ(Install(Line()), Tessel::ExitCode::kSaveFailed);
    // The sheet still ran before the failed save.
    EXPECT_EQ(sheet_.size(), 1u);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(116)));
    // The box is shown with no parent window.
    EXPECT_EQ(boxes_.Boxes()[0].parentAtShow, nullptr);
    EXPECT_EQ(testkit::ReadFile(folders_.DataFile()), data);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

TEST_F(InstallModeTest, AnUnreadableDataFileIsKeptNamedAndTheNewEntrySaved) {
    fs::create_directories(folders_.DataFolder());
    const std::string garbage = "<not a data file>";
    testkit::WriteFile(folders_.DataFile(), garbage);
    EXPECT_EQ(Install(Line()), Tessel::ExitCode::kSuccess);

    std::vector<fs::path> kept;
    for (const auto& item : fs::directory_iterator(folders_.DataFolder()))
        if (item.path().filename().string().rfind("data.dat.broken-", 0) == 0) kept.push_back(item.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(testkit::ReadFile(kept[0]), garbage);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    // Two lines: message 113, then a line naming the path the unreadable file was kept under.
    const QStringList lines = boxes_.Boxes()[0].text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString::fromStdU16String(Tessel::UI::LoadText(113)));
    EXPECT_TRUE(lines[1].contains(QString::fromStdString(kept[0].string()))) << lines[1].toStdString();
    const std::vector<StoredEntry> stored = apptest::LoadEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].uid, u"alice");
}

TEST_F(InstallModeTest, RegisteringChecksValidityThenTheLimitThenTheHost) {
    using Tessel::RegisterEntry;
    using Tessel::RunModeFailure;
    Tessel::Serializer serializer;
    EntryManager& manager = serializer.GetEntryManager();
    // Room for one entry, as the kEntryLimit result below shows.
    entrytest::SetLimits(1);
    auto code = [&](const Tessel::MonitoredEntry::EntryProperty& property) {
        try {
            RegisterEntry(manager, property);
            return 0;
        } catch (const RunModeFailure& failure) {
            return failure.code;
        }
    };
    Tessel::MonitoredEntry::EntryProperty invalid = apptest::Property(u"10.0.0.9");
    Tessel::MonitoredEntry::MFP mfp = invalid.GetMFP();
    // Clearing the HTTP port makes the entry invalid.
    mfp.SetHTTP(boost::none);  // SSL off needs the HTTP port
    invalid.SetMFP(mfp);
    EXPECT_EQ(code(invalid), Tessel::ExitCode::kInvalidEntry);
    EXPECT_EQ(code(apptest::Property(u"10.0.0.1", false)), 0);
    // The limit is now full, yet the invalid entry still gives kInvalidEntry, so validity is
    // checked first.
    EXPECT_EQ(code(invalid), Tessel::ExitCode::kInvalidEntry);
    // The same host at a full limit gives kEntryLimit, not kDuplicateHost, so the limit is checked
    // before the host.
    EXPECT_EQ(code(apptest::Property(u"10.0.0.1")), Tessel::ExitCode::kEntryLimit);
    Tessel::Limits::ENTRY_MAX = 2;
    // With room again, the stored host makes the same property a duplicate.
    EXPECT_EQ(code(apptest::Property(u"10.0.0.1")), Tessel::ExitCode::kDuplicateHost);
    EXPECT_EQ(code(apptest::Property(u"10.0.0.2")), 0);
}

}  // namespace
