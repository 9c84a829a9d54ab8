/*
 * Checks the INI reader and writer and the profile built on it: integer parsing, lookup that
 * ignores case and keeps every untouched line, reading the four search settings with range
 * defaults, and writing search results as numbered address sections. The Profile fixture gives
 * each test an empty temporary folder and points XDG_RUNTIME_DIR at it for the test's lifetime. A
 * file that cannot be read or written must raise FileError and leave the old content whole. Bad
 * Open arguments must throw InvalidArgument and log a line. Mutex names come from the profile path
 * and fit within a file-name length.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "inifile.h"
#include "mfpprofile.h"
#include "scout_test_support.h"
#include "scouterrors.h"

namespace {

using namespace scout_test;
using scout::CMfpProfile;
using scout::IniFile;

// Gives the file's inode number, or 0 if stat fails; an unchanged inode after a read shows the
// file was not replaced.
ino_t Inode(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Only an optional sign and the digits right after it count, with blanks around them allowed:
// "12ab" reads 12, while "- 5" and "0x10" read 0. A value beyond the 32-bit range gives 0 rather
// than a clamped limit, so "2147483648" is 0 while "-2147483648" still fits.
TEST(IniFile, IntegersReadAsSignAndLeadingDigits) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"12ab", 12},
        {"abc", 0},
        {"", 0},
        {"-5", -5},
        {"+7", 7},
        {" 42 ", 42},
        {"2147483647", 2147483647},
        {"2147483648", 0},
        {"-2147483648", -2147483647 - 1},
        {"99999999999", 0},
        {"70000", 70000},
        {"- 5", 0},
        {"0x10", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(IniFile::ParseInt(text), value) << "[" << text << "]";
}

// The byte-order mark is dropped and CRLF lines are saved as LF. A key set again is rewritten in
// place with the spelling passed to Set and no blanks around '=', while the section header keeps
// its own case. A new key goes after the section's last non-blank line, ahead of the blank line,
// and a new section goes at the end. [Foreign] keeps its own SendPort.
TEST(IniFile, NamesCompareWithoutCaseAndEveryOtherLineSurvivesAChange) {
    IniFile file(
        "\xEF\xBB\xBF; settings\r\n"
        "[application]\r\n"
        "sendport = 1234\r\n"
        "# note\r\n"
        "Other=x\r\n"
        "\r\n"
        "[Foreign]\r\n"
        "SendPort=9\r\n");
    EXPECT_EQ(file.GetInt("Application", "SendPort"), 1234);
    EXPECT_EQ(file.Get("APPLICATION", "other"), "x");
    EXPECT_EQ(file.Get("Application", "Missing"), std::nullopt);
    EXPECT_EQ(file.Get("Missing", "SendPort"), std::nullopt);

    file.Set("Application", "SendPort", "61000");
    file.Set("Application", "ReceivePort", "61001");
    file.Set("New", "Key", "v");
    EXPECT_EQ(file.Text(),
              "; settings\n"
              "[application]\n"
              "SendPort=61000\n"
              "# note\n"
              "Other=x\n"
              "ReceivePort=61001\n"
              "\n"
              "[Foreign]\n"
              "SendPort=9\n"
              "[New]\n"
              "Key=v\n");
}

// A file that begins with the mark twice reads as it is saved.
TEST(IniFile, EveryLeadingByteOrderMarkIsSkipped) {
    const IniFile file("\xEF\xBB\xBF\xEF\xBB\xBF[Application]\nSendPort=5\n");
    EXPECT_EQ(file.GetInt("Application", "SendPort"), 5);
    EXPECT_EQ(file.Text(), "[Application]\nSendPort=5\n");
}

// folder_ is declared before runtime_ because runtime_'s initializer reads folder_.Path(). Members
// are destroyed in reverse, so the variable is restored before the folder goes away.
class Profile : public ::testing::Test {
protected:
    Profile() : runtime_("XDG_RUNTIME_DIR", folder_.Path().string()) {}

    std::filesystem::path Ini() const { return folder_ / "found.ini"; }
    // Opens a new profile on found.ini and returns what ReadSettings gives, so each call sees the
    // file as it is on disk at that moment.
    scout::SearchSettings Read() {
        CMfpProfile profile;
        profile.Open(Ini().c_str());
        return profile.ReadSettings();
    }

    TempDir folder_;
    ScopedEnv runtime_;
};

// The defaults are 61000 for both ports and 4 for both timeouts. The created file holds only the
// [Application] section with all four keys.
TEST_F(Profile, AMissingFileGivesTheDefaultsAndIsCreatedWithThem) {
    const scout::SearchSettings settings = Read();
    EXPECT_EQ(settings.sendPort, 61000);
    EXPECT_EQ(settings.receivePort, 61000);
    EXPECT_EQ(settings.sendTimeout, 4);
    EXPECT_EQ(settings.receiveTimeout, 4);
    EXPECT_EQ(ReadFile(Ini()),
              "[Application]\nSendPort=61000\nReceivePort=61000\nSendTimeout=4\nReceiveTimeout=4\n");
}

// Ports are read as integers cut to 16 bits: 70000 becomes 4464 and -1 becomes 65535, both valid
// and left as written. 65536 becomes 0, which is out of range and gives 61000. Timeouts run from 1
// to 60, so 61, 0 and -3 give 4, and "12ab" reads 12. A single default rewrites all four keys in
// place and keeps every other line; otherwise the file and its inode stay unchanged.
TEST_F(Profile, ValuesOutOfRangeTakeTheDefaultAndAllFourAreWrittenBack) {
    struct Case {
        const char* file;
        std::uint16_t sendPort, receivePort;
        std::int32_t sendTimeout, receiveTimeout;
        bool rewritten;
    };
    const Case cases[] = {
        {"[Application]\nSendPort=1\nReceivePort=2\nSendTimeout=60\nReceiveTimeout=61\n", 1, 2, 60, 4, true},
        {"[Application]\nSendPort=70000\nReceivePort=2\nSendTimeout=1\nReceiveTimeout=1\n", 4464, 2, 1, 1,
         false},
        {"[Application]\nSendPort=65536\nReceivePort=2\nSendTimeout=1\nReceiveTimeout=1\n", 61000, 2, 1, 1,
         true},
        {"[Application]\nSendPort=5\nReceivePort=abc\nSendTimeout=0\nReceiveTimeout=-3\n", 5, 61000, 4, 4,
         true},
        {"[Application]\nSendPort=-1\nReceivePort=6\nSendTimeout=12ab\nReceiveTimeout=60\n", 65535, 6, 12, 60,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // The lines before and after the section show that a rewrite keeps them.
        const std::string original = std::string("; kept\n") + c.file + "[Address0]\nStatus=1\n";
        WriteFile(Ini(), original);
        const ino_t before = Inode(Ini());
        const scout::SearchSettings settings = Read();
        EXPECT_EQ(settings.sendPort, c.sendPort);
        EXPECT_EQ(settings.receivePort, c.receivePort);
        EXPECT_EQ(settings.sendTimeout, c.sendTimeout);
        EXPECT_EQ(settings.receiveTimeout, c.receiveTimeout);
        const std::string after = ReadFile(Ini());
        if (c.rewritten) {
            const std::string four = "SendPort=" + std::to_string(c.sendPort) +
                                     "\nReceivePort=" + std::to_string(c.receivePort) +
                                     "\nSendTimeout=" + std::to_string(c.sendTimeout) +
                                     "\nReceiveTimeout=" + std::to_string(c.receiveTimeout) + "\n";
            EXPECT_EQ(after, "; kept\n[Application]\n" + four + "[Address0]\nStatus=1\n");
        } else {
            EXPECT_EQ(after, original);
            EXPECT_EQ(Inode(Ini()), before) << "a valid file is not rewritten";
        }
    }
}

// Builds the record through ResetMfpAddr, so its ports are 80 and 443 and its other texts are
// empty.
scout::CMfpAddr Machine(const char* ipv4, const char* name) {
    scout::CMfpAddr record;
    scout::ResetMfpAddr(record);
    scout::SetMfpText(record, scout::MfpText::IPv4, ipv4);
    scout::SetMfpText(record, scout::MfpText::MachineName, name);
    return record;
}

// Each write puts its records in [Address0] onward, then [AddressN] with Status=0 as the end mark,
// and touches nothing past it. The second write of one record overwrites Address0 and turns
// Address1 into the mark, while B's other keys stay. Address2 and the old mark Address3 remain as
// the first write left them, and [Foreign] is kept.
TEST_F(Profile, ResultsEndWithAMarkAndLeaveWhatLiesBeyondIt) {
    WriteFile(Ini(),
              "[Application]\nSendPort=1\nReceivePort=2\nSendTimeout=3\nReceiveTimeout=4\n[Foreign]\nx=1\n");
    CMfpProfile profile;
    profile.Open(Ini().c_str());
    scout::CMfpAddr third = Machine("10.0.0.3", "C");
    scout::SetMfpText(third, scout::MfpText::IPv6, "fe80::3");
    scout::SetMfpText(third, scout::MfpText::NetBIOSName, "NB3");
    scout::SetMfpText(third, scout::MfpText::RomVersion, "2.5");
    third.HTTPPort = 8080;
    third.HTTPSPort = 0;
    profile.WriteResults({Machine("10.0.0.1", "A"), Machine("10.0.0.2", "B"), third});
    profile.WriteResults({Machine("10.0.0.9", "Z")});

    EXPECT_EQ(
        ReadFile(Ini()),
        "[Application]\nSendPort=1\nReceivePort=2\nSendTimeout=3\nReceiveTimeout=4\n[Foreign]\nx=1\n"
        "[Address0]\nStatus=1\nIPv4=10.0.0.9\nIPv6=\nMachineName=Z\nNetBIOSName=\nRomVersion=\nHTTP="
        "80\nHTTPS=443\n"
        "[Address1]\nStatus=0\nIPv4=10.0.0.2\nIPv6=\nMachineName=B\nNetBIOSName=\nRomVersion=\nHTTP="
        "80\nHTTPS=443\n"
        "[Address2]\nStatus=1\nIPv4=10.0.0.3\nIPv6=fe80::3\nMachineName=C\nNetBIOSName=NB3\nRomVersion=2.5\n"
        "HTTP=8080\nHTTPS=0\n"
        "[Address3]\nStatus=0\n");
}

// CR, LF and DEL are removed from the name, so the injected text stays on one MachineName line and
// [Address1] is still the end mark.
TEST_F(Profile, AMachineNameCannotForgeSectionsOrKeys) {
    CMfpProfile profile;
    profile.Open(Ini().c_str());
    profile.WriteResults({Machine("10.0.0.1", "A\r\n[Address1]\r\nStatus=1\x7F")});
    const std::string text = ReadFile(Ini());
    EXPECT_NE(text.find("MachineName=A[Address1]Status=1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[Address1]\nStatus=0\n"), std::string::npos) << text;
}

// Reading fails when found.ini is a folder, and the folder is not removed. When the parent folder
// does not exist, ReadSettings cannot create the defaults file, and even writing no results
// throws.
TEST_F(Profile, AFileThatCannotBeReadOrWrittenIsAFileErrorAndNothingIsLost) {
    // A folder where the file should be cannot be read, whoever runs the test.
    std::filesystem::create_directory(Ini());
    EXPECT_THROW(Read(), scout::FileError);
    EXPECT_TRUE(std::filesystem::is_directory(Ini()));

    // A file in a folder that does not exist cannot be written.
    CMfpProfile missing;
    missing.Open((folder_ / "missing" / "found.ini").c_str());
    EXPECT_THROW(missing.ReadSettings(), scout::FileError);
    EXPECT_THROW(missing.WriteResults({}), scout::FileError);
}

// perms::none makes the file unreadable to anyone but root. Read and write rights are put back
// before the second open, and full rights on the folder afterwards, so the content can be checked
// and the folder removed.
TEST_F(Profile, PermissionsThatForbidTheFileAreFileErrors) {
    if (IsRoot()) GTEST_SKIP() << "root reads and writes whatever the permissions say";
    const std::string original =
        "[Application]\nSendPort=1\nReceivePort=2\nSendTimeout=3\nReceiveTimeout=4\n";
    WriteFile(Ini(), original);
    std::filesystem::permissions(Ini(), std::filesystem::perms::none);
    EXPECT_THROW(Read(), scout::FileError);
    std::filesystem::permissions(Ini(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A folder that cannot be written: the results fail, the old file stays whole.
    CMfpProfile profile;
    profile.Open(Ini().c_str());
    profile.ReadSettings();
    std::filesystem::permissions(folder_.Path(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    EXPECT_THROW(profile.WriteResults({Machine("10.0.0.1", "A")}), scout::FileError);
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(Ini()), original);
}

// A null path, an empty path and a second Open on an opened profile each throw InvalidArgument and
// each log the same Process Error line, three in all.
TEST_F(Profile, OpenRefusesAMissingPathAndASecondOpen) {
    TestLog log;
    CMfpProfile profile;
    EXPECT_THROW(profile.Open(nullptr), scout::InvalidArgument);
    EXPECT_THROW(profile.Open(""), scout::InvalidArgument);
    profile.Open(Ini().c_str());
    EXPECT_THROW(profile.Open(Ini().c_str()), scout::InvalidArgument);
    const std::vector<std::string> lines = Lines(log.Text());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "mfpprofile(111) : Process Error"), 3) << log.Text();
}

// Path separators, the drive colon, dots and blanks are removed; MutexFileName adds ".mutex".
TEST(MutexName, ThePathWithoutSeparatorsDotsAndBlanks) {
    EXPECT_EQ(scout::MutexName("C:\\Data\\found list.ini"), "CDatafoundlistini");
    EXPECT_EQ(scout::MutexName("/home/u/found list.ini"), "homeufoundlistini");
    EXPECT_EQ(scout::MutexFileName("/home/u/found.ini"), "homeufoundini.mutex");

    // Too long for a file name: cut, and told apart by a hash of the whole path.
    const std::string a = "/" + std::string(300, 'a') + "/x.ini", b = "/" + std::string(300, 'a') + "/y.ini";
    // Both paths run past 300 characters. Their names must fit in 255 bytes, differ from each
    // other, and be the same on every call.
    EXPECT_LE(scout::MutexFileName(a).size(), 255u);
    EXPECT_NE(scout::MutexFileName(a), scout::MutexFileName(b));
    EXPECT_EQ(scout::MutexFileName(a), scout::MutexFileName(a));
}

}  // namespace
