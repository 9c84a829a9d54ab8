// The scrambler runs with the test key values of data/test-keys.conf (OBXCODEC_CONF).
#include <gtest/gtest.h>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

// Key text for every call unless a test passes another; the fixed vectors below hold only for this
// value.
const std::string kKeyText = "12345612202603";

// Groups the four exports of one scrambling variant, so the date and string variants run through
// the same loops.
struct Variant {
    const char* name;
    obxcodec::PasswordEncryptA encrypt;
    obxcodec::PasswordDecryptA decrypt;
    obxcodec::PasswordEncryptW encryptW;
    obxcodec::PasswordDecryptW decryptW;
};
const Variant kDate{"date", ZebPasswordEncryptWithDateA, ZebPasswordDecryptWithDateA,
                    ZebPasswordEncryptWithDateW, ZebPasswordDecryptWithDateW};
const Variant kString{"string", ZebPasswordEncryptWithStringA, ZebPasswordDecryptWithStringA,
                      ZebPasswordEncryptWithStringW, ZebPasswordDecryptWithStringW};

struct Result {
    int code;
    std::string text;
    bool block;  // a block was handed over
};

// outLen starts at 99, so expecting 0 after a failure proves the export wrote it. block records
// whether a pointer came back, which tells an empty text in a block apart from no block at all.
Result Call(obxcodec::PasswordEncryptA fn, const std::string& in, const std::string& key = kKeyText) {
    char* out = nullptr;
    std::uint32_t outLen = 99;
    const int code = fn(in.data(), in.size(), key.data(), key.size(), &out, &outLen);
    Owned<char> owned(out);
    if (code != 0) {
        EXPECT_EQ(outLen, 0u);
    }
    if (out) {
        EXPECT_EQ(out[outLen], '\0');
    }
    return {code, out ? std::string(out, outLen) : std::string(), out != nullptr};
}

struct WideResult {
    int code;
    std::u16string text;
    bool block;
};

// Same as Call for the UTF-16 exports; lengths and the NUL check count char16_t units.
WideResult CallW(obxcodec::PasswordEncryptW fn, const std::u16string& in, const std::u16string& key) {
    char16_t* out = nullptr;
    std::uint32_t outLen = 99;
    const int code = fn(in.data(), in.size(), key.data(), key.size(), &out, &outLen);
    Owned<char16_t> owned(out);
    if (code != 0) {
        EXPECT_EQ(outLen, 0u);
    }
    if (out) {
        EXPECT_EQ(out[outLen], 0);
    }
    return {code, out ? std::u16string(out, outLen) : std::u16string(), out != nullptr};
}

TEST(PasswordValidity, LengthAndAsciiRules) {
    // ZebIsValidPasswordA returns 31 for more than 32 units and 32 for a unit above 0x7F, while
    // scrambling reports both as 30; NUL and control bytes stay valid.
    const struct {
        std::string password;
        int check;     // ZebIsValidPasswordA
        int scramble;  // what scrambling it gives
    } cases[] = {
        {"", 0, 0},
        {"secret", 0, 0},
        {std::string(32, 'p'), 0, 0},
        {std::string(33, 'p'), 31, 30},
        {std::string("a\0b", 3), 0, 0},  // a NUL stays valid
        {"\x01\x1F\x7F", 0, 0},
        {"caf\xC3\xA9", 32, 30},
        {std::string(33, '\x80'), 31, 30},  // length is checked first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZebIsValidPasswordA(c.password.data(), c.password.size()), c.check) << c.password;
        EXPECT_EQ(Call(ZebPasswordEncryptWithDateA, c.password).code, c.scramble) << c.password;
    }
    const std::u16string wide32(32, u'p'), wide33(33, u'p');
    EXPECT_EQ(ZebIsValidPasswordW(wide32.data(), 32), 0);
    EXPECT_EQ(ZebIsValidPasswordW(wide33.data(), 33), 31);
    // The wide check refuses any unit above 0x7F, both those that fit in one byte and those that
    // do not.
    EXPECT_EQ(ZebIsValidPasswordW(u"\u00e9", 1), 32);
    EXPECT_EQ(ZebIsValidPasswordW(u"\u0100", 1), 32);
}

// Computed apart from this code: MD5 over prefix + key text (+ suffix), the second half of the key
// stream mixed with the variant's value, XOR with the zero-padded password.
TEST(PasswordScrambler, MatchesIndependentlyComputedVectors) {
    // Pins the exact output for the fixed key text, so any change to the key derivation, the
    // mixing or the hex formatting shows up here.
    EXPECT_EQ(Call(ZebPasswordEncryptWithDateA, "secret").text,
              "042C17A4DD8D534AAF91DA821C61E2F64B7548EA84C56F7693ADE6BE205DDECA");
    EXPECT_EQ(Call(ZebPasswordEncryptWithStringA, "secret").text,
              "072FE8A149C80D85CF32D0E2C5A3699BB7894810EF7FCE460CF113210660AA58");
}

TEST(PasswordScrambler, RoundTripsInBothVariants) {
    for (const Variant& v : {kDate, kString}) {
        for (const std::string& password :
             {std::string("secret"), std::string("P@ss w0rd!"), std::string("x"), std::string(32, 'z')}) {
            const Result scrambled = Call(v.encrypt, password);
            ASSERT_EQ(scrambled.code, 0) << v.name;
            // For each of these passwords the scrambled text is 64 upper-case hex digits, 32
            // bytes, which equals the longest valid password.
            EXPECT_EQ(scrambled.text.size(), 64u);
            EXPECT_EQ(scrambled.text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
            const Result plain = Call(v.decrypt, scrambled.text);
            EXPECT_EQ(plain.code, 0) << v.name;
            EXPECT_EQ(plain.text, password) << v.name;
        }
    }
}

TEST(PasswordScrambler, EmptyPasswordGivesAnEmptyTextInABlock) {
    for (const Variant& v : {kDate, kString}) {
        const Result scrambled = Call(v.encrypt, "");
        // An empty password still yields the full 64 digits, since the password is zero-padded to
        // 32 bytes before the XOR.
        ASSERT_EQ(scrambled.text.size(), 64u);
        const Result plain = Call(v.decrypt, scrambled.text);
        EXPECT_EQ(plain.code, 0);
        EXPECT_TRUE(plain.block);  // narrow: a block holding only the NUL
        EXPECT_EQ(plain.text, "");
    }
}

TEST(PasswordScrambler, VariantsAndKeyTextsGiveDifferentTexts) {
    const std::string date = Call(ZebPasswordEncryptWithDateA, "secret").text;
    EXPECT_NE(date, Call(ZebPasswordEncryptWithStringA, "secret").text);
    EXPECT_NE(date, Call(ZebPasswordEncryptWithDateA, "secret", "12345612202604").text);
    EXPECT_EQ(date, Call(ZebPasswordEncryptWithDateA, "secret").text);  // nothing random

    // The wrong variant or key text never throws: 30, or some other valid text.
    const std::pair<obxcodec::PasswordDecryptA, std::string> wrongs[] = {
        {ZebPasswordDecryptWithStringA, kKeyText}, {ZebPasswordDecryptWithDateA, "99999999999999"}};
    // Which outcome occurs depends on the descrambled bytes: 30 when they break the password
    // rules, otherwise a valid text that differs from the password.
    for (const auto& [fn, key] : wrongs) {
        const Result wrong = Call(fn, date, key);
        EXPECT_TRUE(wrong.code == 30 || (wrong.code == 0 && wrong.text != "secret"));
    }
}

TEST(PasswordScrambler, MalformedScrambledTextsAreInvalid) {
    const std::string good = Call(ZebPasswordEncryptWithDateA, "secret").text;
    // Each shape gives 30: no digits, an odd digit count, more than 64 digits, a non-hex digit, a
    // sign or blank before the digits, and a non-hex character at the end.
    const std::string cases[] = {
        "",
        "0",
        good.substr(0, 63),
        good + "00",
        "0G",
        "-1" + good.substr(2),
        " A" + good.substr(2),
        good.substr(0, 62) + "x0",
    };
    for (const std::string& c : cases)
        EXPECT_EQ(Call(ZebPasswordDecryptWithDateA, c).code, 30) << c;

    std::string lower = good;
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Lower-case hex digits are accepted on input even though the exports write upper case.
    EXPECT_EQ(Call(ZebPasswordDecryptWithDateA, lower).text, "secret");

    // Eight digits use the first four key-stream bytes only.
    EXPECT_EQ(Call(ZebPasswordDecryptWithDateA, good.substr(0, 8)).text, "secr");
}

TEST(PasswordScrambler, UnscrambledTextMustBeAValidPassword) {
    // A scrambled text whose plain bytes include 0x80: XOR one digit pair of a valid text.
    const std::string good = Call(ZebPasswordEncryptWithDateA, "secret").text;
    std::string bad = good;
    // Descrambling is an XOR, so flipping bit 7 of the first scrambled byte flips it in the first
    // plain byte: 's' (0x73) becomes 0xF3, above 0x7F, and decoding returns 30.
    const int high = std::stoi(good.substr(0, 2), nullptr, 16) ^ 0x80;
    const char hex[] = "0123456789ABCDEF";
    bad[0] = hex[high >> 4];
    bad[1] = hex[high & 15];
    EXPECT_EQ(Call(ZebPasswordDecryptWithDateA, bad).code, 30);
}

TEST(PasswordScrambler, WideVariantsMatchTheNarrowOnes) {
    const std::u16string key = u"12345612202603";
    for (const Variant& v : {kDate, kString}) {
        const WideResult scrambled = CallW(v.encryptW, u"secret", key);
        ASSERT_EQ(scrambled.code, 0);
        // The wide text holds only hex digits, so copying its units into chars gives the narrow
        // text; both variants must produce the same digits.
        EXPECT_EQ(std::string(scrambled.text.begin(), scrambled.text.end()), Call(v.encrypt, "secret").text);
        const WideResult plain = CallW(v.decryptW, scrambled.text, key);
        EXPECT_EQ(plain.code, 0);
        EXPECT_EQ(plain.text, u"secret");

        // Empty: no block from the wide variant.
        const WideResult empty = CallW(v.decryptW, CallW(v.encryptW, u"", key).text, key);
        EXPECT_EQ(empty.code, 0);
        EXPECT_FALSE(empty.block);

        // Wide input follows the same rules: a unit above 0x7F, 33 units, a non-hex digit or
        // non-ASCII digits each give 30.
        EXPECT_EQ(CallW(v.encryptW, u"\u3042", key).code, 30);
        EXPECT_EQ(CallW(v.encryptW, std::u16string(33, u'a'), key).code, 30);
        EXPECT_EQ(CallW(v.decryptW, u"0G", key).code, 30);
        EXPECT_EQ(CallW(v.decryptW, u"\u3042\u3042", key).code, 30);
    }
}

}  // namespace
