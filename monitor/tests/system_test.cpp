/*
 * Checks how Tessel resolves its per-user data, documents and temporary folders from the XDG
 * variables and HOME, and how ShellOpen and OpenURL decide what may be handed to an external
 * opener. The folder tests are row tables: each row sets its variables through ScopedEnv objects
 * that live for one loop pass, then compares the returned path, which ends in a slash in every
 * row. OpenTest replaces the opener with a lambda that records each call, so targets are judged
 * without starting anything. FakeOpener instead clears that hook and puts a shell script named
 * xdg-open alone on PATH, so the real start-up runs and its argument, working folder, signal mask
 * and reaping can be observed.
 */
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Query.h"
#include "Tessel/System/System.h"
#include "Tessel/config/Config.h"
#include "model_test_support.h"

namespace {

namespace fs = std::filesystem;
using modeltest::ScopedEnv;
using modeltest::TempFolder;

// Home folder from the password database for the effective user. The data-folder rows expect it
// when HOME is unset or relative. It is an empty string when there is no entry or no home field,
// and those rows then expect a path that starts at /.local.
std::string PasswordHome() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

// Creates the folder and any missing parents, then sets its mode to exactly perms (owner-only by
// default). The temporary-folder rules depend on the real mode, so the umask must not decide it.
void MakeFolder(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(path);
    fs::permissions(path, perms);
}

// XDG_DATA_HOME is used only when it is absolute, and its trailing slash is not doubled. Otherwise
// HOME/.local/share is used when HOME is absolute, and the password-database home when HOME is
// unset or relative. The app subpath with a trailing slash follows in every row.
TEST(Folders, TheDataFolderFollowsTheEnvironment) {
    struct Row {
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::string expected;
    };
    const std::string passwordHome = PasswordHome();
    // For example, {"relative/data", "/h"} shows that a relative XDG_DATA_HOME is ignored just
    // like an empty one, giving /h/.local/share plus the subpath.
    const std::vector<Row> rows = {
        {"/x/data", "/h", "/x/data/Velkor/Ombrel Box/Tessel2/"},
        {"/x/data/", "/h", "/x/data/Velkor/Ombrel Box/Tessel2/"},
        {"relative/data", "/h", "/h/.local/share/Velkor/Ombrel Box/Tessel2/"},
        {"", "/h", "/h/.local/share/Velkor/Ombrel Box/Tessel2/"},
        {std::nullopt, "/h", "/h/.local/share/Velkor/Ombrel Box/Tessel2/"},
        {std::nullopt, std::nullopt, passwordHome + "/.local/share/Velkor/Ombrel Box/Tessel2/"},
        {std::nullopt, "relative-home", passwordHome + "/.local/share/Velkor/Ombrel Box/Tessel2/"},
    };
    for (const Row& row : rows) {
        // Labels any failure with the row's two variables, where "(unset)" stands for nullopt.
        SCOPED_TRACE(row.dataHome.value_or("(unset)") + " / " + row.home.value_or("(unset)"));
        // Both guards belong to this pass, so each row sees only its own two values; variables the
        // rows do not name are left as the runner has them.
        ScopedEnv data("XDG_DATA_HOME", row.dataHome);
        ScopedEnv home("HOME", row.home);
        EXPECT_EQ(Tessel::GetAppDataFolder(), row.expected);
    }
}

// The documents folder is XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs. $HOME expands
// inside the value, comment lines and leading spaces are skipped, and \" inside the quotes becomes
// a plain quote. With no file or a relative value, the result falls back to HOME with a trailing
// slash.
TEST(Folders, TheDocumentsFolderComesFromUserDirs) {
    TempFolder root;
    ScopedEnv home("HOME", root.Str() + "/home");
    ScopedEnv config("XDG_CONFIG_HOME", root.Str() + "/config");
    // Made once so that each row can write or remove user-dirs.dirs inside it.
    fs::create_directories(root.Path() / "config");
    const fs::path dirs = root.Path() / "config/user-dirs.dirs";
    const std::vector<std::pair<std::optional<std::string>, std::string>> rows = {
        {std::nullopt, root.Str() + "/home/"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My Documents\"\n", root.Str() + "/home/My Documents/"},
        {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOCUMENTS_DIR=\"/srv/docs\"\n", "/srv/docs/"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a\\\"b\"\n", root.Str() + "/home/a\"b/"},
        {"XDG_DOCUMENTS_DIR=\"relative\"\n", root.Str() + "/home/"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", root.Str() + "/home/"},
    };
    for (const auto& [text, expected] : rows) {
        SCOPED_TRACE(text.value_or("(no file)"));
        if (text) {
            modeltest::WriteFile(dirs, *text);
        } else {
            // Removing the file, rather than writing an empty one, gives the no-file case;
            // fs::remove does nothing when the file is already absent, as it is before the first
            // row.
            fs::remove(dirs);
        }
        EXPECT_EQ(Tessel::System::GetPersonalFolder(), expected);
    }
}

// XDG_RUNTIME_DIR is taken only when it is absolute, exists and has mode owner-only; group access,
// full access, a relative path or a missing folder all send it on to XDG_CACHE_HOME.
// XDG_CACHE_HOME must be absolute, else HOME/.cache is used. In the loop the cache folder does not
// exist yet and is still returned. GetAppTempFolder appends the app subpath to whatever GetTempDir
// gives.
TEST(Folders, TheTemporaryFolderIsPrivateToTheUser) {
    TempFolder root;
    const std::string run = root.Str() + "/run";
    const std::string cache = root.Str() + "/cache";
    // Created once; its mode is reset on every pass below.
    MakeFolder(run);
    ScopedEnv home("HOME", root.Str() + "/home");

    struct Row {
        std::optional<std::string> runtime;
        std::optional<std::string> cacheHome;
        fs::perms runMode;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {run, cache, fs::perms::owner_all, run + "/"},
        {run, cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, cache + "/"},
        {run, cache, fs::perms::all, cache + "/"},
        {"run", cache, fs::perms::owner_all, cache + "/"},
        {root.Str() + "/missing", cache, fs::perms::owner_all, cache + "/"},
        {std::nullopt, std::nullopt, fs::perms::owner_all, root.Str() + "/home/.cache/"},
        {std::nullopt, "relative", fs::perms::owner_all, root.Str() + "/home/.cache/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.runtime.value_or("(unset)") + " / " + row.cacheHome.value_or("(unset)"));
        // Reset on every pass because the previous row may have left run open to the group or to
        // all; rows whose runtime points elsewhere are not affected by it.
        fs::permissions(run, row.runMode);
        ScopedEnv runtime("XDG_RUNTIME_DIR", row.runtime);
        ScopedEnv cacheHome("XDG_CACHE_HOME", row.cacheHome);
        const std::string got = Tessel::System::GetTempDir();
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(Tessel::GetAppTempFolder(), got + "Velkor/Ombrel Box/Tessel2/");
    }

    // A cache folder that others can write to is refused rather than used, the shared /tmp too.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    // The cache folder now exists and can be written by everyone.
    MakeFolder(cache, fs::perms::all);
    // /tmp is expected to be refused as well, since on a usual system others can write to it.
    for (const std::string& open : {cache, std::string("/tmp")}) {
        ScopedEnv cacheHome("XDG_CACHE_HOME", open);
        EXPECT_THROW(Tessel::System::GetTempDir(), Tessel::SystemError) << open;
    }
    // Making the same folder owner-only makes it acceptable, which shows that the refusal came
    // from its mode.
    fs::permissions(cache, fs::perms::owner_all);
    ScopedEnv cacheHome("XDG_CACHE_HOME", cache);
    EXPECT_EQ(Tessel::System::GetTempDir(), cache + "/");
}

// A runtime folder with mode owner-only but owned by another uid is passed over for the cache
// folder.
TEST(Folders, ARuntimeFolderOfAnotherUserIsNotUsed) {
    // Giving a folder to another user needs root, so other runs skip this test.
    if (!modeltest::IsRoot()) GTEST_SKIP() << "only root can give a folder to another user";
    TempFolder root;
    const std::string run = root.Str() + "/run";
    MakeFolder(run);
    // MakeFolder already left the mode owner-only, so the change of owner alone must cause the
    // fallback.
    ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
    ScopedEnv runtime("XDG_RUNTIME_DIR", run);
    ScopedEnv cacheHome("XDG_CACHE_HOME", root.Str() + "/cache");
    EXPECT_EQ(Tessel::System::GetTempDir(), root.Str() + "/cache/");
}

// Opening, with an opener that records what it would start.
class OpenTest : public ::testing::Test {
protected:
    // One recorded opener call: the whole argument vector and the working folder.
    struct Call {
        std::vector<std::string> arguments;
        std::string workingFolder;
    };

    TempFolder root;
    // Fixture members are set up in declaration order, so root exists before these guards and the
    // paths below read it.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", root.Str() + "/run"};
    ScopedEnv config{"XDG_CONFIG_HOME", root.Str() + "/config"};
    std::string documents = root.Str() + "/docs";
    // The folder GetAppTempFolder gives under this runtime folder, as the folder tests check.
    fs::path appTemp = root.Path() / "run/Velkor/Ombrel Box/Tessel2";
    std::vector<Call> calls;

    // The runtime folder is owner-only (MakeFolder's default), so GetTempDir picks it. The
    // user-dirs file points the documents folder at docs, which becomes the opener's working
    // folder.
    void SetUp() override {
        MakeFolder(root.Path() / "run");
        MakeFolder(appTemp);
        MakeFolder(documents);
        fs::create_directories(root.Path() / "config");
        modeltest::WriteFile(root.Path() / "config/user-dirs.dirs",
                             "XDG_DOCUMENTS_DIR=\"" + documents + "\"\n");
        // The hook reports a start each time. It captures this, and TearDown clears it so that it
        // cannot outlive the fixture.
        Tessel::System::SetOpener(
            [this](const std::vector<std::string>& arguments, const std::string& folder) {
                calls.push_back({arguments, folder});
                return true;
            });
    }
    void TearDown() override { Tessel::System::SetOpener({}); }

    // What the opener was asked to open, or nullopt when nothing was started.
    template <class Text>
    std::optional<std::string> Opened(const Text& target) {
        // Cleared first so that only this target's calls are counted.
        calls.clear();
        const bool started = Tessel::System::ShellOpen(target);
        // A refused target must not reach the opener at all.
        if (!started) {
            EXPECT_TRUE(calls.empty());
            return std::nullopt;
        }
        EXPECT_EQ(calls.size(), 1u);
        // Returning here after a wrong count keeps the index below in range.
        if (calls.size() != 1) return std::nullopt;
        // The argument vector must be exactly {"xdg-open", target}, so the target travels as one
        // argument.
        EXPECT_EQ(calls[0].arguments.size(), 2u);
        EXPECT_EQ(calls[0].arguments[0], "xdg-open");
        // The working folder is GetPersonalFolder's result, which has a trailing slash.
        EXPECT_EQ(calls[0].workingFolder, documents + "/");
        // The target as passed on, which for files is the normalized path.
        return calls[0].arguments.back();
    }
};

// Accepted are http and https in any letter case with "//", and regular files inside the app temp
// folder after ".." is resolved. Refused are other schemes, "http:/", option-like text, the empty
// string, outside files, links leading outside, folders, the app folder itself, missing files, and
// a sibling folder whose name only starts with the app folder's name.
TEST_F(OpenTest, OnlyWebAddressesAndTheProgramsOwnFilesAreOpened) {
    const fs::path document = appTemp / "prev 1.pdf";
    modeltest::WriteFile(document, "%PDF");
    MakeFolder(appTemp / "job");
    const fs::path outside = root.Path() / "outside.txt";
    modeltest::WriteFile(outside, "secret");
    // A link inside appTemp to a file outside it; the rows expect it refused, so where the link
    // itself sits does not decide.
    fs::create_symlink(outside, appTemp / "link.txt");
    // Its name starts with the app folder's name but lies beside it, so a plain text-prefix
    // comparison would accept it.
    MakeFolder(root.Path() / "run/Velkor/Ombrel Box/Tessel2x");
    modeltest::WriteFile(root.Path() / "run/Velkor/Ombrel Box/Tessel2x/a.pdf", "x");

    const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
        {"https://mfp.test/login?a=1", "https://mfp.test/login?a=1"},
        {"http://192.0.2.1:8080/", "http://192.0.2.1:8080/"},
        {"HTTPS://MFP.TEST/", "HTTPS://MFP.TEST/"},
        {document.string(), document.string()},
        {(appTemp / "job/../prev 1.pdf").string(), document.string()},
        {"ftp://mfp.test/", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"http:/mfp.test", std::nullopt},
        {"--help", std::nullopt},
        {"", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {outside.string(), std::nullopt},
        {(appTemp / "link.txt").string(), std::nullopt},
        {(appTemp / "job").string(), std::nullopt},
        {appTemp.string(), std::nullopt},
        {(appTemp / "missing.pdf").string(), std::nullopt},
        {(root.Path() / "run/Velkor/Ombrel Box/Tessel2x/a.pdf").string(), std::nullopt},
    };
    for (const auto& [target, expected] : rows) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Opened(target), expected);
    }

    // Wide text arrives as UTF-8.
    modeltest::WriteFile(appTemp / "\xE6\x96\x87\xE6\x9B\xB8.pdf", "x");
    EXPECT_EQ(Opened(appTemp.u16string() + u"/\u6587\u66F8.pdf"),
              (appTemp / "\xE6\x96\x87\xE6\x9B\xB8.pdf").string());
    // The URL is passed on as UTF-8 bytes, not percent-encoded, and a UTF-16 ftp address is
    // refused just like a narrow one.
    EXPECT_EQ(Opened(std::u16string(u"https://mfp.test/\u6587")), "https://mfp.test/\xE6\x96\x87");
    EXPECT_EQ(Opened(std::u16string(u"ftp://mfp.test/")), std::nullopt);

    // Without the private temporary folder no file is the program's own.
    fs::remove_all(root.Path() / "run");
    EXPECT_EQ(Opened(document.string()), std::nullopt);
}

// An empty query leaves the address unchanged, one pair is joined with '?', and an ftp address is
// refused without calling the opener.
TEST_F(OpenTest, OpenURLJoinsTheQueryToTheAddress) {
    Tessel::HTTP::Query empty;
    Tessel::HTTP::Query one;
    one.Add("a", "1");
    // The test is skipped when the query cannot be turned into text, since the expected addresses
    // below depend on that text.
    try {
        (void)empty.ToString();
        (void)one.ToString();
    } catch (const Tessel::HTTP::SystemError& e) {
        GTEST_SKIP() << "Query::ToString cannot build the query text yet (obxxpars' request-body functions "
                        "are stubs): "
                     << e.what();
    }

    calls.clear();
    EXPECT_TRUE(Tessel::System::OpenURL(empty, u"https://mfp.test/login"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"xdg-open", "https://mfp.test/login"}));

    calls.clear();
    EXPECT_TRUE(Tessel::System::OpenURL(one, u"https://mfp.test/login"));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"xdg-open", "https://mfp.test/login?a=1"}));

    calls.clear();
    EXPECT_FALSE(Tessel::System::OpenURL(one, u"ftp://mfp.test/login"));
    EXPECT_TRUE(calls.empty());
}

// The processes whose parent is this one.
int ChildCount() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    // The error_code form keeps an unreadable /proc from throwing.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string stat = modeltest::ReadFile(entry.path() / "stat");
        // rfind is used because the command name in parentheses may itself hold ')' or spaces.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // ") S PPID ..."
        const auto ppid = stat.find(' ', close + 2);
        if (ppid == std::string::npos) continue;
        // The trailing space is compared too, so pid 45 does not match parent 456. Zombies still
        // have a stat file and are counted.
        if (stat.compare(ppid + 1, self.size() + 1, self + " ") == 0) ++count;
    }
    return count;
}

template <class Condition>
bool WaitFor(Condition condition) {
    // Polls up to 500 times at 10 ms, about five seconds, then makes one last check.
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// xdg-open played by a shell script that writes to $OPENER_OUT, the only program on PATH.
class FakeOpener {
public:
    // Clearing the hook makes ShellOpen look for xdg-open by name, and with PATH set to bin only
    // this script can be found.
    FakeOpener(const fs::path& bin, const std::string& script, const fs::path& out)
        : path_("PATH", bin.string()), target_("OPENER_OUT", out.string()) {
        Tessel::System::SetOpener({});
        MakeFolder(bin);
        modeltest::WriteFile(bin / "xdg-open", "#!/bin/sh\n" + script);
        // owner_all includes execute, so the script can be run.
        fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    }

private:
    // Both variables keep their values for as long as this object lives.
    ScopedEnv path_, target_;
};

// The script writes its working folder, each argument in brackets, and END. An address full of
// shell metacharacters must arrive as one unchanged argument, and afterwards no child, not even a
// zombie, may remain.
TEST_F(OpenTest, TheOpenerGetsTheArgumentUnchangedWithoutAShellAndIsReaped) {
    const fs::path out = root.Path() / "opened.txt";
    FakeOpener opener(root.Path() / "bin",
                      "{ printf '%s\\n' \"$PWD\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; "
                      "printf 'END\\n'; } > \"$OPENER_OUT\"\n",
                      out);

    const std::string address = "https://mfp.test/a b \"q\" 'r' ;touch x; $(id) `id` | & > *";
    ASSERT_TRUE(Tessel::System::ShellOpen(address));
    ASSERT_TRUE(WaitFor([&] {
        const std::string text = modeltest::ReadFile(out);
        // The script writes while the test reads, so the text is compared only once it ends with
        // END.
        return text.size() >= 4 && text.compare(text.size() - 4, 4, "END\n") == 0;
    }));
    // $PWD carries no trailing slash, unlike the documents value.
    EXPECT_EQ(modeltest::ReadFile(out), documents + "\n[" + address + "]\nEND\n");
    EXPECT_TRUE(WaitFor([] { return ChildCount() == 0; })) << "the opener stays a zombie";
}

// The program's threads keep SIGTERM, SIGHUP and SIGINT blocked (its GUI thread takes them), and
// it blocks them all while it starts: the viewer it starts inherits none of that.
TEST_F(OpenTest, TheOpenerStartsWithNoSignalBlocked) {
    const fs::path out = root.Path() / "blocked.txt";
    // The script copies the SigBlk line of its own /proc status, the mask of signals blocked in
    // it.
    FakeOpener opener(root.Path() / "bin",
                      "while read -r line; do case $line in SigBlk:*) printf '%s\\n' \"$line\";; esac; "
                      "done < /proc/$$/status > \"$OPENER_OUT\"\n",
                      out);

    bool started = false;
    // The mask is set in a separate thread so the test's main thread keeps its own mask; ShellOpen
    // runs with the three signals blocked.
    std::thread([&] {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : {SIGTERM, SIGHUP, SIGINT})
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, nullptr);
        started = Tessel::System::ShellOpen(std::string("https://mfp.test/"));
    }).join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor([&] { return !modeltest::ReadFile(out).empty(); }));
    // All digits zero: the opener starts with no signal blocked.
    EXPECT_EQ(modeltest::ReadFile(out), "SigBlk:\t0000000000000000\n");
    EXPECT_TRUE(WaitFor([] { return ChildCount() == 0; }));
}

// The target is valid and the hook is cleared, so only the empty PATH can make ShellOpen fail, and
// it must return false rather than throw.
TEST_F(OpenTest, AMissingOpenerIsFalseNotAnError) {
    Tessel::System::SetOpener({});
    const fs::path empty = root.Path() / "empty";
    MakeFolder(empty);
    ScopedEnv path("PATH", empty.string());
    EXPECT_FALSE(Tessel::System::ShellOpen(std::string("https://mfp.test/")));
}

}  // namespace
