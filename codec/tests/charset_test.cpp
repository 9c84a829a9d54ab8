/*
 * Exercises the exported charset conversions through their C interface. Each call must return 0,
 * and its block is wrapped in Owned before it is read. The cases cover round trips between UTF-16
 * and UTF-8, lone surrogates and ill-formed UTF-8 turning into replacement text, ANSI and UTF-8
 * conversion through UTF-16, and a large text. The ANSI checks assume the ANSI code page is UTF-8.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

std::u16string ToWide(int (*fn)(const char*, std::int32_t, char16_t**, std::int32_t*),
                      const std::string& in) {
    char16_t* out = nullptr;
    // The length starts at -1, so the test depends on the call setting it.
    std::int32_t outLen = -1;
    EXPECT_EQ(fn(in.data(), static_cast<std::int32_t>(in.size()), &out, &outLen), 0);
    Owned<char16_t> owned(out);
    // Wide results must carry a zero unit right after the text.
    EXPECT_EQ(out[outLen], 0);
    return std::u16string(out, outLen);
}

std::string ToNarrow(int (*fn)(const char16_t*, std::int32_t, char**, std::int32_t*),
                     const std::u16string& in) {
    return Narrow(fn, in.data(), static_cast<std::int32_t>(in.size()));
}

std::string NarrowToNarrow(int (*fn)(const char*, std::int32_t, char**, std::int32_t*),
                           const std::string& in) {
    return Narrow(fn, in.data(), static_cast<std::int32_t>(in.size()));
}

// This is the replacement text that the lone-surrogate and ill-formed cases expect.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(Charset, WideToUtf8AndBack) {
    // The length-3 cases contain an embedded zero, which checks that conversion follows the given
    // length rather than stopping at a NUL. The last case sits at the edges of the two-byte and
    // three-byte UTF-8 ranges.
    const std::pair<std::u16string, std::string> cases[] = {
        {u"abc", "abc"},
        {u"\u00e9\u3042\u6f22", "\xC3\xA9\xE3\x81\x82\xE6\xBC\xA2"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
        {u"\uFFFF\u0800\u07FF\u0080", "\xEF\xBF\xBF\xE0\xA0\x80\xDF\xBF\xC2\x80"},
    };
    for (const auto& [wide, utf8] : cases) {
        EXPECT_EQ(ToNarrow(ZebWCSToUTF8, wide), utf8);
        EXPECT_EQ(ToNarrow(ZebWCSToMBCS, wide), utf8);  // the ANSI code page is UTF-8 here
        EXPECT_EQ(ToWide(ZebUTF8ToWCS, utf8), wide);
        EXPECT_EQ(ToWide(ZebMBCSToWCS, utf8), wide);
    }
}

TEST(Charset, LoneSurrogatesBecomeReplacementCharacters) {
    // The cases cover a lone high unit, a low unit between letters, a high unit followed by a
    // non-low unit, and a low unit before a high one. Each unpaired unit becomes one replacement.
    const std::pair<std::u16string, std::string> cases[] = {
        {std::u16string(1, char16_t(0xD800)), kFFFD},
        {std::u16string{u'a', char16_t(0xDC00), u'b'}, "a" + kFFFD + "b"},
        {std::u16string{char16_t(0xD83D), u'x'}, kFFFD + "x"},
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, kFFFD + kFFFD},
    };
    for (const auto& [wide, utf8] : cases) {
        EXPECT_EQ(ToNarrow(ZebWCSToUTF8, wide), utf8);
        EXPECT_EQ(ToNarrow(ZebWCSToMBCS, wide), utf8);
    }
}

TEST(Charset, InvalidUtf8BecomesReplacementCharacters) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"a\x80z", u"a\uFFFDz"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xE3\x81", u"\uFFFD"},                  // cut off at the end
        {"\xE3\x81z", u"\uFFFDz"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& [utf8, wide] : cases) {
        EXPECT_EQ(ToWide(ZebUTF8ToWCS, utf8), wide) << utf8;
        // The ANSI path replaces too; it may split an ill-formed sequence differently.
        const std::u16string ansi = ToWide(ZebMBCSToWCS, utf8);
        // The ANSI path is only required to produce at least one replacement somewhere.
        EXPECT_NE(ansi.find(u'\uFFFD'), std::u16string::npos) << utf8;
    }
}

TEST(Charset, AnsiAndUtf8ConvertThroughUtf16) {
    const std::string ascii = "plain ASCII text 123";
    EXPECT_EQ(NarrowToNarrow(ZebMBCSToUTF8, ascii), ascii);
    EXPECT_EQ(NarrowToNarrow(ZebUTF8ToMBCS, ascii), ascii);
    const std::string japanese = "\xE6\x96\x87\xE6\x9B\xB8";
    EXPECT_EQ(NarrowToNarrow(ZebMBCSToUTF8, japanese), japanese);
    EXPECT_EQ(NarrowToNarrow(ZebUTF8ToMBCS, japanese), japanese);
    // 0xFF is not valid UTF-8, so the UTF-16 step turns it into a replacement before the ANSI side
    // sees it.
    EXPECT_EQ(NarrowToNarrow(ZebUTF8ToMBCS, "a\xFF"), "a" + kFFFD);
}

TEST(Charset, LargeTextsRoundTrip) {
    std::u16string wide;
    // Every third unit is taken from a range starting at 0x3042 and the rest are ASCII letters.
    // Example: i=0 gives 0x3042, i=1 gives 'b', and i=3 gives 0x3045.
    for (int i = 0; i < 200000; ++i)
        wide.push_back(static_cast<char16_t>(i % 3 == 0 ? 0x3042 + i % 80 : 'a' + i % 26));
    const std::string utf8 = ToNarrow(ZebWCSToUTF8, wide);
    EXPECT_EQ(ToWide(ZebUTF8ToWCS, utf8), wide);
    EXPECT_EQ(ToWide(ZebMBCSToWCS, ToNarrow(ZebWCSToMBCS, wide)), wide);
}

}  // namespace
