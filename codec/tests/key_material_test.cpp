/*
 * Tests KeyMaterial::Load, which reads four key settings from a configuration file. The fixture
 * writes each text to the same file in a temporary folder, so every Write replaces what was there.
 * The tests check parsed values, fallback to build defaults for a missing file or key, and refusal
 * of malformed values with a message that names the key and file but not the value.
 */
#include "KeyMaterial.h"

#include <gtest/gtest.h>

#include "testkit/testkit.h"

#include <fstream>

#include "platform/key_settings.h"

namespace {

class KeyMaterialTest : public ::testing::Test {
protected:
    std::filesystem::path Write(const std::string& text) {
        const auto file = folder_ / "obxcodec.conf";
        std::ofstream(file) << text;
        return file;
    }
    testkit::TempDir temp_;
    // Members are initialised in declaration order, so temp_ must stay declared first for its
    // folder to exist when this member is built.
    const std::filesystem::path folder_ = temp_.Path();
};

TEST_F(KeyMaterialTest, ReadsAllFourValues) {
    const auto keys = zebcodec::KeyMaterial::Load(
        Write("KEY_PREFIX = Qwertyu\nKEY_SUFFIX = 0042\nDATE_MIX = 0xff\nSTRING_MIX = 7\n"));
    EXPECT_EQ(keys.prefix, "Qwertyu");
    EXPECT_EQ(keys.suffix, "0042");
    // A 0x prefix reads as hexadecimal, so 0xff gives 255; 256 and 0x100 are refused further down.
    EXPECT_EQ(keys.dateMix, 255);
    EXPECT_EQ(keys.stringMix, 7);
}

TEST_F(KeyMaterialTest, MissingFileOrKeysTakeTheBuildDefaults) {
    const auto none = zebcodec::KeyMaterial::Load(folder_ / "absent.conf");
    const auto some = zebcodec::KeyMaterial::Load(Write("KEY_SUFFIX = 9999\n"));
    EXPECT_EQ(none.prefix.size(), 7u);
    EXPECT_EQ(some.prefix, none.prefix);
    EXPECT_EQ(some.suffix, "9999");
    EXPECT_EQ(some.dateMix, none.dateMix);
}

TEST_F(KeyMaterialTest, MalformedValuesNameTheKeyButNotTheValue) {
    const std::pair<std::string, std::string> cases[] = {
        {"KEY_PREFIX = Abcdef\n", "KEY_PREFIX"},  {"KEY_PREFIX = abcdefg\n", "KEY_PREFIX"},
        {"KEY_PREFIX = AbcdefG\n", "KEY_PREFIX"}, {"KEY_PREFIX = Abcdefgh\n", "KEY_PREFIX"},
        {"KEY_SUFFIX = 123\n", "KEY_SUFFIX"},     {"KEY_SUFFIX = 12a4\n", "KEY_SUFFIX"},
        {"DATE_MIX = 256\n", "DATE_MIX"},         {"DATE_MIX = 0x100\n", "DATE_MIX"},
        {"STRING_MIX = -1\n", "STRING_MIX"},      {"STRING_MIX = 0x\n", "STRING_MIX"},
        {"STRING_MIX = \n", "STRING_MIX"},        {"DATE_MIX = 12 13\n", "DATE_MIX"},
    };
    for (const auto& [text, key] : cases) {
        const auto file = Write(text);
        try {
            zebcodec::KeyMaterial::Load(file);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const platform::KeySettingsError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(key), std::string::npos) << message;
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            // Takes the text between "= " and the trailing newline: "DATE_MIX = 256\n" yields
            // "256", and "STRING_MIX = \n" yields an empty value. Values of two characters or
            // fewer are not searched for, since so short a string could turn up in the message by
            // chance.
            const std::string value = text.substr(text.find('=') + 2, text.size() - text.find('=') - 3);
            if (value.size() > 2) {
                EXPECT_EQ(message.find(value), std::string::npos) << message;
            }
        }
    }
}

}  // namespace
