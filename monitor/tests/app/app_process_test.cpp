// Tessel2 as a process: the install paths that end before the settings sheet, against a running
// instance played by a thread of this test, and the tray program itself as a running instance,
// whose stop never waits for a machine that misbehaves.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "Tessel/Application/ExitCodes.h"
#include "../entry_test_support.h"
#include "Tessel/UI/InstanceChannel.h"
#include "app_test_support.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace {

using apptest::Child;
using apptest::FakeInstance;

std::vector<std::string> Split(const std::string& bytes) {
    std::vector<std::string> words;
    std::string word;
    for (char c : bytes) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

class ProcessTest : public uitestkit::Test {
protected:
    std::vector<std::string> Line(std::vector<std::string> more = {}) const {
        std::vector<std::string> line{
            "--install", "--host", "127.0.0.1", "--http", std::to_string(machine_.HttpPort()),
            "--uname",   "Alice",  "--uid",     "alice"};
        line.insert(line.end(), more.begin(), more.end());
        return line;
    }

    apptest::Folders folders_;
    fakemachine::Machine machine_;
};

TEST_F(ProcessTest, WithoutAWindowSystemOneLineAnd10) {
    Child child(
        {"--uninstall"},
        {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    EXPECT_EQ(child.Wait(), Tessel::ExitCode::kStartFailed);
    const std::vector<std::string> lines = testkit::Lines(child.Stderr());
    ASSERT_EQ(lines.size(), 1u) << child.Stderr();
    EXPECT_NE(lines[0].find("DISPLAY"), std::string::npos) << lines[0];
    EXPECT_EQ(child.Stdout(), "");
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

// A display number that no X server of this machine serves: neither its socket file nor its
// abstract socket exists.
std::string UnservedDisplay() {
    const std::string sockets = testkit::ReadFile("/proc/net/unix");
    for (int number = 59;; ++number) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (!std::filesystem::exists(socket) && sockets.find("@" + socket + "\n") == std::string::npos &&
            sockets.find("@" + socket + " ") == std::string::npos)
            return std::string(":").append(std::to_string(number));
    }
}

// A display that is set but cannot be reached ends the start as no display at all: Qt's platform
// plugin would abort the process.
TEST_F(ProcessTest, AnUnreachableDisplayEndsLikeNoneWithOneLineAnd10) {
    using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const std::pair<const char*, Environment> cases[] = {
        {"DISPLAY",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", UnservedDisplay()}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"WAYLAND_DISPLAY",
         {{"QT_QPA_PLATFORM", std::nullopt}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "tessel-no-compositor"}}},
        {"QT_QPA_PLATFORM",
         {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", UnservedDisplay()}, {"WAYLAND_DISPLAY", std::nullopt}}},
    };
    for (const auto& [name, environment] : cases) {
        Child child(std::vector<std::string>{}, environment);
        EXPECT_EQ(child.Wait(), Tessel::ExitCode::kStartFailed) << name << ": " << child.Stderr();
        const std::vector<std::string> lines = testkit::Lines(child.Stderr());
        ASSERT_EQ(lines.size(), 1u) << name << ": " << child.Stderr();
        EXPECT_NE(lines[0].find("Tessel2: no window system"), std::string::npos) << lines[0];
        EXPECT_EQ(child.Stdout(), "") << name;
        EXPECT_FALSE(std::filesystem::exists(folders_.DataFolder())) << name << ": nothing written";
        EXPECT_TRUE(std::filesystem::is_empty(folders_.Runtime())) << name << ": no lock, no socket";
    }
}

TEST_F(ProcessTest, UninstallWithoutAnInstanceEndsWith0) {
    Child child({"--uninstall"});
    EXPECT_EQ(child.Wait(), Tessel::ExitCode::kSuccess) << child.Stderr();
}

TEST_F(ProcessTest, UninstallClosesTheRunningInstance) {
    FakeInstance instance(FakeInstance::ReleasingAt(1));
    Child child({"-u"});
    EXPECT_EQ(child.Wait(), Tessel::ExitCode::kSuccess) << child.Stderr();
    EXPECT_EQ(instance.Closes(), 1);
}

TEST_F(ProcessTest, InstallPathsThatEndBeforeTheSheet) {
    struct Case {
        const char* name;
        std::vector<std::string> line;
        std::vector<Tessel::MonitoredEntry::EntryProperty> stored;
        bool heldByAnother;
        int expected;
    };
    const Case cases[] = {
        {"invalid options",
         {"--install", "--host", "127.0.0.1", "--uname", "Alice"},
         {},
         true,
         Tessel::ExitCode::kInvalidOptions},
        {"the lock kept, no instance found", Line(), {}, true, Tessel::ExitCode::kNotReleased},
        {"ENTRY_MAX entries",
         Line(),
         {apptest::Property(u"10.0.0.1"), apptest::Property(u"10.0.0.2"), apptest::Property(u"10.0.0.3")},
         false,
         Tessel::ExitCode::kEntryLimit},
        {"the same host",
         Line(),
         {apptest::Property(u"127.0.0.1", false)},
         false,
         Tessel::ExitCode::kDuplicateHost},
    };
    for (const Case& c : cases) {
        std::error_code ignored;
        std::filesystem::remove(folders_.DataFile(), ignored);
        if (!c.stored.empty()) apptest::StoreEntries(c.stored, 1);
        const std::string data = testkit::ReadFile(folders_.DataFile());
        std::optional<FakeInstance> holder;
        if (c.heldByAnother) holder.emplace(FakeInstance::Unreachable());
        Child child(c.line);
        EXPECT_EQ(child.Wait(), c.expected) << c.name << ": " << child.Stderr();
        EXPECT_EQ(testkit::ReadFile(folders_.DataFile()), data) << c.name;
        holder.reset();
        EXPECT_TRUE(apptest::InstanceLockIsFree()) << c.name;
    }
}

TEST_F(ProcessTest, ThePasswordIsGoneFromTheCommandLineWhileTheInstallRuns) {
    const std::string password = "Zq9!Kv";
    std::atomic<pid_t> pid{0};
    std::mutex lock;
    std::vector<std::vector<std::string>> seen;
    // The install waits for this instance's answer: a moment at which it has parsed its line and
    // is still running. The instance never lets go of the lock, so the run ends before the sheet.
    FakeInstance::Script script = FakeInstance::ReleasingAt(0);
    script.onClose = [&] {
        const std::vector<std::string> words =
            Split(testkit::ReadFile("/proc/" + std::to_string(pid.load()) + "/cmdline"));
        std::lock_guard guard(lock);
        seen.push_back(words);
    };
    FakeInstance instance(script);
    Child child(Line({"--upass", password}));
    pid = child.Pid();
    EXPECT_EQ(child.Wait(), Tessel::ExitCode::kNotReleased) << child.Stderr();
    EXPECT_EQ(instance.Closes(), 3);

    std::lock_guard guard(lock);
    ASSERT_FALSE(seen.empty());
    for (const std::vector<std::string>& words : seen) {
        ASSERT_EQ(words.size(), 12u);
        EXPECT_EQ(words[8], "--uid");
        EXPECT_EQ(words[9], "alice");
        EXPECT_EQ(words[10], "--upass");
        EXPECT_EQ(words[11], std::string(password.size(), '*'));
        for (const std::string& word : words)
            EXPECT_EQ(word.find("Zq9"), std::string::npos) << word;
    }
}

TEST_F(ProcessTest, AnInstallAtItsSheetNoLongerShowsAnyByteOfThePassword) {
    // Bytes that nothing else on the line has: no byte of it may be left anywhere.
    const std::string password = "ZQ#%XW";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--upass", password}, "--upass"},
        {{"--upa=" + password}, "--upa="},
    };
    for (const auto& [more, form] : cases) {
        std::error_code ignored;
        std::filesystem::remove(folders_.DataFile(), ignored);
        machine_.ClearLog();
        Child child(Line(more));
        // Its machine's name was asked for: the next step is the sheet, which waits for a person.
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                const auto log = machine_.Log();
                return std::any_of(log.begin(), log.end(), [](const fakemachine::LogEntry& entry) {
                    return entry.command == "GETMACHINESETTINGS";
                });
            },
            std::chrono::seconds(60)))
            << form << ": " << child.Stderr();
        const std::string cmdline = "/proc/" + std::to_string(child.Pid()) + "/cmdline";
        std::vector<std::string> words;
        const auto gone = [&] {
            words = Split(testkit::ReadFile(cmdline));
            // The program's own path is the build's, with letters of its own.
            return std::all_of(words.begin() + (words.empty() ? 0 : 1), words.end(), [&](const std::string& word) {
                return word.find_first_of(password) == std::string::npos;
            });
        };
        EXPECT_TRUE(testkit::WaitUntil(gone)) << form;
        const std::string masked(password.size(), '*');
        if (form == "--upass") {
            ASSERT_EQ(words.size(), 12u) << form;
            EXPECT_EQ(words[10], "--upass");
            EXPECT_EQ(words[11], masked);
        } else {
            ASSERT_EQ(words.size(), 11u) << form;
            EXPECT_EQ(words[10], "--upa=" + masked);
        }

        // Still at the sheet: ended there, it has saved nothing.
        int status = 0;
        ASSERT_EQ(::waitpid(child.Pid(), &status, WNOHANG), 0) << form << ": it ended; " << child.Stderr();
        ASSERT_EQ(::kill(child.Pid(), SIGKILL), 0);
        EXPECT_EQ(child.Wait(), std::nullopt) << form << ": ended by the signal";
        EXPECT_FALSE(std::filesystem::exists(folders_.DataFile())) << form;
        EXPECT_EQ(child.Stderr().find(password), std::string::npos) << child.Stderr();
        EXPECT_TRUE(apptest::InstanceLockIsFree()) << form;
    }
}

// The normal start as the tray program: ready once it listens and has taken over SIGTERM, the
// last step of its start.
class RunningTest : public ProcessTest {
protected:
    static bool WaitReady(const Child& child) { return apptest::WaitRunning(child); }

    // data.dat's inode: a save puts a new file in its place.
    ino_t DataInode() const {
        struct stat info {};
        return ::stat(folders_.DataFile().c_str(), &info) == 0 ? info.st_ino : 0;
    }
};

TEST_F(RunningTest, ASecondStartGives11AndTheFirstKeepsRunning) {
    Child first(std::vector<std::string>{});
    ASSERT_TRUE(WaitReady(first)) << first.Stderr();
    Child second(std::vector<std::string>{});
    EXPECT_EQ(second.Wait(), Tessel::ExitCode::kBusy) << second.Stderr();
    EXPECT_EQ(::kill(first.Pid(), 0), 0);
    EXPECT_NE(Tessel::UI::FindRunningMainFrame(), nullptr);
    Child uninstall({"--uninstall"});
    EXPECT_EQ(uninstall.Wait(), Tessel::ExitCode::kSuccess) << uninstall.Stderr();
    EXPECT_EQ(first.Wait(), Tessel::ExitCode::kSuccess) << first.Stderr();
}

TEST_F(RunningTest, UninstallEndsARunningInstanceWhichSavesAndEndsWith0) {
    apptest::StoreEntries({apptest::Property(u"127.0.0.1", false)}, 2);
    const std::vector<apptest::StoredEntry> stored = apptest::LoadEntries();
    const ino_t before = DataInode();
    Child running(std::vector<std::string>{});
    ASSERT_TRUE(WaitReady(running)) << running.Stderr();
    Child uninstall({"-u"});
    EXPECT_EQ(uninstall.Wait(), Tessel::ExitCode::kSuccess) << uninstall.Stderr();
    EXPECT_EQ(running.Wait(), Tessel::ExitCode::kSuccess) << running.Stderr();
    EXPECT_NE(DataInode(), before);
    EXPECT_EQ(apptest::LoadEntries(), stored);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

// An installer that starts the program and stops it at once: a SIGTERM that comes as soon as the
// instance's socket appears, while the start still runs, ends it as one after the start does.
TEST_F(RunningTest, ASigtermDuringTheStartWaitsForItThenSavesAndEndsWith0) {
    apptest::StoreEntries({apptest::Property(u"127.0.0.1", false), apptest::Property(u"127.0.0.2", false)}, 20);
    const ino_t before = DataInode();
    Child running(std::vector<std::string>{});
    const std::string socket = Tessel::UI::InstanceChannelName().toStdString();
    ASSERT_TRUE(testkit::WaitUntil([&] { return std::filesystem::exists(socket) || running.Ended(); },
                                   std::chrono::seconds(60)))
        << running.Stderr();
    ASSERT_EQ(::kill(running.Pid(), SIGTERM), 0);
    EXPECT_EQ(running.Wait(), Tessel::ExitCode::kSuccess) << "not killed by the signal; " << running.Stderr();
    EXPECT_NE(DataInode(), before);
    EXPECT_EQ(apptest::LoadEntries().size(), 2u);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

TEST_F(RunningTest, SigtermSavesAndEndsWith0) {
    apptest::StoreEntries({apptest::Property(u"127.0.0.1", false)}, 1);
    const ino_t before = DataInode();
    Child running(std::vector<std::string>{});
    ASSERT_TRUE(WaitReady(running)) << running.Stderr();
    ASSERT_EQ(::kill(running.Pid(), SIGTERM), 0);
    EXPECT_EQ(running.Wait(), Tessel::ExitCode::kSuccess) << running.Stderr();
    EXPECT_NE(DataInode(), before);
    EXPECT_EQ(apptest::LoadEntries().size(), 1u);
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

// The pop-up of a new event fetches its thumbnail from a machine that stalls in the middle of it,
// far within the thumbnail's time-outs (30 s): SIGTERM still saves the event and ends with 0 at once.
TEST_F(RunningTest, SigtermWhileAPopupsThumbnailStallsEndsAtOnceWith0) {
    fakemachine::MachineOptions options;
    options.holdLimit = std::chrono::seconds(120);
    fakemachine::Machine stalled(options);
    stalled.AddUser({"alice", "Alice", ""});
    stalled.AddItem("alice", {});
    fakemachine::Script stall;
    stall.stallAfter = 10;
    stalled.SetScript("KVD=6", stall, 10);
    Tessel::MonitoredEntry::EntryProperty property = apptest::Property(u"127.0.0.1");
    Tessel::MonitoredEntry::MFP mfp = property.GetMFP();
    mfp.SetHTTP(stalled.HttpPort());
    property.SetMFP(mfp);
    property.SetUser(Tessel::MonitoredEntry::User(boost::none, u"alice", Tessel::MonitoredEntry::Password()));
    apptest::StoreEntries({property}, 0);

    Child running(std::vector<std::string>{});
    ASSERT_TRUE(WaitReady(running)) << running.Stderr();
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            const auto log = stalled.Log();
            return std::any_of(log.begin(), log.end(), [](const auto& entry) { return entry.route == "KVD=6"; });
        },
        std::chrono::seconds(60)))
        << running.Stderr();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(running.Pid(), SIGTERM), 0);
    EXPECT_EQ(running.Wait(), Tessel::ExitCode::kSuccess) << running.Stderr();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(10))
        << "not the 30 s of the receive time-out";
    const auto stored = apptest::LoadEntries();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].events.size(), 1u) << "the event came before the stop and was saved";
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

// The tray program with three entries on three machines, one of which misbehaves in the middle of
// a feed fetch; every time-out at its default (30 s and more). SIGTERM ends it long before any of
// them, with data.dat saved and the other two machines unsubscribed.
struct Misbehaviour {
    const char* name;
    // From now on, in every exchange.
    std::function<void(fakemachine::Machine&)> apply;
    bool neverRead = false;
};

std::ostream& operator<<(std::ostream& out, const Misbehaviour& misbehaviour) {
    return out << misbehaviour.name;
}

constexpr auto kForever = std::chrono::minutes(10);

std::function<void(fakemachine::Machine&)> Scripted(std::function<void(fakemachine::Script&)> set) {
    return [set](fakemachine::Machine& machine) {
        fakemachine::Script script;
        set(script);
        for (const char* route : {"FEED", "UNSUBSCRIBETOFEED", "SUBSCRIBETOFEED", "GETMACHINESETTINGS", "GETUSERINFO"})
            machine.SetScript(route, script, 100);
    };
}

const Misbehaviour kMisbehaviours[] = {
    {"StallsMidReply", Scripted([](fakemachine::Script& s) { s.stallAfter = 40; })},
    {"DripsForever", Scripted([](fakemachine::Script& s) {
         s.dripBytes = 1;
         s.dripInterval = std::chrono::seconds(1);
         s.dripForever = true;
     })},
    {"NeverReads", [](fakemachine::Machine& machine) { machine.SetNeverRead(true); }, true},
};

class StopTest : public RunningTest, public ::testing::WithParamInterface<Misbehaviour> {
protected:
    StopTest() {
        for (int i = 0; i < 3; ++i) {
            fakemachine::MachineOptions options;
            options.address = "127.0.0." + std::to_string(i + 1);
            options.signalOnAdd = true;
            options.holdLimit = kForever;
            machines_.push_back(std::make_unique<fakemachine::Machine>(options));
            machines_[i]->AddUser({UserId(i), DisplayName(i), UserId(i) + "-pw"});
            machines_[i]->AddItem(UserId(i), Titled(News(i)));
        }
    }

    static std::string UserId(int i) { return "user" + std::to_string(i); }
    static std::string DisplayName(int i) { return "User " + std::to_string(i); }
    static std::string News(int i) { return "news " + std::to_string(i); }
    static fakemachine::ItemSpec Titled(std::string title) {
        fakemachine::ItemSpec item;
        item.title = std::move(title);
        return item;
    }

    // Told nothing (no pop-up, no download), with the names that the machine reports.
    Tessel::MonitoredEntry::EntryProperty Entry(int i) const {
        using namespace Tessel::MonitoredEntry;
        Config config = entrytest::ValidConfig();
        config.Notice = false;
        const auto wide = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
        return EntryProperty(true,
                             MFP(std::u16string(u"Ombrel Fake"), wide(machines_[i]->Address()),
                                 machines_[i]->HttpPort(), OptionalPort(), false),
                             User(wide(DisplayName(i)), wide(UserId(i)), Password(wide(UserId(i) + "-pw"))), config);
    }

    // The events of each entry in data.dat, as info texts.
    static std::vector<std::vector<std::u16string>> StoredEvents() {
        std::vector<std::vector<std::u16string>> events;
        for (const apptest::StoredEntry& entry : apptest::LoadEntries())
            events.push_back(entry.events);
        return events;
    }

    static bool Holds(const std::vector<std::u16string>& events, const std::string& info) {
        return std::find(events.begin(), events.end(), std::u16string(info.begin(), info.end())) != events.end();
    }

    std::vector<std::unique_ptr<fakemachine::Machine>> machines_;
};

TEST_P(StopTest, SigtermEndsLongBeforeAnyTimeOutSavesAndUnsubscribesTheOthers) {
    apptest::StoreEntries({Entry(0), Entry(1), Entry(2)}, 1);
    // A signal port of this test's, and a save twice a second: data.dat shows what was logged.
    const std::uint16_t port = testkit::FreeUdpPort();
    testkit::WriteFile(folders_.ConfigFile(), "PORT = " + std::to_string(port) +
                                                  "\nREGULAR_SERIALIZE_INTERVAL_MS = 500\nVERSION = 1.00\n");
    Child running(std::vector<std::string>{});
    ASSERT_TRUE(WaitReady(running)) << running.Stderr();
    for (const auto& machine : machines_) {
        for (const char* route : {"SUBSCRIBETOFEED", "FEED", "GETMACHINESETTINGS", "GETUSERINFO"})
            ASSERT_TRUE(testkit::WaitUntil(
                [&] {
                    const auto log = machine->Log();
                    return std::any_of(log.begin(), log.end(), [&](const auto& entry) { return entry.route == route; });
                },
                std::chrono::seconds(60)))
                << route << ": " << running.Stderr();
    }
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            const auto events = StoredEvents();
            return events.size() == 3 && Holds(events[0], News(0)) && Holds(events[1], News(1)) &&
                   Holds(events[2], News(2));
        },
        std::chrono::seconds(60)))
        << running.Stderr();

    // The first entry's next fetch, which the new item signals, meets the misbehaviour.
    fakemachine::Machine& broken = *machines_[0];
    const std::size_t connections = broken.Connections();
    const std::size_t feeds = broken.Log().size();
    GetParam().apply(broken);
    broken.AddItem(UserId(0), Titled("late news"));
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            return broken.Connections() > connections && (GetParam().neverRead || broken.Log().size() > feeds);
        },
        std::chrono::seconds(60)))
        << running.Stderr();

    const auto term = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(running.Pid(), SIGTERM), 0);
    EXPECT_EQ(running.Wait(std::chrono::seconds(60)), Tessel::ExitCode::kSuccess) << running.Stderr();
    // Far below the time-outs: it did not wait for the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - term, std::chrono::seconds(10));

    const auto events = StoredEvents();
    ASSERT_EQ(events.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(Holds(events[i], "event a")) << i;
        EXPECT_TRUE(Holds(events[i], News(i))) << i;
    }
    EXPECT_FALSE(Holds(events[0], "late news"));
    for (int i = 1; i < 3; ++i) {
        const auto log = machines_[i]->Log();
        EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const auto& entry) { return entry.route == "UNSUBSCRIBETOFEED"; }),
                  1)
            << i;
    }
    EXPECT_TRUE(apptest::InstanceLockIsFree());
}

std::string MisbehaviourName(const ::testing::TestParamInfo<Misbehaviour>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(OneMachineOfThree, StopTest, ::testing::ValuesIn(kMisbehaviours), MisbehaviourName);

}  // namespace
