/*
 * Exercises CZebCmd documents and their CXmlNode elements, built against a real codec and the
 * shared name table kNames. Building works through a cursor: OpenElement adds a child under the
 * cursor and moves into it, the Add*Element calls add a child and leave the cursor where it is,
 * and CloseElement steps back up. FindFirst and FindNext walk the tree in document order and move
 * that same cursor. A search result is therefore where building continues, and building decides
 * where the next search starts.
 */
#include <gtest/gtest.h>

#include <climits>

#include "test_support.h"
#include "zebcmd/ZebCmd.h"

namespace {

using namespace httpxml_test;
using obxxpars::CXmlNode;
using obxxpars::CZebCmd;

// Each test gets a fresh empty document. codec_ is declared first because members are built in
// declaration order, and doc_ needs codec_.Api().
class XmlDocument : public ::testing::Test {
protected:
    RealCodec codec_;
    CZebCmd doc_{kNames, codec_.Api()};
};

TEST_F(XmlDocument, BuilderNestsUnderTheCursorAndRefusesTagsOutsideTheTable) {
    CXmlNode* a = doc_.OpenElement(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(doc_.Cursor(), a);
    CXmlNode* b = doc_.AddTextElement(kB, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Text(), "");
    EXPECT_EQ(doc_.Cursor(), a) << "adding leaves the cursor";
    // CloseElement returns the element it leaves. At the root there is nothing to leave, so it
    // returns null and the cursor stays on the root.
    EXPECT_EQ(doc_.CloseElement(), a);
    EXPECT_EQ(doc_.CloseElement(), nullptr) << "second close at the root";
    EXPECT_EQ(doc_.Cursor(), &doc_.Root());
    // Dump writes each element as name(tag), with children in braces and text in quotes. The
    // unnamed root, tag -1, is not printed.
    EXPECT_EQ(Dump(doc_), "A(0){B(1)}");
    EXPECT_EQ(a->Parent(), &doc_.Root());
    EXPECT_EQ(doc_.Root().Parent(), nullptr);
    EXPECT_EQ(doc_.Root().Tag(), -1);

    // Tags below zero or at or above kCount are refused by every builder call. The tree, the
    // cursor and the last error stay unchanged.
    for (const std::int32_t tag : {-1, static_cast<std::int32_t>(kCount), INT32_MAX, INT32_MIN}) {
        EXPECT_EQ(doc_.OpenElement(tag), nullptr) << tag;
        EXPECT_EQ(doc_.AddTextElement(tag, "x"), nullptr) << tag;
        EXPECT_EQ(doc_.AddDecimalElement(tag, 1), nullptr) << tag;
        EXPECT_EQ(doc_.AddHexElement(tag, 1, 0), nullptr) << tag;
    }
    EXPECT_EQ(Dump(doc_), "A(0){B(1)}");
    EXPECT_EQ(doc_.Cursor(), &doc_.Root());
    EXPECT_EQ(doc_.LastError(), 0u) << "a refused tag sets no last error";

    // With a null table the count is 0, so even tag 0 is out of range.
    CZebCmd withoutTable(nullptr, codec_.Api());
    EXPECT_EQ(withoutTable.TableCount(), 0);
    EXPECT_EQ(withoutTable.OpenElement(0), nullptr);
    EXPECT_EQ(withoutTable.AddTextElement(0, "x"), nullptr);
}

TEST_F(XmlDocument, ChildrenByIndex) {
    doc_.OpenElement(kA);
    doc_.AddTextElement(kB, "1");
    doc_.AddTextElement(kC, "2");
    CXmlNode* a = doc_.CloseElement();
    EXPECT_EQ(a->ChildCount(), 2u);
    EXPECT_EQ(a->Child(0)->Text(), "1");
    EXPECT_EQ(a->Child(1)->Text(), "2");
    // Indexes are checked on both sides of ChildCount, so 2, -1 and INT32_MIN all give null.
    EXPECT_EQ(a->Child(2), nullptr);
    EXPECT_EQ(a->Child(-1), nullptr);
    EXPECT_EQ(a->Child(INT32_MIN), nullptr);
}

TEST_F(XmlDocument, SearchRunsInDocumentOrderAndSharesTheCursorWithTheBuilder) {
    EXPECT_EQ(doc_.FindFirst(kB), nullptr) << "empty tree";
    EXPECT_EQ(doc_.FindNext(kB), nullptr);

    // A(B(C), D) where D carries B's tag.
    doc_.OpenElement(kA);
    CXmlNode* b = doc_.OpenElement(kB);
    CXmlNode* c = doc_.AddTextElement(kC, "c");
    doc_.CloseElement();
    CXmlNode* d = doc_.AddTextElement(kB, "d");
    doc_.CloseElement();

    EXPECT_EQ(doc_.FindFirst(kB), b);
    EXPECT_EQ(doc_.Cursor(), b);
    EXPECT_EQ(doc_.FindNext(kB), d);
    // Past the last match, FindNext returns null and puts the cursor back on the root. Another
    // FindNext from the root also returns null, so the search never restarts by itself.
    EXPECT_EQ(doc_.FindNext(kB), nullptr);
    EXPECT_EQ(doc_.Cursor(), &doc_.Root());
    EXPECT_EQ(doc_.FindNext(kB), nullptr) << "from the root";
    EXPECT_EQ(doc_.Cursor(), &doc_.Root());

    // Tag -1: every named element in order.
    std::vector<const CXmlNode*> all;
    // Tag -1 matches every element except the root, in pre-order: A, B, C, D.
    for (CXmlNode* n = doc_.FindFirst(-1); n; n = doc_.FindNext(-1))
        all.push_back(n);
    EXPECT_EQ(all, (std::vector<const CXmlNode*>{doc_.Root().Child(0), b, c, d}));

    EXPECT_EQ(doc_.FindFirst(kD), nullptr) << "tag in the table, not in the tree";
    EXPECT_EQ(doc_.FindFirst(-2), nullptr);

    // A found node is where building goes on.
    ASSERT_EQ(doc_.FindFirst(kC), c);
    // After FindFirst(kC) the cursor is c, so the new D becomes c's child.
    doc_.AddTextElement(kD, "under c");
    EXPECT_EQ(Dump(doc_), "A(0){B(1){C(2)\"c\"{D(3)\"under c\"}},B(1)\"d\"}");
    // ...and where searching goes on after building.
    doc_.OpenElement(kD);
    EXPECT_EQ(doc_.FindNext(kB), d);
}

struct DecimalCase {
    const char* text;
    bool ok;
    std::int32_t value;
};

TEST_F(XmlDocument, DecimalValues) {
    const DecimalCase cases[] = {
        {"-42", true, -42},
        {"+7", true, 7},
        {"0", true, 0},
        {"000123", true, 123},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"4294967338", false, 0},  // would wrap to 42 in 32 bits
        {" 42", false, 0},
        {"42 ", false, 0},
        {"42a", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"--1", false, 0},
        {"0x10", false, 0},
    };
    // Each case adds a fresh element. The 12345 sentinel shows that a refused text leaves the
    // output alone. The rows allow one optional sign, digits only and an int32 result; 4294967338
    // is 2^32 + 42, and it is refused rather than wrapped.
    for (const auto& c : cases) {
        CXmlNode* node = doc_.AddTextElement(kA, c.text);
        std::int32_t out = 12345;
        EXPECT_EQ(node->DecimalValue(out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
}

struct HexCase {
    const char* text;
    bool ok;
    std::uint32_t value;
};

TEST_F(XmlDocument, HexValues) {
    const HexCase cases[] = {
        {"1f", true, 0x1F},
        {"0x1F", true, 0x1F},
        {"x1F", true, 0x1F},
        {"FFFFFFFF", true, 0xFFFFFFFF},
        {"0x00000000FFFFFFFF", true, 0xFFFFFFFF},  // leading zeros are not significant
        {"0", true, 0},
        {"000", true, 0},
        {"12x34", true, 0x34},
        {"123456789x1", true, 0x1},  // each "x" starts afresh
        {"100000000", false, 0},
        {"0x123456789", false, 0},
        {"x", false, 0},
        {"0x", false, 0},
        {"1fx", false, 0},
        {"1G", false, 0},
        {"", false, 0},
        {" 1", false, 0},
        {"0X1F", false, 0},
        {"-1", false, 0},
    };
    // HexValue accepts either digit case, with an optional lowercase x or 0x. Each x drops the
    // digits before it, so 12x34 gives 0x34, while 1fx fails for lack of digits after the x. Only
    // significant digits count toward 32 bits, so 100000000 fails but 0x00000000FFFFFFFF passes.
    // Uppercase X, signs and spaces are refused.
    for (const auto& c : cases) {
        CXmlNode* node = doc_.AddTextElement(kA, c.text);
        std::uint32_t out = 0xABCD;
        EXPECT_EQ(node->HexValue(out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 0xABCDu) << c.text;
    }
}

TEST_F(XmlDocument, NumberElementTexts) {
    // Each pair is a value and a format word. Read off the expectations, the low byte is a minimum
    // zero-padded digit count that never truncates: 0xABCDEF12 with 2 keeps all eight digits.
    // 0x100 puts x before the digits, 0x200 puts 0 before that, and 0x300 gives 0x.
    const std::pair<std::uint32_t, std::uint32_t> hex[] = {
        {0, 0}, {0x1F, 0x308}, {0x1F, 0x108}, {0x1F, 0x208}, {0xABCDEF12, 0x2}, {0x5, 0xF}, {0x1F, 0x300}};
    const char* expected[] = {"0",        "0x0000001F",      "x0000001F", "00000001F",
                              "ABCDEF12", "000000000000005", "0x1F"};
    for (std::size_t i = 0; i < std::size(hex); ++i)
        EXPECT_EQ(doc_.AddHexElement(kA, hex[i].first, hex[i].second)->Text(), expected[i]) << i;

    EXPECT_EQ(doc_.AddDecimalElement(kA, -42)->Text(), "-42");
    EXPECT_EQ(doc_.AddDecimalElement(kA, INT32_MIN)->Text(), "-2147483648");
}

TEST_F(XmlDocument, ScrambleMarkAndNodeSetters) {
    CXmlNode* node = doc_.AddTextElement(kA, "t");
    node->SetScrambled(true);
    EXPECT_TRUE(node->Scrambled());
    // Scrambled is bit 1 of Flags, and setting it twice still needs only one clear.
    EXPECT_EQ(node->Flags(), 1u);
    node->SetScrambled(true);
    node->SetScrambled(false);
    EXPECT_FALSE(node->Scrambled());
    EXPECT_EQ(node->Flags(), 0u);
}

TEST_F(XmlDocument, ResetKeepsUserValueAndTable) {
    doc_.SetUserData(77);
    doc_.OpenElement(kA);
    doc_.AddFormField("a", "1");
    doc_.SetFile("/x/y");
    doc_.SetFileRange(10, 20);
    doc_.SetKeyText("09140320090507");
    doc_.SetLastError(13);

    // Reset empties everything set above except the user value and the name table, so the same
    // tags can be built again.
    doc_.Reset();
    EXPECT_EQ(doc_.UserData(), 77);
    EXPECT_EQ(doc_.TableCount(), kCount);
    EXPECT_EQ(doc_.Root().ChildCount(), 0u);
    EXPECT_EQ(doc_.Cursor(), &doc_.Root());
    EXPECT_TRUE(doc_.FormFields().empty());
    EXPECT_EQ(doc_.FilePath(), "");
    EXPECT_EQ(doc_.FileOffset(), 0);
    EXPECT_EQ(doc_.FileLength(), 0);
    EXPECT_EQ(doc_.KeyText(), "");
    EXPECT_EQ(doc_.LastError(), 0u);
    EXPECT_NE(doc_.OpenElement(kCom), nullptr) << "the table is still there";
}

TEST_F(XmlDocument, FileAndFormFieldSetters) {
    doc_.SetFile("/a/b.tif");
    // A null or an empty path is ignored, and the earlier path stays.
    doc_.SetFile(nullptr);
    doc_.SetFile("");
    EXPECT_EQ(doc_.FilePath(), "/a/b.tif");

    doc_.SetFileRange(10, 20);
    // A zero or negative argument leaves its stored value alone. In the call with 0 and 30 only
    // the length changes, so the offset stays 10.
    const std::pair<std::int32_t, std::int32_t> kept[] = {{0, 0}, {-1, -5}, {INT32_MIN, 0}};
    for (const auto& [offset, length] : kept) {
        doc_.SetFileRange(offset, length);
        EXPECT_EQ(doc_.FileOffset(), 10);
        EXPECT_EQ(doc_.FileLength(), 20);
    }
    doc_.SetFileRange(0, 30);
    EXPECT_EQ(doc_.FileOffset(), 10);
    EXPECT_EQ(doc_.FileLength(), 30);

    doc_.AddFormField("a", "1");
    doc_.AddFormField(nullptr, nullptr);
    using Fields = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(doc_.FormFields(), (Fields{{"a", "1"}, {"", ""}}));
}

TEST_F(XmlDocument, ElementNamesCompareWithoutCaseForAsciiLettersOnly) {
    // Lookup folds case for ASCII letters only. ASCII letters inside the two names that also hold
    // bytes above 0x7F still fold, but those high bytes must match exactly.
    const char* names[] = {"COM",
                           "Stra\xC3\x9F"
                           "e",
                           "\xC3\x84", nullptr};
    CZebCmd doc(names, codec_.Api());
    EXPECT_EQ(doc.TagOf("com"), 0);
    EXPECT_EQ(doc.TagOf("cOm"), 0);
    EXPECT_EQ(doc.TagOf("STRA\xC3\x9F"
                        "E"),
              1);
    EXPECT_EQ(doc.TagOf("\xC3\x84"), 2);
    EXPECT_EQ(doc.TagOf("\xC3\xA4"), -1) << "bytes beyond ASCII compare exactly";
    // A prefix of a name, the empty string, and any lookup without a table all give -1.
    EXPECT_EQ(doc.TagOf("CO"), -1);
    EXPECT_EQ(doc.TagOf(""), -1);
    CZebCmd withoutTable(nullptr, codec_.Api());
    EXPECT_EQ(withoutTable.TagOf("COM"), -1);
}

}  // namespace
