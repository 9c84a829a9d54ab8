// The demo's choice of its Tessel2's UDP port (demo-port): the port of config.dat when it is free,
// else a free one written into config.dat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "testkit/testkit.h"

// posix_spawn takes the environment explicitly; passing this one lets the script see the same
// variables as the test.
extern char** environ;

namespace {

namespace asio = boost::asio;
using Udp = asio::ip::udp;

// code stays -1 when the script could not be spawned or did not exit normally; out and err hold
// what it wrote to stdout and stderr.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Runs the script named by FAKEMACHINE_DEMO_PORT with the config path as its only argument, sends
// its stdout and stderr to files in a temporary folder, and waits for it to end. The files are
// read before the folder goes out of scope at return.
Outcome RunDemoPort(const std::filesystem::path& config) {
    const testkit::TempDir output;
    const std::string script = std::getenv("FAKEMACHINE_DEMO_PORT");
    const std::string out = (output / "out").string(), err = (output / "err").string(), file = config.string();
    std::vector<char*> argv{const_cast<char*>(script.c_str()), const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Outcome outcome;
    if (posix_spawn(&pid, script.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = testkit::ReadFile(out);
    outcome.err = testkit::ReadFile(err);
    return outcome;
}

std::string Settings(int port) {
    return "VERSION = 5\nPORT = " + std::to_string(port) + "\nENTRY_MAX = 3\n";
}

// Another user's Tessel2, or any program, on the port that config.dat names: on every address, or
// on loopback only (Tessel2 binds every address, which that blocks as well).
TEST(DemoPort, APortInUseIsReplacedInConfigDatByAFreeOne) {
    // A port held on the wildcard address and one held on loopback alone must both count as in
    // use.
    for (const auto& address : {asio::ip::address_v4::any(), asio::ip::address_v4::loopback()}) {
        SCOPED_TRACE(address.to_string());
        asio::io_context io;
        // Port 0 lets the system pick a free port; the socket keeps it held for the whole
        // iteration, including while the script runs.
        Udp::socket holder(io, Udp::endpoint(address, 0));
        const int held = holder.local_endpoint().port();
        const testkit::TempDir folder;
        const std::filesystem::path config = folder / "config.dat";
        testkit::WriteFile(config, Settings(held));

        const Outcome outcome = RunDemoPort(config);
        ASSERT_EQ(outcome.code, 0) << outcome.err;
        // stdout must be the chosen port and one newline, nothing more; stoi reads the number and
        // the next check rejects anything around it.
        const int chosen = std::stoi(outcome.out);
        EXPECT_EQ(outcome.out, std::to_string(chosen) + "\n");
        EXPECT_NE(chosen, held);
        EXPECT_EQ(testkit::ReadFile(config), Settings(chosen));
        // Binding the chosen port on every address proves it is free while the held one is still
        // taken.
        EXPECT_NO_THROW(Udp::socket(io, Udp::endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(chosen))));
        EXPECT_NE(outcome.err.find("UDP port " + std::to_string(held) + " is in use"), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find("UDP port " + std::to_string(chosen) + " instead"), std::string::npos) << outcome.err;
    }
}

// A port nobody holds is printed back, with nothing on stderr and config.dat left byte for byte as
// written.
TEST(DemoPort, AFreePortIsKeptSilently) {
    const int free = testkit::FreeUdpPort();
    const testkit::TempDir folder;
    const std::filesystem::path config = folder / "config.dat";
    testkit::WriteFile(config, Settings(free));
    const Outcome outcome = RunDemoPort(config);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::to_string(free) + "\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(testkit::ReadFile(config), Settings(free));
}

}  // namespace
