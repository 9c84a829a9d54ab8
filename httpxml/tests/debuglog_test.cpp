#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "debuglog/LibraryLog.h"
#include "debuglog/SearchLog.h"
#include "test_support.h"

namespace {

using namespace httpxml_test;
using debuglog::LibraryLog;
using debuglog::SearchLog;

// A library log for a module "obxxpars.so" in a temporary folder.
class DebugLog : public ::testing::Test {
protected:
    DebugLog() : log_([this] { return folder_ / "obxxpars.so"; }) {
        log_.SetLocalTimeSource(FixedLocalTime);
        log_.SetTickSource([this] { return ticks_; });
    }
    std::filesystem::path LogPath() const { return folder_ / "obxxpars.log"; }
    std::string Text() const { return ReadFile(LogPath()); }
    void Enable() {
        WriteFile(LogPath(), "");
        log_.OpenCheck();
        ASSERT_TRUE(log_.Enabled());
    }
    // Writes one of each kind of record.
    void WriteEverything() {
        log_.Header("obxxpars");
        log_.Message("text\r\n");
        log_.Raw("raw", 1);
        log_.HeaderDump("Authorization: Basic x\r\n", 1);
        log_.SystemError({"httpxml", 83}, 126, "obxcodec.so");
        log_.ProcessError({"memxfile", 384}, "m\r\n");
        log_.CodecError({"memxfile", 95}, "ZebXMLDecode", 999);
        log_.Exception({"zebcmd", 435}, "obxxpars::XmlError", 0, "what");
    }

    TempDir folder_;
    std::uint64_t ticks_ = 1000;
    LibraryLog log_;
};

TEST_F(DebugLog, PathIsTheModulesNameWithLogBesideIt) {
    log_.OpenCheck();
    EXPECT_EQ(log_.Path(), LogPath());
    EXPECT_EQ(log_.ModuleName(), "obxxpars");

    // The library's own module is found through its code; here that is this test program.
    LibraryLog own;
    own.OpenCheck();
    EXPECT_EQ(own.Path().parent_path(), debuglog::OwnModuleFile().parent_path());
    EXPECT_EQ(own.Path().filename(), debuglog::OwnModuleFile().stem().string() + ".log");
}

TEST_F(DebugLog, WithoutAFileNothingIsEverCreated) {
    log_.OpenCheck();
    EXPECT_FALSE(log_.Enabled());
    WriteEverything();
    log_.ResetStampBase();
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
    EXPECT_TRUE(std::filesystem::is_empty(folder_.Path()));

    LibraryLog nameless([] { return std::filesystem::path(); });
    nameless.OpenCheck();
    EXPECT_FALSE(nameless.Enabled());
}

TEST_F(DebugLog, OnlyAWritableRegularFileEnablesIt) {
    Enable();
    // A folder at the path.
    std::filesystem::remove(LogPath());
    std::filesystem::create_directory(LogPath());
    log_.OpenCheck();
    EXPECT_FALSE(log_.Enabled());
    std::filesystem::remove(LogPath());

    // A FIFO with no reader, and one with a reader: neither may block nor enable.
    ASSERT_EQ(::mkfifo(LogPath().c_str(), 0600), 0);
    log_.OpenCheck();
    EXPECT_FALSE(log_.Enabled());
    const int reader = ::open(LogPath().c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    log_.OpenCheck();
    EXPECT_FALSE(log_.Enabled());
    ::close(reader);
    std::filesystem::remove(LogPath());

    // A read-only file; root may write anything, so it is only tested for other users.
    if (::geteuid() != 0) {
        WriteFile(LogPath(), "");
        std::filesystem::permissions(LogPath(), std::filesystem::perms::owner_read);
        log_.OpenCheck();
        EXPECT_FALSE(log_.Enabled());
        std::filesystem::remove(LogPath());
    }

    // Enabled again by a writable file at the next open/check only.
    WriteFile(LogPath(), "");
    EXPECT_FALSE(log_.Enabled());
    log_.OpenCheck();
    EXPECT_TRUE(log_.Enabled());
}

TEST_F(DebugLog, TooLongALogIsEmptiedAtTheOpenCheck) {
    for (const std::uint64_t size : {LibraryLog::kMaxSize, LibraryLog::kMaxSize + 1}) {
        { std::ofstream out(LogPath(), std::ios::binary | std::ios::trunc); }
        std::filesystem::resize_file(LogPath(), size);
        log_.OpenCheck();
        EXPECT_TRUE(log_.Enabled());
        EXPECT_EQ(std::filesystem::file_size(LogPath()), size > LibraryLog::kMaxSize ? 0 : size) << size;
    }
}

TEST_F(DebugLog, AFileDeletedWhileEnabledComesBackAtTheNextWrite) {
    Enable();
    log_.Message("one\r\n", false);
    std::filesystem::remove(LogPath());
    log_.Message("two\r\n", false);
    EXPECT_EQ(Text(), "two\r\n");
    EXPECT_EQ(std::filesystem::status(LogPath()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Deleting it takes effect at the next open/check.
    std::filesystem::remove(LogPath());
    log_.OpenCheck();
    log_.Message("three\r\n");
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(DebugLog, HeadersAndStamps) {
    Enable();
    log_.Header("obxxpars");
    ticks_ = 1005;
    log_.Message("five\r\n");
    ticks_ = 13456;
    log_.Message("later\r\n");
    log_.Message("no stamp\r\n", false);
    ticks_ = 20000;
    log_.ResetStampBase();
    ticks_ = 20042;
    log_.Header("");
    EXPECT_EQ(Text(),
              "\r\n[0.000]  ==========  2009/03/05 14:07:09 obxxpars ========== \r\n"
              "[0.005] five\r\n"
              "[12.456] later\r\n"
              "no stamp\r\n"
              "\r\n[0.042]  ==========  2009/03/05 14:07:09  ========== \r\n");
}

TEST_F(DebugLog, ErrorLines) {
    Enable();
    log_.SystemError({"httpxml", 83}, 0, "obxcodec.so");  // code 0: nothing
    log_.SystemError({"httpxml", 83}, 126, "obxcodec.so");
    log_.SystemError({"x", 1}, 2);
    log_.ProcessError({"memxfile", 384}, "Invalid XML tag name.\r\n");
    log_.ProcessError({"udpxml", 328});
    log_.CodecError({"memxfile", 253}, "ZebMBCSToUTF8", 1);
    log_.CodecError({"memxfile", 253}, nullptr, 999);
    log_.Exception({"zebnet", 162}, "obxxpars::NetworkError", 12029, "cannot connect");
    log_.Exception({"zebcmd", 435}, "std::bad_alloc", 14, "");
    EXPECT_EQ(Text(),
              "httpxml(83) : System Error(126)\r\nMessage: obxcodec.so\r\n"
              "x(1) : System Error(2)\r\nMessage: The system cannot find the file specified.\r\n"
              "memxfile(384) : Process Error\r\nMessage: Invalid XML tag name.\r\n\r\n"
              "udpxml(328) : Process Error\r\n"
              "memxfile(253) : ZebMBCSToUTF8 Error(1)\r\n"
              "memxfile(253) : Unknown Error(999)\r\n"
              "zebnet(162) : obxxpars::NetworkError Error(12029)\r\nMessage: cannot connect\r\n"
              "zebcmd(435) : std::bad_alloc Error(14)\r\n");
}

TEST_F(DebugLog, ExceptionMessagesFitTheLibrarysBuffer) {
    Enable();
    log_.Exception({"s", 1}, "E", 0, std::string(1023, 'a'));
    log_.Exception({"s", 2}, "E", 0, std::string(1024, 'b'));
    // A UTF-8 sequence across the limit is left out whole.
    log_.Exception({"s", 3}, "E", 0, std::string(1022, 'c') + "\xE2\x98\xBA");
    EXPECT_EQ(Text(), "s(1) : E Error(0)\r\nMessage: " + std::string(1023, 'a') +
                          "\r\ns(2) : E Error(0)\r\nMessage: " + std::string(1023, 'b') +
                          "\r\ns(3) : E Error(0)\r\nMessage: " + std::string(1022, 'c') + "\r\n");
}

TEST_F(DebugLog, RawWritesAndHeaderDumps) {
    Enable();
    log_.Raw("a", 0);
    log_.Raw("b", 1);
    log_.Raw(std::string("c\0d", 3), 2);
    EXPECT_EQ(Text(), std::string("ab\r\nc\0d\r\n\r\n", 11));

    WriteFile(LogPath(), "");
    log_.HeaderDump(
        "POST /pcapp HTTP/1.0\r\n"
        "Authorization: Basic dXNlcjpwYXNzd29yZA==\r\n"
        "authorization:Basic x\r\n"
        "AUTHORIZATION  :  Digest y\n"
        "X-Authorization-Note: kept\r\n"
        "Date: Thu, 05 Mar 2009 14:07:09 GMT",
        1);
    EXPECT_EQ(Text(),
              "POST /pcapp HTTP/1.0\r\n"
              "Authorization: ********\r\n"
              "authorization:********\r\n"
              "AUTHORIZATION  :  ********\n"
              "X-Authorization-Note: kept\r\n"
              "Date: Thu, 05 Mar 2009 14:07:09 GMT\r\n");
    EXPECT_EQ(Text().find("dXNlcjpwYXNzd29yZA"), std::string::npos);
}

TEST_F(DebugLog, RecordsOfSeveralThreadsStayWhole) {
    Enable();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                log_.Exception({"t", t}, "E", i, std::string(300, static_cast<char>('a' + t)));
        });
    for (auto& thread : threads)
        thread.join();
    const auto lines = Lines(Text());
    ASSERT_EQ(lines.size(), 8u * 200u * 2u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        ASSERT_EQ(lines[i].rfind("t(", 0), 0u) << i;
        const char letter = static_cast<char>('a' + (lines[i][2] - '0'));
        EXPECT_EQ(lines[i + 1], "Message: " + std::string(300, letter)) << i;
    }
}

// The search program's flavour.
class DebugLogSearchFlavour : public ::testing::Test {
protected:
    DebugLogSearchFlavour() : log_([this] { return folder_ / "obxscout"; }) {
        log_.SetLocalTimeSource(FixedLocalTime);
        log_.SetTickSource([] { return 7; });
        WriteFile(folder_ / "obxscout.log", "");
        log_.OpenCheck();
    }
    std::string Text() const { return ReadFile(folder_ / "obxscout.log"); }

    TempDir folder_;
    SearchLog log_;
};

TEST_F(DebugLogSearchFlavour, TextsAreUtf16ConvertedWhenWritten) {
    ASSERT_TRUE(log_.Enabled());
    log_.Header();
    log_.Message(u"Begin receiving(port=61000, timeout=5) \u691C\u7D22\r\n");
    log_.Message(u"Receive(12bytes)\r\n", false);
    log_.Raw("datagram", 1);
    log_.ProcessError({"udpxml", 336}, "COM");
    EXPECT_EQ(Text(),
              "\r\n[0.000]  ==========  2009/03/05 14:07:09  ========== \r\n"
              "[0.000] Begin receiving(port=61000, timeout=5) \xE6\xA4\x9C\xE7\xB4\xA2\r\n"
              "Receive(12bytes)\r\n"
              "datagram\r\n"
              "udpxml(336) : Process Error\r\nMessage: COM\r\n");
}

TEST_F(DebugLogSearchFlavour, ExceptionCodeFromTheCallerAndA2048UnitBuffer) {
    log_.Exception({"udpsock", 96}, "CBSocketException", 10048, u"Address in use.");
    log_.Exception({"udpsock", 282}, "CBSocketException", 3, std::u16string(3000, u'\u00E9'));
    const auto lines = Lines(Text());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "udpsock(96) : CBSocketException Error(10048)");
    EXPECT_EQ(lines[1], "Message: Address in use.");
    EXPECT_EQ(lines[2], "udpsock(282) : CBSocketException Error(3)");
    std::string expected = "Message: ";
    for (int i = 0; i < 2047; ++i)
        expected += "\xC3\xA9";
    EXPECT_EQ(lines[3], expected);
}

TEST_F(DebugLogSearchFlavour, ModuleIsTheRunningProgram) {
    EXPECT_EQ(debuglog::ProgramFile(), std::filesystem::canonical("/proc/self/exe"));
    SearchLog own;
    own.OpenCheck();
    EXPECT_EQ(own.Path().filename(), debuglog::ProgramFile().filename().string() + ".log");
}

}  // namespace
