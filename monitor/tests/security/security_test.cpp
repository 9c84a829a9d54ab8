// Where a password may leak: one full exchange with the loopback fake machine (subscribe, feed,
// a new event, its document, unsubscribe) done by the program's side in a process of its own
// (security_exchange), with obxxpars.so and the search agent loaded from a private folder beside
// their enabled debug logs and Qt's debug output on. Afterwards no file it left and none of its
// output holds the password, its Base64, the Base64 of the credentials sent, or the scrambled texts
// that went over the wire; its data and settings files are 0600, their folders and the temporary
// folder 0700.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QByteArray>

#include "fakemachine/machine.h"
#include "fakemachine/utilities.h"
#include "testkit/testkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Base64(const std::string& bytes) {
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

// A program beside this test, started with the environment changed by `changes`; its standard
// output and error go to `output`. Killed when it outlives the bound.
std::optional<int> RunBeside(const std::string& name, const std::vector<std::string>& arguments,
                             const std::vector<std::pair<std::string, std::string>>& changes,
                             const fs::path& output, std::chrono::milliseconds bound) {
    std::vector<std::pair<std::string, std::optional<std::string>>> set(changes.begin(), changes.end());
    const pid_t pid = testkit::SpawnBeside(name, arguments, set, output);
    if (pid < 0) return std::nullopt;
    int status = 0;
    if (!testkit::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    if (!WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool Logged(const fakemachine::Machine& machine, const std::string& route) {
    const auto log = machine.Log();
    return std::any_of(log.begin(), log.end(), [&](const fakemachine::LogEntry& entry) { return entry.route == route; });
}

fs::perms Mode(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

class Security : public ::testing::Test {
protected:
    Security() {
        for (const char* folder : {"bin", "out", "data", "run", "cache", "home", "tmp"}) {
            fs::create_directory(root_ / folder);
            fs::permissions(root_ / folder, fs::perms::owner_all);
        }
        // Loaded from here instead of the build's folder, their logs are this test's own.
        const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
        for (const char* library : {"obxxpars.so", "obxcodec.so", "libobxlasterror.so", "obxscoutagent.so"})
            fs::copy_file(built / library, root_ / "bin" / library);
        for (const char* log : {"obxxpars.log", "obxscoutagent.log"})
            testkit::WriteFile(root_ / "bin" / log, "");
    }

    testkit::TempDir root_;
};

TEST_F(Security, AFullExchangeWithEveryLogOnLeavesThePasswordNowhere) {
    const std::string user = "alice", password = "Pw-7tQ!x";
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    fakemachine::Machine machine(options);
    machine.AddUser({user, "Alice Example", password});

    std::optional<int> code;
    std::thread exchange([&] {
        code = RunBeside("security_exchange", {std::to_string(machine.HttpPort()), user, password},
                         {{"LD_LIBRARY_PATH", (root_ / "bin").string()},
                          {"XDG_DATA_HOME", (root_ / "data").string()},
                          {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                          {"XDG_CACHE_HOME", (root_ / "cache").string()},
                          {"HOME", (root_ / "home").string()},
                          {"TMPDIR", (root_ / "tmp").string()},
                          {"QT_LOGGING_RULES", "*.debug=true"}},
                         root_ / "out", 100s);
    });
    // A new document once the feed was fetched: the machine signals the subscribed port.
    const bool fetched = testkit::WaitUntil([&] { return Logged(machine, "FEED"); }, 60s);
    if (fetched) {
        fakemachine::ItemSpec item;
        item.document = "%PDF-1.4 a document";
        machine.AddItem(user, item);
    }
    exchange.join();
    const std::string err = testkit::ReadFile(root_ / "out" / "stderr");
    ASSERT_TRUE(fetched) << err;
    ASSERT_EQ(code, 0) << err;
    for (const char* route : {"SUBSCRIBETOFEED", "FEED", "KVD=1", "UNSUBSCRIBETOFEED"})
        EXPECT_TRUE(Logged(machine, route)) << route;
    const std::string log = testkit::ReadFile(root_ / "bin" / "obxxpars.log");
    EXPECT_NE(log.find("SUBSCRIBETOFEED"), std::string::npos) << "the library's log was on";
    EXPECT_NE(log.find("Authorization: Basic ********"), std::string::npos);
    EXPECT_NE(err.find("qt."), std::string::npos) << "Qt's debug output was on";

    // What went over the wire for the password.
    std::set<std::string> secrets{password, Base64(password), Base64(user + ":" + password)};
    std::size_t scrambled = 0;
    for (const fakemachine::LogEntry& entry : machine.Log()) {
        for (const auto& [name, value] : entry.headers)
            if (name == "Authorization" && value.rfind("Basic ", 0) == 0) secrets.insert(value.substr(6));
        for (const std::string& text : fakemachine::ElementTexts(entry.body, "PASSWORD")) {
            secrets.insert(text);
            ++scrambled;
        }
    }
    EXPECT_GT(scrambled, 0u) << "the exchange sent a scrambled password";
    for (const auto& item : fs::recursive_directory_iterator(root_.Path())) {
        if (!item.is_regular_file() || item.path().extension() == ".so") continue;
        const std::string bytes = testkit::ReadFile(item.path());
        for (const std::string& secret : secrets)
            EXPECT_EQ(bytes.find(secret), std::string::npos) << item.path() << " holds " << secret;
    }

    // Private folders and files.
    const fs::path velkor = root_ / "data" / "Velkor", data = velkor / "Ombrel Box" / "Tessel2";
    for (const std::string file : {"config.dat", "data.dat", "data.dat.bak"})
        EXPECT_TRUE(fs::exists(data / file)) << file;
    for (const fs::path& top : {velkor, root_ / "run" / "Velkor"}) {
        EXPECT_EQ(Mode(top), fs::perms::owner_all) << top;
        for (const auto& item : fs::recursive_directory_iterator(top)) {
            if (item.is_directory()) {
                EXPECT_EQ(Mode(item.path()), fs::perms::owner_all) << item.path();
            } else {
                EXPECT_EQ(Mode(item.path()), fs::perms::owner_read | fs::perms::owner_write) << item.path();
            }
        }
    }
}

}  // namespace
