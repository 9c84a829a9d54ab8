/*
 * Tests platform::LockFile and platform::RuntimeFolder. A lock file is an owner-only file that at
 * most one LockFile object can hold at a time, even within one process; the lock ends when its
 * holder process dies; it carries a replaceable text; and it refuses folders and symbolic links
 * with a FileError that names the path. RuntimeFolder takes XDG_RUNTIME_DIR only when it is
 * absolute and private, and otherwise falls back to XDG_CACHE_HOME, which it creates with mode
 * 0700. ScopedEnv keeps each environment change inside its test.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/error_codes.h"
#include "testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for a scope.
class ScopedEnv {
public:
    // Saves the prior value before changing it. A nullopt value unsets the variable.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    // Puts back the saved value, or unsets the variable if there was none before.
    ~ScopedEnv() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }
    // Copying is disabled so each saved value is restored exactly once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

TEST(LockFile, TwoObjectsOfOneFileConflictWithinOneProcess) {
    testkit::TempDir folder;
    // Two objects on one path within one process must conflict, which per-process fcntl record
    // locks would not do.
    platform::LockFile first(folder / "a.lock"), second(folder / "a.lock");
    ASSERT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());
    first.Unlock();
    EXPECT_TRUE(second.TryLock());
    EXPECT_FALSE(first.TryLock());
    struct stat info {};
    ASSERT_EQ(::stat((folder / "a.lock").c_str(), &info), 0);
    // The lock file is created with mode 0600, whatever the umask allows beyond that.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LockFile, TheLockDiesWithTheProcessThatHeldIt) {
    testkit::TempDir folder;
    const fs::path path = folder / "held.lock";
    int ready[2];
    // The child reports through the pipe whether it took the lock. The parent's blocking read
    // makes sure the lock is held before it tests.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        platform::LockFile lock(path);
        const char taken = lock.TryLock() ? 'y' : 'n';
        // _exit leaves the forked copy of the test process without running its destructors or exit
        // handlers.
        if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
        // Killed, never unlocking.
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char taken = 0;
    ASSERT_EQ(::read(ready[0], &taken, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(taken, 'y');

    platform::LockFile lock(path);
    EXPECT_FALSE(lock.TryLock());
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaping the child makes sure it is gone, with its descriptors closed, before the lock is
    // tried again.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(lock.TryLock());
}

TEST(LockFile, TheHolderTextIsReplacedAsAWhole) {
    testkit::TempDir folder;
    platform::LockFile lock(folder / "text.lock");
    // A freshly created lock file reads back as empty text.
    EXPECT_EQ(lock.ReadText(), "");
    // The longer text comes first: if the file were only overwritten in place, "/b.ini" would be
    // followed by leftover bytes of the first path.
    lock.WriteText("/a/longer/path.ini");
    lock.WriteText("/b.ini");
    EXPECT_EQ(lock.ReadText(), "/b.ini");
}

TEST(LockFile, AFileThatCannotBeOpenedIsAFileErrorNamingIt) {
    testkit::TempDir folder;
    fs::create_directory(folder / "dir.lock");
    try {
        // A folder at the path makes the constructor throw, with a nonzero code and the file name
        // in the message.
        platform::LockFile lock(folder / "dir.lock");
        FAIL() << "a folder opened as a lock file";
    } catch (const platform::FileError& failure) {
        EXPECT_NE(failure.Code(), platform::error::kSuccess);
        EXPECT_NE(std::string(failure.what()).find("dir.lock"), std::string::npos) << failure.what();
    }
    // A link is never followed to its target.
    fs::create_symlink(folder / "target", folder / "link.lock");
    // The link points at a path that does not exist. A create through the link would make
    // "target", which the next check rules out.
    EXPECT_THROW(platform::LockFile(folder / "link.lock"), platform::FileError);
    EXPECT_FALSE(fs::exists(folder / "target"));
}

TEST(RuntimeFolder, APrivateRuntimeFolderElseTheCacheFolder) {
    testkit::TempDir root;
    const fs::path run = root / "run", cache = root / "cache";
    fs::create_directory(run);
    // Mode 0700 exactly, the only form the runtime folder is accepted in.
    fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv cacheHome("XDG_CACHE_HOME", cache.string());
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", run.string());
        EXPECT_EQ(platform::RuntimeFolder(), run);
        // The cache folder is not even created while the runtime folder is used.
        EXPECT_FALSE(fs::exists(cache));
    }
    // Open to others, relative, or unset: the cache folder, made private.
    fs::permissions(run, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    // Each of three values must give the cache folder: the now group-readable run folder, a
    // relative path, and no variable at all.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(run.string()), std::optional<std::string>("relative/run"),
          std::optional<std::string>()}) {
        ScopedEnv runtime("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(platform::RuntimeFolder(), cache) << value.value_or("(unset)");
    }
    struct stat info {};
    ASSERT_EQ(::stat(cache.c_str(), &info), 0);
    // The fallback folder is created with mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
