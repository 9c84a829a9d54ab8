/*
 * Checks the text encoders against fixed input and output pairs: Base64 and URL encoding of bytes,
 * and XML escaping and unescaping of element text. Each table goes through a small wrapper that
 * calls the export, takes ownership of its block and copies it by the reported length. The XML
 * pair is also checked as a round trip over all 256 byte values.
 */
#include <gtest/gtest.h>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

struct Case {
    std::string in;
    std::string out;
};

std::string Base64(const std::string& in) {
    char* out = nullptr;
    std::int32_t outLen = -1;
    EXPECT_EQ(ZebBase64Encode(U(in), static_cast<std::int32_t>(in.size()), &out, &outLen), 0);
    Owned<char> owned(out);
    return std::string(out, outLen);  // no NUL to rely on
}

TEST(Base64, EncodesRfc4648WithPaddingAndNoTerminator) {
    const Case cases[] = {
        {"a", "YQ=="},
        {"ab", "YWI="},
        {"abc", "YWJj"},
        {Bytes({0xFF, 0xFF, 0xFF}), "////"},
        {Bytes({0xFB, 0xEF}), "++8="},
        {"user:pass", "dXNlcjpwYXNz"},
        {std::string("\0\0\0\0", 4), "AAAAAA=="},
        {"Man is distinguished", "TWFuIGlzIGRpc3Rpbmd1aXNoZWQ="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Base64(c.in), c.out) << c.in;

    const std::string large(1000, 'x');
    // 1000 bytes make 333 full three-byte groups plus one padded group, so 334 groups of four
    // characters, 1336 in all.
    EXPECT_EQ(Base64(large).size(), 4u * 334);
}

TEST(URLEncode, KeepsUnreservedBytesAndEscapesTheRest) {
    // Letters, digits, '-', '.' and '_' pass unchanged and a space becomes '+'; every other byte,
    // including '~', NUL and bytes above 0x7F, becomes '%' and two upper-case hex digits.
    const Case cases[] = {
        {"a b", "a+b"},
        {"a-b.c_d e~", "a-b.c_d+e%7E"},
        {std::string("x\0y", 3), "x%00y"},
        {"/?&=%+", "%2F%3F%26%3D%25%2B"},
        {Bytes({0xE3, 0x81, 0x82}), "%E3%81%82"},
        {"AZaz09", "AZaz09"},
        {"\r\n", "%0D%0A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Narrow(ZebURLEncode, U(c.in), static_cast<std::int32_t>(c.in.size())), c.out) << c.in;
}

std::string XmlEncode(const std::string& in) {
    return Narrow(ZebXMLEncode, in.data(), static_cast<std::int32_t>(in.size()));
}
std::string XmlDecode(const std::string& in) {
    return Narrow(ZebXMLDecode, in.data(), static_cast<std::int32_t>(in.size()));
}

TEST(XMLEncode, EscapesMarkupAndControlBytesAndPassesTheRest) {
    // Besides the five markup characters, the space and every control byte, tab and DEL included,
    // become hexadecimal character references, while NUL and bytes above 0x7F pass unchanged.
    const Case cases[] = {
        {"a<b &'", "a&lt;b&#x20;&amp;&apos;"},
        {"\"", "&quot;"},
        {">", "&gt;"},
        {"\t\n\r\x01\x1F\x7F", "&#x9;&#xA;&#xD;&#x1;&#x1F;&#x7F;"},
        {Bytes({0xE3, 0x81, 0x82}), Bytes({0xE3, 0x81, 0x82})},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"plain-text_123", "plain-text_123"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlEncode(c.in), c.out) << c.in;
}

TEST(XMLDecode, ReplacesEntitiesAndReferencesAndKeepsEverythingElse) {
    // Whatever the decoder cannot read as a known entity or an in-range numeric reference is
    // copied through literally, so malformed input never fails; numeric references above 0x7F come
    // out as UTF-8.
    const Case cases[] = {
        {"&lt;&#65;&#x42;&amp;", "<AB&"},
        {"&quot;&apos;&gt;", "\"'>"},
        {"&unknown;", "&unknown;"},
        {"a & b", "a & b"},
        {"&&lt;", "&<"},
        {"a;b&", "a;b&"},
        {"&LT;", "&LT;"},                // entity names are case-sensitive
        {"&#0;", std::string("\0", 1)},  // a zero byte inside the output
        {"&#x263A;", "\xE2\x98\xBA"},    // above 0x7F: the character's UTF-8 bytes
        {"&#xe9;", "\xC3\xA9"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&# 65;&#+66;&#x 43;", "ABC"},        // blanks and a sign, as a stream reads them
        {"&#-1;", "&#-1;"},                    // negative: kept
        {"&#x110000;", "&#x110000;"},          // beyond Unicode: kept
        {"&#99999999999;", "&#99999999999;"},  // overflowing: kept
        {"&#xD800;", "&#xD800;"},              // a surrogate is no character: kept
        {"&#x41z;", "&#x41z;"},                // not consumed to its end: kept
        {"&#;&#x;", "&#;&#x;"},
        {"&#X41;", "&#X41;"},  // only a lower-case x marks hexadecimal
        {"x&#65;y&amp", "xAy&amp"},
        {"&#x9;&#xA;&#xD;&#x20;", "\t\n\r "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XmlDecode(c.in), c.out) << c.in;
}

TEST(XMLDecode, UndoesXMLEncodeForAnyByte) {
    // Every byte XMLEncode escapes needs a reference XMLDecode reads back, &#x20; and the
    // control-byte references included, or this round trip breaks.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(XmlDecode(XmlEncode(all)), all);
}

}  // namespace
