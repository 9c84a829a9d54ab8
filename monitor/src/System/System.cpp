/*
 * Finds the user's home, data, documents and temporary folders from XDG environment variables, the
 * user-dirs file and the password database. Only absolute paths are accepted, and folder results
 * end in a slash. ShellOpen passes a target to xdg-open only when it is an http or https address,
 * or an existing regular file inside the program's temporary folder. The launcher is a replaceable
 * Opener guarded by a mutex, and Spawn is the default. Spawn starts the child with a clean signal
 * state and reaps it on a detached thread.
 */
#include "Tessel/System/System.h"

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Query.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/AppFolders.h"
#include "obxcodec/obxcodec.h"
#include "platform/error_codes.h"

// Passed to the child so it inherits this process's environment.
extern char** environ;

namespace Tessel {
namespace System {
namespace {

std::optional<std::string> AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // Unset, empty or relative values are all treated as absent.
    if (!value || value[0] != '/') return std::nullopt;
    return std::string(value);
}

std::string WithSlash(std::string path) {
    // Example: "/a" becomes "/a/", and "" becomes "/".
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

std::optional<std::string> FindHome() {
    if (auto home = AbsoluteVariable("HOME")) return home;
    // sysconf may return -1, in which case a 16384-byte buffer is used; ERANGE then keeps doubling
    // the buffer until the entry fits.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') return std::nullopt;
    return std::string(found->pw_dir);
}

std::string Home() {
    auto home = FindHome();
    // Throws kPathNotFound when neither HOME nor the password entry gives an absolute path.
    if (!home) BOOST_THROW_EXCEPTION(SystemError(platform::error::kPathNotFound));
    return *home;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file: "$HOME/..." or an absolute path, in
// double quotes with backslash escapes. Anything else is ignored; the last good line counts.
std::optional<std::string> DocumentsDirectory(const std::string& file) {
    std::ifstream in(file);
    std::optional<std::string> result;
    const std::string name = "XDG_DOCUMENTS_DIR=\"";
    for (std::string line; std::getline(in, line);) {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, name.size(), name) != 0) continue;
        std::string value;
        bool closed = false;
        // A backslash takes the next character literally; a trailing backslash is kept as is. A
        // line with no closing quote is skipped.
        for (std::size_t i = start + name.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                value += line[++i];
            } else if (line[i] == '"') {
                closed = true;
                break;
            } else {
                value += line[i];
            }
        }
        if (!closed) continue;
        // Example: "$HOME/My Docs" becomes Home() plus "/My Docs". "$HOMEX" does not match. Home()
        // may throw SystemError here.
        if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
            result = Home() + value.substr(5);
        } else if (!value.empty() && value[0] == '/') {
            result = value;
        }
    }
    return result;
}

bool IsPrivateFolder(const std::string& path) {
    // Passes a directory owned by the effective user with no group or other bits: 0700 passes,
    // 0750 fails.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

bool IsWebAddress(const std::string& text) {
    auto startsWith = [&](const std::string& prefix) {
        if (text.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

// The resolved path of an existing regular file strictly inside the program's temporary folder.
std::optional<std::string> OwnTemporaryFile(const std::string& target) {
    namespace fs = std::filesystem;
    if (target.empty()) return std::nullopt;
    std::error_code ec;
    // canonical resolves symlinks and "..", so a path that climbs out of the folder fails the
    // prefix test below.
    const fs::path folder = fs::canonical(GetAppTempFolder(), ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(target, ec);
    if (ec || !fs::is_regular_file(file, ec)) return std::nullopt;
    // The trailing slash keeps "/tmp/app2/x" from matching the folder "/tmp/app". The folder
    // itself is excluded because the target must be a regular file.
    const std::string inside = WithSlash(folder.string());
    if (file.string().compare(0, inside.size(), inside) != 0) return std::nullopt;
    return file.string();
}

// The first argument is looked up in PATH by posix_spawnp. True means only that the child started,
// not that opening succeeded.
bool Spawn(const std::vector<std::string>& arguments, const std::string& workingFolder) {
    if (arguments.empty()) return false;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0) return false;
    if (::posix_spawnattr_init(&attributes) != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The viewer gets a clean signal state, whatever this thread blocks.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::error_code ec;
    // The working folder is set only if it is an existing directory; otherwise the child inherits
    // this process's.
    if (!workingFolder.empty() && std::filesystem::is_directory(workingFolder, ec))
        ::posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;

    // Nobody waits for the viewer, but it must not stay a zombie.
    try {
        // If the reaper thread cannot start, the error is swallowed and Spawn still returns true.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}

std::mutex gOpenerMutex;
// An empty gOpener means Spawn is used.
Opener gOpener;

Opener CurrentOpener() {
    std::lock_guard lock(gOpenerMutex);
    // The opener is copied under the lock and called after it is released.
    return gOpener ? gOpener : Opener(Spawn);
}

}  // namespace

std::string GetLocalAppDataFolder() {
    // Falls back to ~/.local/share/ when XDG_DATA_HOME is absent.
    if (auto data = AbsoluteVariable("XDG_DATA_HOME")) return WithSlash(*data);
    return Home() + "/.local/share/";
}

std::string GetPersonalFolder() {
    const auto config = AbsoluteVariable("XDG_CONFIG_HOME");
    const std::string file = (config ? *config : Home() + "/.config") + "/user-dirs.dirs";
    // Falls back to the home folder when no usable documents entry exists.
    if (auto documents = DocumentsDirectory(file)) return WithSlash(*documents);
    return WithSlash(Home());
}

std::string GetTempDir() {
    // The runtime folder is used only when IsPrivateFolder accepts it.
    if (auto runtime = AbsoluteVariable("XDG_RUNTIME_DIR"); runtime && IsPrivateFolder(*runtime))
        return WithSlash(*runtime);
    const auto cacheHome = AbsoluteVariable("XDG_CACHE_HOME");
    const std::string cache = WithSlash(cacheHome ? *cacheHome : Home() + "/.cache");
    struct stat st {};
    if (::stat(cache.c_str(), &st) == 0) {
        // An existing cache folder must be a directory owned by the user with no group or other
        // write bits, or kAccessDenied is thrown. A missing one is returned without being created.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
            BOOST_THROW_EXCEPTION(SystemError(platform::error::kAccessDenied));
    } else if (errno != ENOENT) {
        BOOST_THROW_EXCEPTION(SystemError(platform::error::FromErrno(errno)));
    }
    return cache;
}

// Any other target returns false, and every exception becomes false. If the personal folder cannot
// be found, the working folder stays empty.
bool ShellOpen(const std::string& target) {
    try {
        std::string argument;
        if (IsWebAddress(target)) {
            argument = target;
        } else if (auto file = OwnTemporaryFile(target)) {
            argument = *file;
        } else {
            return false;
        }
        std::string workingFolder;
        try {
            workingFolder = GetPersonalFolder();
        } catch (const SystemError&) {
        }
        return CurrentOpener()({"xdg-open", argument}, workingFolder);
    } catch (...) {
        return false;
    }
}

bool ShellOpen(const std::u16string& target) {
    std::string narrow;
    try {
        // A target that ToAnsi cannot convert returns false.
        narrow = ToAnsi(target);
    } catch (...) {
        return false;
    }
    return ShellOpen(narrow);
}

bool OpenURL(const HTTP::Query& query, const std::u16string& address) {
    const std::string text = query.ToString();
    std::string narrow;
    try {
        narrow = ToAnsi(address);
    } catch (...) {
        return false;
    }
    return ShellOpen(text.empty() ? narrow : narrow + "?" + text);
}

// Passing an empty opener brings back Spawn.
void SetOpener(Opener opener) {
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

}  // namespace System
}  // namespace Tessel
