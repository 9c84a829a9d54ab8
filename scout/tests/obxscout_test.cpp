// obxscout as its users run it: a child process in a folder of its own, next to the libraries it
// needs, with both address variables on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "responder.h"
#include "scout_test_support.h"

namespace {

using namespace scout_test;
using searchresponder::Machine;

// Returns the file's inode number, or 0 when stat fails. An equal inode before and after a run
// shows the file was not replaced by a new one.
ino_t Inode(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// The names directly inside a folder, used to show that a run created nothing there.
std::set<std::string> Entries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class Obxscout : public ::testing::Test {
protected:
    // Each test gets its own program folder holding obxscout and its libraries, plus an ini naming
    // the responder's port with a one-second receive time.
    Obxscout() : responder_(searchresponder::UniqueLoopbackAddress(), 0) {
        Install(program_.Path(), {"obxscout", "libobxlasterror.so", "libobxcancel.so", "obxxpars.so", "obxcodec.so"});
        WriteIni(Ini(), responder_.Port(), 1);
    }

    std::filesystem::path Ini() const { return data_ / "found.ini"; }
    // The log sits beside the program; WithoutALogFileNoneIsMade checks that a run makes none when
    // it does not already exist.
    std::filesystem::path Log() const { return program_ / "obxscout.log"; }

    void WriteIni(const std::filesystem::path& file, std::uint16_t sendPort, int receiveTimeout) {
        // Only the [Application] section is written, with a random ReceivePort for each file.
        WriteFile(file, "[Application]\nSendPort=" + std::to_string(sendPort) +
                            "\nReceivePort=" + std::to_string(searchresponder::RandomPort()) +
                            "\nSendTimeout=1\nReceiveTimeout=" + std::to_string(receiveTimeout) + "\n");
    }

    std::unique_ptr<Child> Start(const std::vector<std::string>& arguments) {
        // The child gets just these three variables; the ini is named on its command line.
        return std::make_unique<Child>(
            program_ / "obxscout", arguments,
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.Path().string(),
                                     "OBXSCOUT_LOCAL_ADDRESS=" + local_,
                                     "OBXSCOUT_BROADCAST_ADDRESS=" + responder_.Address()});
    }
    int Run(const std::vector<std::string>& arguments) { return Start(arguments)->Wait(); }

    // Two machines; the first sorts first for its shorter address text.
    void TwoMachines() {
        a_ = "127.20.1.9";
        b_ = "127.10.10.10";
        responder_.SetScript({Machine{a_, searchresponder::MachineReply(a_, "Alpha"), 1},
                              Machine{b_, searchresponder::MachineReply(b_, "Beta", 8080, 0), 1}});
    }

    TempDir program_, data_, runtime_;
    std::string local_ = searchresponder::UniqueLoopbackAddress();
    searchresponder::Responder responder_;
    std::string a_, b_;
};

// Results are written after [Application] in the same file, which stays first with its SendPort.
// There is one [AddressN] section per machine in sorted order, then a section with Status=0 that
// marks the end. The empty log file makes the run log its send, the request text and each receive.
TEST_F(Obxscout, ANewUsersRunWritesTheMachinesSortedWithTheEndMarkAndLogsWhenAsked) {
    TwoMachines();
    WriteFile(Log(), "");
    EXPECT_EQ(Run({"/F" + Ini().string()}), 0);
    const std::string ini = ReadFile(Ini());
    const std::string expected =
        "[Address0]\nStatus=1\nIPv4=" + a_ +
        "\nIPv6=fe80::1\nMachineName=Alpha\nNetBIOSName=NB-Alpha\nRomVersion=1.00\nHTTP=80\nHTTPS=443\n"
        "[Address1]\nStatus=1\nIPv4=" +
        b_ +
        "\nIPv6=fe80::1\nMachineName=Beta\nNetBIOSName=NB-Beta\nRomVersion=1.00\nHTTP=8080\nHTTPS=0\n"
        "[Address2]\nStatus=0\n";
    EXPECT_NE(ini.find(expected), std::string::npos) << ini;
    EXPECT_EQ(ini.find("[Application]\nSendPort=" + std::to_string(responder_.Port())), 0u) << ini;

    const std::string log = WithoutStamps(ReadFile(Log()));
    EXPECT_EQ(log.substr(0, 15), "\r\n ==========  ") << log;
    for (const char* line : {"Send(port=", "<SERVERREQUEST><COM>GETSERVERS</COM>",
                             "Begin receiving(port=", "Receive(", "End receiving\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(Obxscout, WithoutALogFileNoneIsMade) {
    TwoMachines();
    EXPECT_EQ(Run({"/F" + Ini().string()}), 0);
    EXPECT_FALSE(std::filesystem::exists(Log()));
}

// Five command lines name no ini: none, an empty /F, a lowercase /f, a bare path and an empty
// quoted value. Each exits 3, logs CInvalidArgException once, sends nothing and leaves the data
// folder as it was.
TEST_F(Obxscout, WithoutAnIniPathNothingIsSearchedOrTouched) {
    WriteFile(Log(), "");
    const auto before = Entries(data_.Path());
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {}, {"/F"}, {"/f" + Ini().string()}, {Ini().string()}, {"/F\"\""}}) {
        EXPECT_EQ(Run(arguments), 3);
    }
    EXPECT_EQ(Entries(data_.Path()), before);
    EXPECT_TRUE(responder_.Requests().empty());
    const std::vector<std::string> lines = Lines(ReadFile(Log()));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ScoutelEXE(149) : CInvalidArgException Error(0)"), 5);
}

// The file's port is one above the responder's, so only the /P override can reach the machines.
// The file's text from before the run must still begin the file afterwards.
TEST_F(Obxscout, OverridesApplyToThisRunOnlyAndBadOnesAreIgnored) {
    TwoMachines();
    // Nobody answers on the file's port; the override finds the machines.
    WriteIni(Ini(), static_cast<std::uint16_t>(responder_.Port() + 1 == 0 ? 1 : responder_.Port() + 1), 3);
    const std::string original = ReadFile(Ini());
    EXPECT_EQ(Run({"/F" + Ini().string(), "/P" + std::to_string(responder_.Port()), "/T1"}), 0);
    std::string ini = ReadFile(Ini());
    EXPECT_EQ(ini.substr(0, original.size()), original) << "overrides are never written back";
    EXPECT_NE(ini.find("MachineName=Alpha"), std::string::npos) << ini;

    // "/P0" and "/Pabc" keep the file's port, "/T61" its time.
    WriteIni(Ini(), responder_.Port(), 1);
    EXPECT_EQ(Run({"/F" + Ini().string(), "/P0", "/Pabc", "/T61"}), 0);
    EXPECT_NE(ReadFile(Ini()).find("MachineName=Beta"), std::string::npos);
    // One request per run; the second run used the file's own port.
    EXPECT_EQ(responder_.Requests().size(), 2u);
}

// A folder in the ini's place and a path in a missing folder each exit 4 before any search. Each
// logs one CFileException.
TEST_F(Obxscout, AFileThatCannotBeReadOrWrittenEndsWithFour) {
    WriteFile(Log(), "");
    std::filesystem::create_directory(data_ / "folder.ini");
    EXPECT_EQ(Run({"/F" + (data_ / "folder.ini").string()}), 4);
    EXPECT_EQ(Run({"/F" + (data_ / "missing" / "found.ini").string()}), 4);
    EXPECT_TRUE(responder_.Requests().empty());
    const std::vector<std::string> lines = Lines(ReadFile(Log()));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("ScoutelEXE(144) : CFileException Error(", 0) == 0;
                            }),
              2)
        << ReadFile(Log());
}

// Without obxxpars.so the run exits 3, leaves the ini byte for byte as it was, and logs the load
// failure followed by a CResourceException.
TEST_F(Obxscout, WithoutTheXmlLibraryTheRunEndsWithThree) {
    std::filesystem::remove(program_ / "obxxpars.so");
    WriteFile(Log(), "");
    const std::string original = ReadFile(Ini());
    EXPECT_EQ(Run({"/F" + Ini().string()}), 3);
    EXPECT_EQ(ReadFile(Ini()), original);
    const std::string log = ReadFile(Log());
    EXPECT_NE(log.find("udpxml(227) : Process Error\r\nMessage: obxxpars.so\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ScoutelEXE(149) : CResourceException Error(0)\r\n"), std::string::npos) << log;
}

// With obxcodec.so gone, the log names GetHTTPXML instead of the library, and no request is sent.
TEST_F(Obxscout, AnXmlLibraryThatCannotStartEndsTheRunWithThree) {
    std::filesystem::remove(program_ / "obxcodec.so");
    WriteFile(Log(), "");
    EXPECT_EQ(Run({"/F" + Ini().string()}), 3);
    const std::string log = ReadFile(Log());
    EXPECT_NE(log.find("udpxml(236) : Process Error\r\nMessage: GetHTTPXML\r\n"), std::string::npos) << log;
    EXPECT_TRUE(responder_.Requests().empty());
}

// The first run's four-second receive time keeps it busy while the second starts. The second names
// the same file through a "." path and is still treated as the same file. It exits 0 without
// searching, and the file keeps both the first run's text and its inode.
TEST_F(Obxscout, ASecondInstanceForTheSameFileWaitsAndLeavesItAlone) {
    TwoMachines();
    WriteIni(Ini(), responder_.Port(), 4);
    auto first = Start({"/F" + Ini().string()});
    ASSERT_TRUE(responder_.WaitForRequests(1, std::chrono::seconds(20)));
    // The first holds the lock until its results are written.
    auto second = Start({"/F" + (data_.Path() / "." / "found.ini").string()});
    EXPECT_EQ(first->Wait(), 0);
    const std::string written = ReadFile(Ini());
    const ino_t inode = Inode(Ini());
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_EQ(responder_.Requests().size(), 1u) << "the second did not search";
    EXPECT_EQ(ReadFile(Ini()), written);
    EXPECT_EQ(Inode(Ini()), inode);
}

// A different file does not make the second run wait without searching. It searches after the
// first, and both files end with the Status=0 end mark.
TEST_F(Obxscout, ASecondInstanceForAnotherFileSearchesAfterTheFirst) {
    TwoMachines();
    WriteIni(Ini(), responder_.Port(), 4);
    const std::filesystem::path other = data_ / "other.ini";
    WriteIni(other, responder_.Port(), 1);
    auto first = Start({"/F" + Ini().string()});
    ASSERT_TRUE(responder_.WaitForRequests(1, std::chrono::seconds(20)));
    auto second = Start({"/F" + other.string()});
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_EQ(responder_.Requests().size(), 2u);
    EXPECT_NE(ReadFile(other).find("[Address2]\nStatus=0\n"), std::string::npos) << ReadFile(other);
    EXPECT_NE(ReadFile(Ini()).find("[Address2]\nStatus=0\n"), std::string::npos);
}

}  // namespace
