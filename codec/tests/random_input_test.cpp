// Any bytes and lengths through every export: a valid result code, no crash, no leak.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

TEST(RandomInput, EveryExportAnswersWithAValidCode) {
    // The only result codes accepted from any export; any other value fails the round.
    const std::set<int> valid = {0, 1, 30, 31, 32, 100, 999};
    // A fixed seed feeds the same inputs on every run, so a failing round can be reproduced from
    // its number.
    std::mt19937 random(20261214);
    std::string buffer(512, '\0');
    for (int round = 0; round < 1500; ++round) {
        // The whole buffer is refilled each round, so keys read at text + 100 get fresh bytes too;
        // the cast keeps the low 8 bits of each draw.
        for (char& c : buffer)
            c = static_cast<char>(random());
        // Mostly short inputs, where the edge cases live; some of the scrambler's own size.
        const std::uint32_t len = round % 5 == 0 ? 64 : random() % (round % 2 ? 40 : buffer.size());
        // Every fifth round uses 64 bytes, other odd rounds up to 39 and even rounds up to 511.
        // Keys are under 20 bytes, so text + 100 plus the key stays within the 512-byte buffer.
        const std::uint32_t keyLen = random() % 20;
        const char* text = buffer.data();
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        const auto* wide = reinterpret_cast<const char16_t*>(text);
        const std::int32_t signedLen = static_cast<std::int32_t>(len);
        // The wide exports read the same bytes as len / 2 UTF-16 units, so they stay inside the
        // buffer; an odd len drops its last byte.
        const std::uint32_t wideLen = len / 2;

        char* narrowOut = nullptr;
        char16_t* wideOut = nullptr;
        unsigned char* byteOut = nullptr;
        std::uint32_t ulen = 0;
        std::int32_t slen = 0;
        std::vector<int> codes;
        // Records each code, then frees all three output pointers and resets them to null, so a
        // block is freed once and the next export starts from null.
        auto keep = [&](int code) {
            codes.push_back(code);
            ZebCodecFree(narrowOut);
            ZebCodecFree(wideOut);
            ZebCodecFree(byteOut);
            narrowOut = nullptr;
            wideOut = nullptr;
            byteOut = nullptr;
        };
        keep(ZebPasswordEncryptWithDateA(text, len, text + 100, keyLen, &narrowOut, &ulen));
        keep(ZebPasswordEncryptWithStringA(text, len, text + 100, keyLen, &narrowOut, &ulen));
        keep(ZebPasswordDecryptWithDateA(text, len, text + 100, keyLen, &narrowOut, &ulen));
        keep(ZebPasswordDecryptWithStringA(text, len, text + 100, keyLen, &narrowOut, &ulen));
        keep(ZebPasswordEncryptWithDateW(wide, wideLen, wide + 100, keyLen, &wideOut, &ulen));
        keep(ZebPasswordEncryptWithStringW(wide, wideLen, wide + 100, keyLen, &wideOut, &ulen));
        keep(ZebPasswordDecryptWithDateW(wide, wideLen, wide + 100, keyLen, &wideOut, &ulen));
        keep(ZebPasswordDecryptWithStringW(wide, wideLen, wide + 100, keyLen, &wideOut, &ulen));
        keep(ZebIsValidPasswordA(text, len));
        keep(ZebIsValidPasswordW(wide, wideLen));
        // The conversions take signed lengths; wideLen is at most 255, so the cast cannot
        // overflow.
        keep(ZebWCSToMBCS(wide, static_cast<std::int32_t>(wideLen), &narrowOut, &slen));
        keep(ZebWCSToUTF8(wide, static_cast<std::int32_t>(wideLen), &narrowOut, &slen));
        keep(ZebMBCSToWCS(text, signedLen, &wideOut, &slen));
        keep(ZebUTF8ToWCS(text, signedLen, &wideOut, &slen));
        keep(ZebMBCSToUTF8(text, signedLen, &narrowOut, &slen));
        keep(ZebUTF8ToMBCS(text, signedLen, &narrowOut, &slen));
        keep(ZebBase64Encode(bytes, signedLen, &narrowOut, &slen));
        keep(ZebURLEncode(bytes, signedLen, &narrowOut, &slen));
        keep(ZebXMLEncode(text, signedLen, &narrowOut, &slen));
        keep(ZebXMLDecode(text, signedLen, &narrowOut, &slen));
        keep(ZebMD5Encrypt(bytes, len, bytes + 100, keyLen, &byteOut, &ulen));
        keep(ZebMD5Decrypt(bytes, len, bytes + 100, keyLen, &byteOut, &ulen));
        // Codes are checked once every export of the round has run; the message gives the export's
        // position in the call list above.
        for (std::size_t i = 0; i < codes.size(); ++i)
            ASSERT_TRUE(valid.count(codes[i]))
                << "export #" << i << " gave " << codes[i] << " in round " << round;
    }
}

// XML references are where the decoder does real parsing: build inputs from their pieces.
TEST(RandomInput, XMLDecodeOfReferenceSoupNeverGrowsOrFails) {
    // Pieces include the largest code point in decimal, an overflowing hex run, signs and blanks,
    // so random joins reach the decoder's edge cases.
    const char* pieces[] = {"&", "#", "x",  ";",   "0",       "9",         "F", "-",
                            "+", " ", "lt", "amp", "1114111", "FFFFFFFFF", "a"};
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string in;
        const int count = 1 + random() % 12;
        for (int i = 0; i < count; ++i)
            in += pieces[random() % std::size(pieces)];
        char* out = nullptr;
        std::int32_t outLen = -1;
        ASSERT_EQ(ZebXMLDecode(in.data(), static_cast<std::int32_t>(in.size()), &out, &outLen), 0) << in;
        // The decoder must never grow its input: each reference yields at most as many bytes as
        // its text, e.g. &#x10FFFF; is ten bytes and becomes four.
        EXPECT_LE(outLen, static_cast<std::int32_t>(in.size())) << in;
        ZebCodecFree(out);
    }
}

}  // namespace
