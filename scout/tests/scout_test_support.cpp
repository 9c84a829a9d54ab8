/*
 * Holds the helpers the scout tests share: stripping log time stamps, scoped environment
 * variables, a log redirected into a temporary folder, a child process whose standard output is
 * captured, and copying built programs into a test folder. A static object sets both address
 * variables to loopback at program start, but only where they are not already set. Child gathers
 * output until the pipe closes, then reaps the process. It caches the exit code, so a later Wait
 * or the destructor returns it at once.
 */
#include "scout_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/module_path.h"
#include "scoutlog.h"

extern char** environ;

namespace scout_test {
namespace {

// Whatever a test forgets, the search never leaves loopback.
struct LoopbackDefaults {
    // Overwrite flag 0 keeps any value already set in the environment.
    LoopbackDefaults() {
        ::setenv("OBXSCOUT_LOCAL_ADDRESS", "127.0.0.1", 0);
        ::setenv("OBXSCOUT_BROADCAST_ADDRESS", "127.0.0.1", 0);
    }
} g_loopbackDefaults;

}  // namespace

// A stamp needs at least one digit before the dot and exactly three after it. For "[ -3.014] x", j
// stops at the dot at 4, the checks see "014" and "] ", and i jumps to 10, leaving "x". Text that
// breaks the pattern is copied one byte at a time.
std::string WithoutStamps(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // "[", blanks, an optional "-", digits, ".", three digits, "] "
        std::size_t j = i + 1;
        bool stamp = text[i] == '[';
        while (stamp && j < text.size() && text[j] == ' ')
            ++j;
        if (stamp && j < text.size() && text[j] == '-') ++j;
        const std::size_t digits = j;
        while (stamp && j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
            ++j;
        stamp = stamp && j > digits && j + 6 <= text.size() && text[j] == '.' &&
                std::isdigit(static_cast<unsigned char>(text[j + 1])) &&
                std::isdigit(static_cast<unsigned char>(text[j + 2])) &&
                std::isdigit(static_cast<unsigned char>(text[j + 3])) && text.compare(j + 4, 2, "] ") == 0;
        if (stamp) {
            i = j + 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// The log file is created empty first, and the log is then opened with a module path in the same
// folder.
TestLog::TestLog() {
    WriteFile(folder_ / "obxscout.log", "");
    const std::filesystem::path module = folder_ / "obxscout";
    log_ = std::make_unique<debuglog::SearchLog>([module] { return module; });
    log_->OpenCheck();
    scout::SetLog(log_.get());
}

// Runs before log_ is destroyed, so the search never holds a pointer to a dead log.
TestLog::~TestLog() {
    scout::SetLog(nullptr);
}

Child::Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment) {
    std::vector<std::string> env;
    // An inherited entry is dropped when it starts with the same "NAME=" as an extra one, and the
    // extras are appended last.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& extra : environment)
            replaced = replaced || entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    // O_CLOEXEC closes both pipe ends in the child at exec. dup2 gives standard output a copy
    // without that flag, so only stdout keeps the write end.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, reads on out_ reach end of file once the child has
    // closed its copy.
    out_ = pipeFds[0];
}

Child::~Child() {
    Wait();
}

int Child::Wait() {
    if (exitCode_) return *exitCode_;
    char buffer[4096];
    // Reads until end of file before waiting, so a child blocked on a full pipe can still finish.
    // EINTR is retried and other errors stop the loop.
    for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        output_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *exitCode_;
}

std::filesystem::path BinFolder() {
    return platform::OwnModuleFolder();
}

void Install(const std::filesystem::path& folder, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::error_code error;
        // Tries a hard link first; when that fails, copy_file is used and throws if it fails too.
        std::filesystem::create_hard_link(BinFolder() / name, folder / name, error);
        if (error) std::filesystem::copy_file(BinFolder() / name, folder / name);
    }
}

}  // namespace scout_test
