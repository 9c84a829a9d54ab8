// Tessel2 as a process, offscreen, with three monitored entries and full event logs, each entry on
// a fake machine of its own on 127.0.0.1 (so that the entries subscribe and are live). data.dat is
// filled beforehand by the engine from the machines, as model_bench fills it, and put back before
// every start. Prints:
//
// 1. Start: from the spawn to the main frame running, which is when the process catches SIGTERM
//    (the last step of the main frame's start, after the tray icon, data.dat's load and the
//    engine's start; the process tests wait for the same mark). Also the time to the instance
//    channel's socket, which the main frame opens just before it sets up the tray icon.
// 2. Idle: CPU time (utime + stime of /proc/<pid>/stat) per minute over a window that begins a
//    while after the start, resident memory (VmRSS, VmHWM) at its end, and which threads woke.
// 3. Shut-down: from SIGTERM to the process's end, with the three entries subscribed: with every
//    machine well, and with one of them misbehaving in the feed fetch that a signal has just
//    started (it stalls mid-reply, drips a byte a second forever, or never reads the request; last
//    a machine that reads nothing at all, whose unsubscription then meets the stop's deadline).
//
//   app_bench [--runs N] [--idle-after S] [--idle-window S]
//
// The idle window begins S seconds after the spawn (default 60) and lasts S seconds (default 60);
// it is measured in the first run. Every run gives a start and a shut-down; each misbehaviour has
// N runs of its own.

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/config/Config.h"
#include "bench_entries.h"
#include "bench_support.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace Tessel::MonitoredEntry;
using Clock = std::chrono::steady_clock;
using Millis = std::chrono::duration<double, std::milli>;
using bench::Require;
using bench::Verdict;

constexpr const char* kUsers[] = {"alice", "bob", "carol"};
// Entries are unique by host text: three texts of 127.0.0.1, one machine (port) each.
constexpr const char16_t* kHosts[] = {u"127.0.0.1", u"localhost", u"LOCALHOST"};

// What one machine does from the signal before the SIGTERM on.
struct Misbehaviour {
    const char* name;
    std::function<void(fakemachine::Machine&)> apply;
    // The fetch's connection is never read: the machine's request log cannot show it in flight.
    bool neverRead = false;
    // Once the fetch is in flight: the machine is put right for what follows (the unsubscription).
    bool rightAfterTheFetch = false;
};

fakemachine::Script FeedScript(const std::function<void(fakemachine::Script&)>& set) {
    fakemachine::Script script;
    set(script);
    return script;
}

const Misbehaviour kMisbehaviours[] = {
    {"one machine stalls mid-reply",
     [](fakemachine::Machine& m) { m.SetScript("FEED", FeedScript([](fakemachine::Script& s) { s.stallAfter = 40; })); }},
    {"one machine drips a byte a second forever",
     [](fakemachine::Machine& m) {
         m.SetScript("FEED", FeedScript([](fakemachine::Script& s) {
                         s.dripBytes = 1;
                         s.dripInterval = std::chrono::seconds(1);
                         s.dripForever = true;
                     }));
     }},
    {"one machine never reads the fetch", [](fakemachine::Machine& m) { m.SetNeverRead(true); }, true, true},
    {"one machine never reads (unsubscription too)", [](fakemachine::Machine& m) { m.SetNeverRead(true); }, true},
};

// The misbehaving machine of the three.
constexpr int kBroken = 1;

// config.dat with every default but the receiver's port.
void WriteConfig(std::uint16_t port) {
    Tessel::Config::GetInstance().Load();
    const fs::path file = fs::path(Tessel::Serializer::DataFilePath()).parent_path() / "config.dat";
    std::string text;
    for (const std::string& line : testkit::Lines(testkit::ReadFile(file)))
        text += (line.rfind("PORT = ", 0) == 0 ? "PORT = " + std::to_string(port) : line) + "\n";
    testkit::WriteFile(file, text);
}

std::string ProcFile(pid_t pid, const std::string& name) {
    return testkit::ReadFile("/proc/" + std::to_string(pid) + "/" + name);
}

bool CatchesSigterm(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// A "Key:   value kB" line of /proc/<pid>/status (or of a task's).
long StatusField(const std::string& status, const std::string& key) {
    for (const std::string& line : testkit::Lines(status))
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

// The fields of a stat line after the name in parentheses, numbered as proc(5) numbers them (3 on).
std::vector<std::string> StatFields(const std::string& stat, std::string* name = nullptr) {
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return {};
    if (name) *name = stat.substr(open + 1, close - open - 1);
    std::vector<std::string> fields(3);
    std::istringstream words(stat.substr(close + 1));
    for (std::string word; words >> word;)
        fields.push_back(word);
    return fields;
}

// utime + stime, in ms.
double CpuMs(const std::string& stat) {
    const std::vector<std::string> fields = StatFields(stat);
    if (fields.size() <= 15) return 0;
    return (std::stod(fields[14]) + std::stod(fields[15])) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Task {
    std::string name;
    long switches = 0;   // voluntary and involuntary: each a wake-up or a preemption
    double onCpuMs = 0;  // schedstat's run time, in ns there
};

std::map<std::string, Task> Tasks(pid_t pid) {
    std::map<std::string, Task> tasks;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        try {
            Task task;
            StatFields(testkit::ReadFile(entry.path() / "stat"), &task.name);
            const std::string status = testkit::ReadFile(entry.path() / "status");
            task.switches = StatusField(status, "voluntary_ctxt_switches") +
                            StatusField(status, "nonvoluntary_ctxt_switches");
            std::istringstream schedstat(testkit::ReadFile(entry.path() / "schedstat"));
            double ns = 0;
            schedstat >> ns;
            task.onCpuMs = ns / 1e6;
            tasks[entry.path().filename().string()] = task;
        } catch (...) {
            // The thread ended in between.
        }
    }
    return tasks;
}

// On-CPU time of the calling thread, ms.
double ThreadOnCpuMs() {
    std::istringstream schedstat(testkit::ReadFile("/proc/thread-self/schedstat"));
    double ns = 0;
    schedstat >> ns;
    return ns / 1e6;
}

// The floor under the idle figure: a bare thread of this process that waits 300 ms at a time (as
// the detected-event consumer pops its queue) while the window runs, its on-CPU time per minute.
class BareWaker {
public:
    BareWaker()
        : thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              const auto start = Clock::now();
              const double before = ThreadOnCpuMs();
              while (!stop_)
                  wake_.wait_for(lock, std::chrono::milliseconds(300));
              const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60.0;
              perMinute_ = (ThreadOnCpuMs() - before) / minutes;
          }) {}

    // Ends the thread; its on-CPU ms per minute.
    double Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        return perMinute_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    double perMinute_ = 0;
    std::thread thread_;
};

struct Sample {
    Clock::time_point at;
    double cpuMs = 0;
    std::map<std::string, Task> tasks;
    std::size_t requests = 0;
};

double Percentile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void PrintTimes(const char* what, const std::vector<double>& ms, double goal, double maxGoal = 0) {
    std::printf("%-52s p50 %7.1f ms  max %7.1f ms  ", what, Percentile(ms, 0.5), Percentile(ms, 1.0));
    if (goal > 0) {
        std::printf("(goal %.0f ms: %s, ratio %.2f)", goal, Percentile(ms, 0.5) <= goal ? "met" : "MISSED",
                    Percentile(ms, 0.5) / goal);
    }
    if (maxGoal > 0) {
        std::printf(" (max goal %.0f ms: %s, ratio %.2f)", maxGoal, Percentile(ms, 1.0) <= maxGoal ? "met" : "MISSED",
                    Percentile(ms, 1.0) / maxGoal);
    }
    std::printf("\n");
}

class Bench {
public:
    Bench() {
        for (int i = 0; i < 3; ++i) {
            machines_.push_back(std::make_unique<fakemachine::Machine>());
            machines_[i]->AddUser({kUsers[i], kUsers[i], std::string(kUsers[i]) + "-pw"});
            for (int item = 0; item < 100; ++item)
                machines_[i]->AddItem(kUsers[i], fakemachine::ItemSpec{});
        }
        fixture_.Start();
        for (int i = 0; i < 3; ++i) {
            EntryManager::Transaction transaction(fixture_.Entries());
            // Full logs of the largest size, the default check interval; no voice (no sound device).
            transaction.Append(bench::LoopbackEntry(kUsers[i], kHosts[i], machines_[i]->HttpPort(), 50, 1800000));
            transaction.Commit();
        }
        Require(fixture_.Unread().WaitFor(150, std::chrono::seconds(60)), "the logs did not fill");
        fixture_.Close();
        port_ = testkit::FreeUdpPort();
        WriteConfig(port_);
        data_ = Tessel::Serializer::DataFilePath();
        pristine_ = testkit::ReadFile(data_);
        std::printf("data.dat: %zu bytes, 3 entries of 50 events, each on a fake machine of 100 items\n",
                    pristine_.size());
    }

    // One start, its readiness and its shut-down; the idle window when asked; a machine that
    // misbehaves in the fetch in flight at the SIGTERM, when given.
    void Run(std::optional<std::pair<int, int>> idle, const Misbehaviour* fault = nullptr) {
        testkit::WriteFile(data_, pristine_);
        for (auto& machine : machines_)
            machine->ClearLog();
        const fs::path channel = runtime_.Path() / "VelkorTesselMainFrame";
        testkit::TempDir output;
        const auto spawned = Clock::now();
        const pid_t pid =
            testkit::SpawnBeside("Tessel2", {},
                                 {{"QT_QPA_PLATFORM", "offscreen"},
                                  {"XDG_RUNTIME_DIR", runtime_.Path().string()},
                                  {"XDG_DATA_HOME", fixture_.DataHome().string()}},
                                 output.Path());
        Require(pid > 0, "Tessel2 did not start");
        int status = 0;
        const auto ended = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
        const auto fail = [&](const char* what) {
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            std::fprintf(stderr, "%s", testkit::ReadFile(output.Path() / "stderr").c_str());
            Require(false, what);
        };

        std::optional<Clock::time_point> listening;
        bool gone = false;
        const bool ready = testkit::WaitUntil(
            [&] {
                if (!listening && fs::exists(channel)) listening = Clock::now();
                gone = ended();
                return gone || CatchesSigterm(pid);
            },
            std::chrono::seconds(60));
        const auto readyAt = Clock::now();
        if (!ready || gone) fail("Tessel2 did not come up");
        toChannel_.push_back(Millis(listening.value_or(readyAt) - spawned).count());
        toReady_.push_back(Millis(readyAt - spawned).count());

        // Live: each entry subscribed and fetched its feed, and the follow-ups that the first
        // answers bring are over.
        bool live = true;
        for (int i = 0; i < 3; ++i)
            live = live && enginefakes::WaitCount(*machines_[i], "SUBSCRIBETOFEED", 1, {}, std::chrono::seconds(30)) &&
                   enginefakes::WaitCount(*machines_[i], "FEED", 1, {}, std::chrono::seconds(30));
        if (!live) fail("the entries did not subscribe and fetch");
        std::this_thread::sleep_for(std::chrono::seconds(2));

        if (idle) {
            Idle(pid, spawned, idle->first, idle->second);
            if (ended()) {
                std::fprintf(stderr, "%s", testkit::ReadFile(output.Path() / "stderr").c_str());
                std::fprintf(stderr, "exit status %d, signal %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                             WIFSIGNALED(status) ? WTERMSIG(status) : 0);
                Require(false, "Tessel2 ended by itself during the idle window");
            }
        }

        // A signal from the machines' address starts a fetch of every entry; the broken machine's
        // is in flight once it holds the request (or the connection it never reads).
        fakemachine::Machine& broken = *machines_[kBroken];
        if (fault) {
            const std::size_t connections = broken.Connections(), feeds = enginefakes::Count(broken, "FEED");
            fault->apply(broken);
            fakemachine::Machine::Signal(port_);
            if (!testkit::WaitUntil(
                    [&] {
                        return broken.Connections() > connections &&
                               (fault->neverRead || enginefakes::Count(broken, "FEED") > feeds);
                    },
                    std::chrono::seconds(30)))
                fail("the broken machine's fetch did not begin");
            if (fault->rightAfterTheFetch) broken.SetNeverRead(false);
        }

        const std::size_t unsubscribed = Count("UNSUBSCRIBETOFEED");
        const auto term = Clock::now();
        Require(::kill(pid, SIGTERM) == 0, "SIGTERM not sent");
        if (!testkit::WaitUntil(ended, std::chrono::seconds(60))) fail("Tessel2 did not end after SIGTERM");
        shutdowns_[fault ? fault->name : ""].push_back(Millis(Clock::now() - term).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "%s", testkit::ReadFile(output.Path() / "stderr").c_str());
            Require(false, "Tessel2 did not end with 0");
        }
        // A machine that reads nothing is never unsubscribed; the others always are.
        const bool silent = fault && fault->neverRead && !fault->rightAfterTheFetch;
        if (fault) {
            broken.SetNeverRead(false);
            broken.ClearScripts();
        }
        Require(Count("UNSUBSCRIBETOFEED") >= unsubscribed + (silent ? 2 : 3),
                "the shut-down did not unsubscribe the entries");
    }

    void Print() const {
        const std::string runs = std::to_string(toReady_.size()) + " runs";
        PrintTimes(("start to main frame running (SIGTERM caught), " + runs).c_str(), toReady_, 300);
        PrintTimes("  of which to the channel (just before the tray icon)", toChannel_, 0);
        const std::vector<double>& well = shutdowns_.at("");
        PrintTimes(("shut-down, 3 live entries: SIGTERM to exit, " + std::to_string(well.size()) + " runs").c_str(),
                   well, 500, 2000);
        for (const Misbehaviour& fault : kMisbehaviours) {
            const auto found = shutdowns_.find(fault.name);
            if (found == shutdowns_.end()) continue;
            const std::string what = "  " + std::string(fault.name) + ", " + std::to_string(found->second.size()) + " runs";
            PrintTimes(what.c_str(), found->second, 500, 2000);
        }
    }

private:
    std::size_t Count(const std::string& route) const {
        std::size_t count = 0;
        for (const auto& machine : machines_)
            count += enginefakes::Count(*machine, route);
        return count;
    }

    std::size_t Requests() const {
        std::size_t count = 0;
        for (const auto& machine : machines_)
            count += machine->Log().size();
        return count;
    }

    Sample Take(pid_t pid) const {
        Sample sample;
        sample.at = Clock::now();
        sample.cpuMs = CpuMs(ProcFile(pid, "stat"));
        sample.tasks = Tasks(pid);
        sample.requests = Requests();
        return sample;
    }

    void Idle(pid_t pid, Clock::time_point spawned, int after, int window) {
        std::this_thread::sleep_until(spawned + std::chrono::seconds(after));
        const Sample before = Take(pid);
        BareWaker bare;
        std::this_thread::sleep_for(std::chrono::seconds(window));
        const Sample end = Take(pid);
        const double floor = bare.Stop();
        const std::string status = ProcFile(pid, "status");
        const double minutes = std::chrono::duration<double>(end.at - before.at).count() / 60.0;

        const double cpu = (end.cpuMs - before.cpuMs) / minutes;
        double onCpu = 0, switches = 0;
        for (const auto& [tid, task] : end.tasks) {
            const auto was = before.tasks.find(tid);
            onCpu += task.onCpuMs - (was == before.tasks.end() ? 0 : was->second.onCpuMs);
            switches += task.switches - (was == before.tasks.end() ? 0 : was->second.switches);
        }
        const double rss = StatusField(status, "VmRSS") * 1024 / 1e6, hwm = StatusField(status, "VmHWM") * 1024 / 1e6;
        std::printf("idle, %d s from %d s after start: CPU %.1f ms/min ", window, after, cpu);
        Verdict(cpu, 15);
        std::printf("; on-CPU by schedstat %.2f ms/min, wake-ups %.0f /min, requests to the machines %zu\n",
                    onCpu / minutes, switches / minutes, end.requests - before.requests);
        std::printf("idle resident memory: VmRSS %.1f MB ", rss);
        Verdict(rss, 50);
        std::printf(", VmHWM %.1f MB ", hwm);
        Verdict(hwm, 50);
        std::printf("\n  threads that woke or ran, per minute:");
        int quiet = 0;
        for (const auto& [tid, task] : end.tasks) {
            const auto was = before.tasks.find(tid);
            const Task old = was == before.tasks.end() ? Task() : was->second;
            const long woke = task.switches - old.switches;
            const double ms = task.onCpuMs - old.onCpuMs;
            if (woke == 0 && ms < 0.005) {
                ++quiet;
                continue;
            }
            const std::string who = tid == std::to_string(pid) ? "main thread" : task.name + " " + tid;
            std::printf(" [%s: %.0f wake-ups, %.2f ms]", who.c_str(), woke / minutes, ms / minutes);
        }
        std::printf("; %d threads neither\n", quiet);
        std::printf("  for comparison, a bare thread waking every 300 ms beside it cost %.2f ms/min\n", floor);
        std::fflush(stdout);
    }

    enginefakes::EngineFixture fixture_;
    std::vector<std::unique_ptr<fakemachine::Machine>> machines_;
    testkit::TempDir runtime_;
    fs::path data_;
    std::string pristine_;
    std::uint16_t port_ = 0;
    std::vector<double> toChannel_, toReady_;
    // By misbehaviour; "" with every machine well.
    std::map<std::string, std::vector<double>> shutdowns_;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int idleAfter = 60, idleWindow = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle-after") == 0) idleAfter = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--idle-window") == 0) idleWindow = std::max(1, std::atoi(argv[i + 1]));
    }
    // Tessel2 inherits them: the fake machines' key values, and the stored-password key.
    bench::UseTestKeys();

    Bench bench;
    for (int run = 0; run < runs; ++run)
        bench.Run(run == 0 ? std::optional(std::make_pair(idleAfter, idleWindow)) : std::nullopt);
    for (const Misbehaviour& fault : kMisbehaviours)
        for (int run = 0; run < runs; ++run)
            bench.Run(std::nullopt, &fault);
    bench.Print();
    return 0;
}
