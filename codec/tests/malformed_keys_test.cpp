// Runs with OBXCODEC_CONF naming a file whose KEY_SUFFIX is malformed.
#include <gtest/gtest.h>

#include <cstdlib>

#include "obxcodec/obxcodec.h"

namespace {

TEST(MalformedKeySettings, ScramblingFailsAndSaysWhichKeyButNotItsValue) {
    ::testing::internal::CaptureStderr();
    char* out = nullptr;
    std::uint32_t outLen = 5;
    // With the key settings unreadable, each scrambling call returns 999 and overwrites the
    // caller's 5 with a length of 0.
    EXPECT_EQ(ZebPasswordEncryptWithDateA("pw", 2, "20260101000000", 14, &out, &outLen), 999);
    EXPECT_EQ(outLen, 0u);
    EXPECT_EQ(ZebPasswordDecryptWithStringA("00", 2, "k", 1, &out, &outLen), 999);
    char16_t* wide = nullptr;
    EXPECT_EQ(ZebPasswordEncryptWithStringW(u"pw", 2, u"k", 1, &wide, &outLen), 999);
    // Neither output pointer is set by the failed calls, so there is no block to free.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(wide, nullptr);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("KEY_SUFFIX"), std::string::npos) << said;
    // The message names the file given by OBXCODEC_CONF, but neither the malformed value nor any
    // key value appears in it.
    EXPECT_NE(said.find(std::getenv("OBXCODEC_CONF")), std::string::npos) << said;
    EXPECT_EQ(said.find("12x4"), std::string::npos) << said;
    EXPECT_EQ(said.find("Testkey"), std::string::npos) << said;
    // Said once, not at every call.
    EXPECT_EQ(said.find("KEY_SUFFIX"), said.rfind("KEY_SUFFIX"));
}

TEST(MalformedKeySettings, EverythingElseStillWorks) {
    // Exports that need no key material still work after the failed load.
    EXPECT_EQ(ZebIsValidPasswordA("pw", 2), 0);
    char* out = nullptr;
    std::int32_t outLen = 0;
    ASSERT_EQ(ZebURLEncode(reinterpret_cast<const unsigned char*>("a b"), 3, &out, &outLen), 0);
    EXPECT_STREQ(out, "a+b");
    ZebCodecFree(out);
}

}  // namespace
