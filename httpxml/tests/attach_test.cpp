// The library's start-up, each case in a fresh process: a library already loaded here would
// satisfy a load by bare name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "test_support.h"

// The process environment, which Probe copies into the child so that the probe inherits everything
// except the one variable a test replaces.
extern char** environ;

namespace {

using namespace httpxml_test;

// status is the raw value from waitpid, so 0 means the probe exited normally with code 0; output
// is everything the probe wrote to its standard output, compared whole against kRefused or
// kWorking.
struct ProbeRun {
    int status;
    std::string output;
};

// Runs the probe on `library`, with `extraEnv` ("NAME=value") added to the environment.
ProbeRun Probe(const std::filesystem::path& library, const std::string& extraEnv = {}) {
    // The child writes its standard output into out[1] and the parent reads it from out[0].
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    // Keeps every entry unless its name matches extraEnv's, comparing up to and including the '='.
    // For "LD_LIBRARY_PATH=/x" the first 16 characters are compared, so an inherited
    // LD_LIBRARY_PATH is dropped and the new one takes its place; with no extraEnv every entry is
    // kept.
    for (char** e = environ; *e; ++e)
        if (extraEnv.empty() || std::strncmp(*e, extraEnv.c_str(), extraEnv.find('=') + 1) != 0)
            env.emplace_back(*e);
    if (!extraEnv.empty()) env.push_back(extraEnv);
    // The pointers point into env's strings, which stay alive until after execve because both
    // vectors live to the end of Probe.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Mutable copies, because execve takes char* arguments.
    std::string probe = OBXXPARS_PROBE, path = library.string();
    char* argv[] = {probe.data(), path.data(), nullptr};

    // The child sends stdout into the pipe, closes both pipe ends and runs the probe. _exit(127)
    // is reached only if execve fails, and unlike exit it runs none of the copied test process's
    // exit handlers or buffer flushes.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent closed its write end above; otherwise read would never see end-of-file after the
    // child exits.
    std::string output;
    char buffer[4096];
    // Draining the pipe before waitpid keeps a probe with a lot of output from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The status stays 0 if waitpid fails.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {status, output};
}

// Each test gets its own TempDir, so the library copy, the codec and the log lie together in one
// fresh folder.
class ObxxparsAttach : public ::testing::Test {
protected:
    // copy_file with default options fails if the target exists, so each name can be copied into a
    // folder only once per test.
    std::filesystem::path Copy(const std::filesystem::path& from, const std::string& name) {
        const auto to = folder_ / name;
        std::filesystem::copy_file(from, to);
        return to;
    }
    // The tests place obxcodec.so and obxxpars.log in the same folder as this copy and expect the
    // library to use them.
    std::filesystem::path Library() { return Copy(OBXXPARS_LIBRARY, "obxxpars.so"); }
    std::string Log() const { return ReadFile(folder_ / "obxxpars.log"); }

    TempDir folder_;
};

// The probe's expected output, one key=value line per step. A refused start stops after the create
// step, while a working start goes on to report the parses.
constexpr char kRefused[] = "loaded=1\nattached=0\ntable=empty\nsocketinit=0 error=13\ncreate=0 error=13\n";
constexpr char kWorking[] =
    "loaded=1\nattached=1\ntable=filled\nsocketinit=1 error=0\ncreate=1 error=0\nparse=1\nbadparse=0\n";

// The empty log file is made first: the last test shows that without one no log is written.
TEST_F(ObxxparsAttach, WithoutTheCodecTheLibraryStaysUnattached) {
    WriteFile(folder_ / "obxxpars.log", "");
    const ProbeRun run = Probe(Library());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kRefused);
    // WithoutStamps removes the variable stamps so the remaining text can be matched exactly,
    // starting with the CRLF and banner the library writes at start-up.
    const std::string log = WithoutStamps(Log());
    EXPECT_EQ(log.substr(0, 2), "\r\n");
    EXPECT_NE(log.find(" obxxpars ========== \r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("httpxml(83) : System Error(126)\r\nMessage: obxcodec.so\r\n"), std::string::npos)
        << log;
    // Once the codec load has failed, the library logs nothing else, so no "result" appears.
    EXPECT_EQ(log.find("result"), std::string::npos) << "not attached: nothing else is logged";
}

// Each fake codec lacks exactly one function, and each case gets a fresh folder so that no
// previous fake is found beside the library.
TEST_F(ObxxparsAttach, ACodecLackingAFunctionIsRefused) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {FAKE_CODEC_WITHOUT_ZebXMLDecode, "ZebXMLDecode", 88},
        {FAKE_CODEC_WITHOUT_ZebPasswordEncryptWithDateA, "ZebPasswordEncryptWithDateA", 104},
        {FAKE_CODEC_WITHOUT_ZebCodecFree, "ZebCodecFree", 116},
    };
    for (const auto& [fake, name, line] : cases) {
        SCOPED_TRACE(name);
        TempDir folder;
        std::filesystem::copy_file(OBXXPARS_LIBRARY, folder / "obxxpars.so");
        std::filesystem::copy_file(fake, folder / "obxcodec.so");
        WriteFile(folder / "obxxpars.log", "");
        const ProbeRun run = Probe(folder / "obxxpars.so");
        EXPECT_EQ(run.output, kRefused);
        const std::string log = ReadFile(folder / "obxxpars.log");
        // The expected site number differs per missing function and System Error is 127, whereas
        // the missing file itself was 126 above.
        EXPECT_NE(log.find("httpxml(" + std::to_string(line) + ") : System Error(127)\r\nMessage: " + name +
                           "\r\n"),
                  std::string::npos)
            << log;
        // find equal to rfind means "System Error" appears only once. Together with the check
        // above, this shows the library stops binding at the first missing function instead of
        // reporting each one.
        EXPECT_EQ(log.find("System Error"), log.rfind("System Error"))
            << "binding stops at the first missing one";
    }
}

// The discarded return value is fine, since the copy is always named obxxpars.so in folder_.
TEST_F(ObxxparsAttach, BesideTheCodecTheLibraryAttaches) {
    Library();
    Copy(OBXCODEC_LIBRARY, "obxcodec.so");
    WriteFile(folder_ / "obxxpars.log", "");
    const ProbeRun run = Probe(folder_ / "obxxpars.so");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, kWorking);
    const std::string log = WithoutStamps(Log());
    // The parse the probe runs is written to the log as one tag per line.
    EXPECT_NE(log.find("TAG=A(0) Text=x\r\nTAG=B(1)\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("System Error"), std::string::npos) << log;
}

// The codec lies only in a folder named by LD_LIBRARY_PATH. Probe replaces any inherited value, so
// the result depends on this folder alone.
TEST_F(ObxxparsAttach, TheCodecIsAlsoFoundByTheLoadersSearch) {
    TempDir codecFolder;
    std::filesystem::copy_file(OBXCODEC_LIBRARY, codecFolder / "obxcodec.so");
    const ProbeRun run = Probe(Library(), "LD_LIBRARY_PATH=" + codecFolder.Path().string());
    EXPECT_EQ(run.output, kWorking);
}

// No log file is created beforehand.
TEST_F(ObxxparsAttach, WithoutALogFileNothingIsCreated) {
    Library();
    Copy(OBXCODEC_LIBRARY, "obxcodec.so");
    EXPECT_EQ(Probe(folder_ / "obxxpars.so").output, kWorking);  // load, documents, parses, a failure
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        names.push_back(entry.path().filename());
    // directory_iterator has no fixed order, so the names are sorted before comparing. Exactly two
    // entries means the run created no log and no other file.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"obxcodec.so", "obxxpars.so"}));
}

}  // namespace
