/*
 * Checks the exported stream cipher through StreamCipher function pointers. Each call must return
 * 0 and hand over a block. The tests check fixed vectors, that output has the input's length, that
 * the same input always gives the same output, round trips, empty data, that a wrong key does not
 * give the plaintext back, and that a failure leaves the out-parameters untouched.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

std::string Apply(obxcodec::StreamCipher fn, const std::string& data, const std::string& key) {
    unsigned char* out = nullptr;
    // The length starts at 99, so the test depends on the call setting it.
    std::uint32_t outLen = 99;
    EXPECT_EQ(fn(U(data), data.size(), U(key), key.size(), &out, &outLen), 0);
    Owned<unsigned char> owned(out);
    EXPECT_NE(out, nullptr);  // even an empty output is a block to release
    return std::string(reinterpret_cast<char*>(out), outLen);
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    for (unsigned char b : bytes) {
        const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// Stored password files depend on this key rule bit for bit: RC4 keyed with the first 5 bytes of
// MD5(key) and 11 zero bytes. The vectors were computed apart from this code.
TEST(MD5Cipher, MatchesIndependentlyComputedVectors) {
    const std::u16string password = u"pass\u3042";
    // The UTF-16 units are taken as raw host-order bytes: 5 units give 10 bytes, which match the
    // 20 hex digits expected.
    const std::string bytes(reinterpret_cast<const char*>(password.data()), password.size() * 2);
    EXPECT_EQ(Hex(Apply(ZebMD5Encrypt, bytes, "TESTKEYABC")), "17c75e04e3d1616dac63");
    // 11 input bytes give 22 hex digits, so no length is added.
    EXPECT_EQ(Hex(Apply(ZebMD5Encrypt, "hello world", "")), "6af0164e6386638e93a3db");
}

TEST(MD5Cipher, RoundTripsWithoutRandomnessOrPadding) {
    for (const std::string& data :
         {std::string("x"), std::string(31, 'a'), std::string(33, '\0'), std::string(5000, 'q')}) {
        const std::string cipher = Apply(ZebMD5Encrypt, data, "key");
        EXPECT_EQ(cipher.size(), data.size());
        // The same data and key always give the same bytes, because nothing random is mixed in.
        EXPECT_EQ(cipher, Apply(ZebMD5Encrypt, data, "key"));
        EXPECT_EQ(Apply(ZebMD5Decrypt, cipher, "key"), data);
    }
}

TEST(MD5Cipher, EmptyDataAndEmptyKey) {
    EXPECT_EQ(Apply(ZebMD5Encrypt, "", "key"), "");
    EXPECT_EQ(Apply(ZebMD5Decrypt, "", "key"), "");
    EXPECT_EQ(Apply(ZebMD5Decrypt, Apply(ZebMD5Encrypt, "data", ""), ""), "data");
}

TEST(MD5Cipher, AnotherKeyGivesOtherBytesOfTheSameLength) {
    const std::string cipher = Apply(ZebMD5Encrypt, "stored password", "RIGHTKEYAB");
    const std::string wrong = Apply(ZebMD5Decrypt, cipher, "WRONGKEYAB");
    EXPECT_EQ(wrong.size(), cipher.size());
    // The wrong key still gives output of the same length, because nothing checks integrity.
    EXPECT_NE(wrong, "stored password");
}

TEST(MD5Cipher, FailureLeavesOutParametersAsTheyWere) {
    unsigned char* out = reinterpret_cast<unsigned char*>(0x1234);
    std::uint32_t outLen = 77;
    // Null data with a nonzero length is refused before any work. The cipher path never zeroes
    // outLen, so both values stay as set here.
    EXPECT_EQ(ZebMD5Encrypt(nullptr, 3, U("k"), 1, &out, &outLen), 999);
    EXPECT_EQ(out, reinterpret_cast<unsigned char*>(0x1234));
    EXPECT_EQ(outLen, 77u);
}

}  // namespace
