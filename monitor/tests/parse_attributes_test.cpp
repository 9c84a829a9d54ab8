/*
 * Checks ParseAttributes, which turns a node's raw attribute text into a map of name to quoted
 * value, against Oracle, a slow direct reading of the same rule. The fixture loads one small
 * document and, for each case, overwrites the CATEGORY node's attribute text through
 * ZebXmlSetAttributes, so every input passes through a real node handle. Fixed cases pin the
 * expected maps for both parser and oracle. A random test then compares the two on short texts,
 * and a long-input test feeds megabyte texts that must still complete.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "Tessel/HTTP/Parser.h"
#include "obxxpars/obxxpars.h"

namespace {

using Attributes = std::map<std::string, std::string>;
using Tessel::HTTP::XML::Node;
using Tessel::HTTP::XML::ParseAttributes;
using Tessel::HTTP::XML::Parser;

// A node of a real document whose raw attribute text is set as given.
class ParseAttributesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(parser_.Load("<RESPONSE><CATEGORY>c</CATEGORY></RESPONSE>")); }

    // Each call overwrites the attributes on the same node, so cases never accumulate.
    Attributes Parse(const std::string& text) {
        void* node = parser_.FindFirst("CATEGORY").Handle();
        ZebXmlSetAttributes(node, text.c_str());
        return ParseAttributes(Node(node));
    }

    Parser parser_;
};

// ASCII only: bytes of 0x80 and above, dashes and underscores end a name, so "data-id" yields just
// "id".
bool Alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool Space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The pattern's meaning, tried naively at every start and every name length.
Attributes Oracle(const std::string& text) {
    Attributes out;
    std::size_t from = 0;
    for (;;) {
        bool found = false;
        // Tries every start from the previous match's end and, for each, every name end while the
        // last character is alphanumeric. The first name followed by optional blanks, '=',
        // optional blanks, a quote and a later closing quote wins. Example: in "ab=" the name "a"
        // fails on 'b', then "ab" matches.
        for (std::size_t s = from; s < text.size() && !found; ++s) {
            for (std::size_t e = s + 1; e <= text.size() && Alnum(text[e - 1]) && !found; ++e) {
                std::size_t p = e;
                while (p < text.size() && Space(text[p]))
                    ++p;
                if (p == text.size() || text[p] != '=') continue;
                ++p;
                while (p < text.size() && Space(text[p]))
                    ++p;
                if (p == text.size() || text[p] != '"') continue;
                const std::size_t close = text.find('"', p + 1);
                // With no closing quote this end fails and the search goes on; "id=\"12" therefore
                // yields nothing.
                if (close == std::string::npos) continue;
                std::string value;
                // Blank runs collapse to one space and leading blanks are dropped: "\t a \n\n b\r"
                // becomes "a b".
                for (std::size_t i = p + 1; i < close; ++i) {
                    if (!Space(text[i])) {
                        value += text[i];
                    } else if (!value.empty() && value.back() != ' ') {
                        value += ' ';
                    }
                }
                while (!value.empty() && value.back() == ' ')
                    value.pop_back();
                // A later duplicate name overwrites the earlier value.
                out[text.substr(s, e - s)] = value;
                // Scanning resumes after the closing quote, so value text is never read as names:
                // "a=\"b=\"c\"" yields only a="b=".
                from = close + 1;
                found = true;
            }
        }
        if (!found) return out;
    }
}

TEST_F(ParseAttributesTest, Cases) {
    struct Case {
        const char* label;
        std::string text;
        Attributes expected;
    };
    const Case cases[] = {
        {"the two pairs", "id = \"12\" type=\"a  b \"", {{"id", "12"}, {"type", "a b"}}},
        {"no quoted value", "id=12 type=a", {}},
        {"empty", "", {}},
        {"later duplicate wins", "id=\"1\" id=\"2\"", {{"id", "2"}}},
        {"names are case-sensitive", "id=\"1\" ID=\"2\"", {{"id", "1"}, {"ID", "2"}}},
        {"single quotes", "id='1' type=\"t\"", {{"type", "t"}}},
        {"unquoted", "id=1 type=\"t\"", {{"type", "t"}}},
        {"dashed name", "data-id=\"5\"", {{"id", "5"}}},
        {"underscored name", "user_name=\"u\"", {{"name", "u"}}},
        {"white space", "\tid\r\n=\v\f\"\t a \n\n b\r\"", {{"id", "a b"}}},
        {"empty value", "id=\"\" x=\"   \"", {{"id", ""}, {"x", ""}}},
        {"quote in the middle", "a=\"b=\"c\"", {{"a", "b="}}},
        {"unterminated", "id=\"12 type=\"x", {{"id", "12 type="}}},
        {"unterminated only", "id=\"12", {}},
        {"control characters",
         "\x01id\x02=\"1\" n=\"a\x01"
         "b\x7F\"",
         {{"n",
           "a\x01"
           "b\x7F"}}},
        {"non-ASCII name bytes", "\xE5\x90\x8D=\"v\" \xC3\xA9t=\"w\" t\xC3\xA9=\"z\"", {{"t", "w"}}},
        {"non-ASCII value", "n=\"\xE6\x97\xA5\xE6\x9C\xAC\"", {{"n", "\xE6\x97\xA5\xE6\x9C\xAC"}}},
        {"equals without name", "=\"1\" a = = \"2\" b=\"3\"", {{"b", "3"}}},
    };
    // The oracle is also held to the expected maps, so it can serve as the reference in the random
    // test.
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.text), c.expected) << c.label;
        EXPECT_EQ(Oracle(c.text), c.expected) << c.label << " (oracle)";
    }

    // A null attribute text is an empty one.
    EXPECT_TRUE(ParseAttributes(Node(nullptr)).empty());
}

// Random texts over the characters that matter, against the naive reading of the pattern.
TEST_F(ParseAttributesTest, MatchesThePatternEverywhere) {
    const std::string alphabet = "ab1 =\"\t-'x";
    // A fixed seed makes each run draw the same 3000 texts.
    std::mt19937 random(20090105);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += alphabet[pick(random)];
        ASSERT_EQ(Parse(text), Oracle(text)) << '[' << text << ']';
    }
}

// Machine-controlled text of any size completes and never crashes.
TEST_F(ParseAttributesTest, LongInputs) {
    const std::size_t mb = 1 << 20;
    const std::string value(mb, 'v');
    Attributes big = Parse("id=\"" + value + "\"");
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big["id"].size(), mb);

    EXPECT_TRUE(Parse(std::string(mb, 'a')).empty());
    EXPECT_TRUE(Parse(std::string(mb, 'a') + " = ").empty());
    EXPECT_TRUE(Parse("id=\"" + value).empty());
    EXPECT_EQ(Parse(std::string(mb, 'n') + "=\"1\"").begin()->first.size(), mb);

    std::string many;
    for (std::size_t i = 0; many.size() < mb; ++i) {
        many += 'a';
        many += std::to_string(i % 1000);
        many += "=\"x\t y\" ";
    }
    // Names repeat as a0 to a999, so later duplicates overwrite and exactly 1000 keys remain.
    EXPECT_EQ(Parse(many).size(), 1000u);

    std::string traps;
    while (traps.size() < mb)
        traps += "ab = = ";
    EXPECT_TRUE(Parse(traps).empty());
    std::string spaces = "a" + std::string(mb, ' ') + "b" + std::string(mb, ' ') + "=\"ok\"";
    // Only "b" directly precedes the blanks before '='; "a" is followed by blanks and then b, not
    // '=', so it is dropped.
    EXPECT_EQ(Parse(spaces), (Attributes{{"b", "ok"}}));
}

}  // namespace
