/*
 * Tests platform::KeySettings, which reads a file of NAME = value lines into a lookup with
 * fallbacks, finds that file through an environment variable or beside the module, and builds
 * error messages that name the file, line or key but never a value. Each test writes its own file
 * into a temporary folder through the fixture and then queries the result with Get, Has and
 * Malformed.
 */
#include "platform/key_settings.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

#include <cstdlib>
#include <fstream>

namespace {

class KeySettingsTest : public ::testing::Test {
protected:
    // Writes in binary mode so the CRLF endings in the test text reach the parser unchanged. Every
    // call overwrites the same keys.conf.
    std::filesystem::path Write(const std::string& text) {
        const auto file = folder_ / "keys.conf";
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }

    testkit::TempDir temp_;
    // Initialised from temp_, so it must stay declared after temp_: members are built in
    // declaration order.
    const std::filesystem::path folder_ = temp_.Path();
};

TEST_F(KeySettingsTest, ReadsNameValueLinesSkippingCommentsAndBlanks) {
    // Trace of the text: "# keys" and "; old" are comments and the empty line is skipped. The CR
    // is stripped from the KEY_PREFIX line, spaces around "  DATE_MIX=0x10  " are trimmed, and
    // "EMPTY =" stores an empty value.
    const auto settings = platform::KeySettings::Read(
        Write("# keys\r\n\nKEY_PREFIX = Abcdefg\r\n  DATE_MIX=0x10  \n; old\nDATE_MIX = 7\nEMPTY =\n"));
    EXPECT_EQ(settings.Get("KEY_PREFIX", "x"), "Abcdefg");
    EXPECT_EQ(settings.Get("DATE_MIX", "x"), "7");  // the later line wins
    EXPECT_TRUE(settings.Has("EMPTY"));
    EXPECT_EQ(settings.Get("EMPTY", "x"), "");
    // An absent key yields the fallback given to Get, not an error.
    EXPECT_EQ(settings.Get("KEY_SUFFIX", "1234"), "1234");
}

TEST_F(KeySettingsTest, MissingFileMeansDefaults) {
    // A file that does not exist is not an error; it gives an empty set.
    const auto settings = platform::KeySettings::Read(folder_ / "absent.conf");
    EXPECT_FALSE(settings.Has("KEY_PREFIX"));
}

TEST_F(KeySettingsTest, ErrorsNameTheFileAndKeyButNeverTheValue) {
    const auto file = Write("KEY_PREFIX = Secretv\nthis line has no equals sign Secretw\n");
    try {
        platform::KeySettings::Read(file);
        FAIL() << "a line without '=' was accepted";
    } catch (const platform::KeySettingsError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(file.string()), std::string::npos);
        EXPECT_NE(message.find("line 2"), std::string::npos);
        EXPECT_EQ(message.find("Secret"), std::string::npos);
    }
    const auto settings = platform::KeySettings::Read(Write("KEY_PREFIX = Secretv\n"));
    // Malformed returns an error object for a key rather than throwing it, and its message leaves
    // the value out.
    const std::string message = settings.Malformed("KEY_PREFIX").what();
    EXPECT_NE(message.find("KEY_PREFIX"), std::string::npos);
    EXPECT_EQ(message.find("Secret"), std::string::npos);
}

TEST_F(KeySettingsTest, EnvironmentNamesTheFileElseBesideTheModule) {
    ::setenv("KEYSETTINGS_TEST_CONF", "/somewhere/keys.conf", 1);
    EXPECT_EQ(platform::KeySettings::Locate("KEYSETTINGS_TEST_CONF", "x.conf"), "/somewhere/keys.conf");
    ::unsetenv("KEYSETTINGS_TEST_CONF");
    // With the variable unset, the file name is joined to the folder of the running module. The
    // check passes only when that folder also holds platform_tests.
    const auto beside = platform::KeySettings::Locate("KEYSETTINGS_TEST_CONF", "x.conf");
    EXPECT_EQ(beside.filename(), "x.conf");
    EXPECT_TRUE(std::filesystem::exists(beside.parent_path() / "platform_tests"));
}

}  // namespace
