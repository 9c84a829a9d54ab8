// data.dat against the faults of the machine it lives on: a process killed in the middle of a
// save, and a disk that fills up during one.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "model_test_support.h"
#include "testkit/testkit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace Tessel::MonitoredEntry;
using ID = Tessel::BasicID<long>;
using namespace std::chrono_literals;

// The saving program's generation: its next identifier, which every machine name repeats.
struct Generation {
    long number = -1;
    bool whole = false;  // every entry says the same generation
};

Generation Read(const Tessel::Serializer& serializer) {
    const EntryDB& db = serializer.GetEntryManager().GetEntryDB();
    Generation read{db.GetNextID().Value(), true};
    const std::u16string name = u"generation " + [&] {
        const std::string n = std::to_string(read.number);
        return std::u16string(n.begin(), n.end());
    }();
    for (const EntryPtr& entry : db.GetEntryList())
        read.whole = read.whole && entry->GetProperty().GetMFP().GetName() == name;
    return read;
}

// The saving program, its standard output on a pipe.
class SaveLoop {
public:
    SaveLoop() {
        const char* program = std::getenv("SAVELOOP_PROGRAM");
        if (!program) throw std::runtime_error("SAVELOOP_PROGRAM is not set");
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = ends[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        char* const argv[] = {const_cast<char*>(program), nullptr};
        const int error = ::posix_spawn(&pid_, program, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (error != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(error));
    }

    ~SaveLoop() {
        if (pid_ > 0) Kill();
        ::close(read_);
    }

    // The next whole line, or none when the program ended or the bound passed.
    std::optional<std::string> Line(std::chrono::milliseconds bound = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const std::size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd ready{read_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(read_, buffer, sizeof buffer);
            if (n <= 0) return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    void Kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    // The lines printed before the end, once the program has ended.
    std::vector<std::string> Rest() {
        std::vector<std::string> lines;
        while (auto line = Line(5s))
            lines.push_back(*line);
        return lines;
    }

private:
    pid_t pid_ = -1;
    int read_ = -1;
    std::string pending_;
};

// "<word> <number>", else none.
std::optional<long> Numbered(const std::string& line, const std::string& word) {
    if (line.rfind(word + " ", 0) != 0) return std::nullopt;
    return std::stol(line.substr(word.size() + 1));
}

class DataFileFaultTest : public ::testing::Test {
protected:
    DataFileFaultTest() : home_("XDG_DATA_HOME", folder_.Str()) {}

    fs::path DataFile() const { return Tessel::Serializer::DataFilePath(); }

    modeltest::TempFolder folder_;
    modeltest::ScopedEnv home_;
};

TEST_F(DataFileFaultTest, AKillDuringASaveLeavesTheLastGoodModelOrTheNewOne) {
    std::mt19937 random(std::random_device{}());
    long lastGood = 0;  // no file yet: an empty model
    // How long one round of the loop takes here, so that the kills spread over whole saves.
    std::chrono::microseconds period{0};
    int killedInASave = 0;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SaveLoop saving;
        const auto loaded = saving.Line();
        ASSERT_TRUE(loaded);
        ASSERT_EQ(Numbered(*loaded, "loaded"), lastGood) << *loaded;
        // Past none or some whole saves, then a random moment of the next one.
        const int saves = period.count() == 0 ? 2 : std::uniform_int_distribution<int>(0, 1)(random);
        auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < saves; ++n) {
            const auto saved = saving.Line();
            ASSERT_TRUE(saved);
            const auto number = Numbered(*saved, "saved");
            ASSERT_TRUE(number) << *saved;
            lastGood = *number;
            if (period.count() == 0 && n == 1)
                period = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start);
            start = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<long>(0, period.count())(random)));
        saving.Kill();
        for (const std::string& line : saving.Rest()) {
            const auto number = Numbered(line, "saved");
            ASSERT_TRUE(number) << line;
            lastGood = *number;
        }
        if (fs::exists(DataFile().string() + ".tmp")) ++killedInASave;

        Tessel::Serializer reread;
        ASSERT_NO_THROW(reread.Load());
        const Generation found = Read(reread);
        EXPECT_TRUE(found.whole);
        // The save that was killed may have completed its rename.
        EXPECT_TRUE(found.number == lastGood || found.number == lastGood + 1)
            << "found " << found.number << ", last good " << lastGood;
        lastGood = found.number;
    }
    // Most kills land in a save, which is most of the program's time; some certainly do.
    EXPECT_GT(killedInASave, 0);
    RecordProperty("KilledInASave", killedInASave);
}

// A small tmpfs over `folder` in a mount namespace of this process alone, so that nothing outside
// sees it and it goes with the process. Needs root, or an unprivileged user namespace, and a
// process without other threads. The reason when it cannot be made.
std::optional<std::string> MountSmallDisk(const fs::path& folder, std::size_t bytes) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    const int flags = uid == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS;
    if (::unshare(flags) != 0) return std::string("no private mount namespace: ") + std::strerror(errno);
    if (uid != 0) {
        testkit::WriteFile("/proc/self/setgroups", "deny");
        testkit::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        testkit::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts cannot be made private: ") + std::strerror(errno);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tessel-full-disk", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    return std::nullopt;
}

// One entry with a machine name of `size` characters, which makes the file's size.
EntryDB::State Model(long next, std::size_t size) {
    const MFP mfp(std::u16string(size, u'm'), u"127.0.0.1", 80, boost::none, false);
    auto entry = std::make_shared<Entry>(
        ID(0), EntryProperty(true, mfp, User(boost::none, u"alice", Password(u"pw")), Config()));
    return EntryDB::State{ID(next), {entry}};
}

// Every byte of room left goes to a new file, whose path it returns.
fs::path Fill(const fs::path& folder) {
    const fs::path filler = folder / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot make the filler");
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'f');
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
    return filler;
}

constexpr std::size_t kDisk = 256 * 1024;

TEST_F(DataFileFaultTest, ASaveOnAFullDiskFailsAndLosesNothing) {
    if (const auto reason = MountSmallDisk(folder_.Path(), kDisk)) GTEST_SKIP() << *reason;

    Tessel::Serializer serializer;
    EntryDB::State first = Model(1, 20000);
    serializer.GetEntryManager().GetEntryDB().SwapState(first);
    serializer.Save();
    const std::string good = testkit::ReadFile(DataFile());

    const fs::path filler = Fill(folder_.Path());

    // The same model, one identifier further: it does not fit beside the file it replaces.
    EntryDB::State second = Model(2, 20000);
    serializer.GetEntryManager().GetEntryDB().SwapState(second);
    EXPECT_ANY_THROW(serializer.Save());
    EXPECT_TRUE(testkit::ReadFile(DataFile()) == good) << "data.dat changed";
    EXPECT_FALSE(fs::exists(DataFile().string() + ".tmp"));

    // With room again (a load writes its backup), the old model loads, and the same save goes
    // through.
    fs::remove(filler);
    {
        Tessel::Serializer reread;
        ASSERT_NO_THROW(reread.Load());
        EXPECT_EQ(reread.GetEntryManager().GetEntryDB().GetNextID(), ID(1));
    }
    serializer.Save();
    Tessel::Serializer reread;
    reread.Load();
    EXPECT_EQ(reread.GetEntryManager().GetEntryDB().GetNextID(), ID(2));
}

// A start on a full disk cannot write the load's backup: the file is not broken for that, so it
// stays where the next start finds it, and this run never replaces it.
TEST_F(DataFileFaultTest, ALoadOnAFullDiskKeepsTheFileInPlace) {
    if (const auto reason = MountSmallDisk(folder_.Path(), kDisk)) GTEST_SKIP() << *reason;
    std::string good;
    {
        Tessel::Serializer previousRun;
        EntryDB::State model = Model(1, 20000);
        previousRun.GetEntryManager().GetEntryDB().SwapState(model);
        previousRun.Save();
        good = testkit::ReadFile(DataFile());
    }
    const fs::path filler = Fill(folder_.Path());

    Tessel::Serializer starting;
    const auto outcome = starting.LoadWithRecovery();
    EXPECT_FALSE(outcome.Loaded);
    EXPECT_TRUE(outcome.Error);
    EXPECT_TRUE(outcome.BrokenFile.empty());
    EXPECT_TRUE(testkit::ReadFile(DataFile()) == good) << "data.dat changed";
    fs::remove(filler);
    EXPECT_ANY_THROW(starting.Save());
    EXPECT_TRUE(testkit::ReadFile(DataFile()) == good) << "data.dat changed";

    Tessel::Serializer next;
    EXPECT_TRUE(next.LoadWithRecovery().Loaded);
    EXPECT_EQ(next.GetEntryManager().GetEntryDB().GetNextID(), ID(1));
}

}  // namespace
