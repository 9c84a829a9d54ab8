/*
 * Exercises CZebCmd::Parse against the real codec, checking for each input the return value,
 * LastError, the tree as Dump prints it and the lines written to the shared log. The XmlReader
 * fixture owns a LogInFolder, a RealCodec and a document built from kNames. Members are
 * constructed in declaration order, so the log is redirected and the codec bound before doc_
 * exists. A parameterised table covers syntax errors, NUL detection, references, skipping and
 * blank folding. Separate tests cover nesting depth, reparsing, negative sizes, codec failures,
 * write-then-parse round trips, the exact log text and a very large input.
 */
#include <gtest/gtest.h>

#include "memxfile/XmlReader.h"
#include "memxfile/XmlWriter.h"
#include "test_support.h"

namespace {

using namespace httpxml_test;
using namespace std::string_literals;
using obxxpars::CXmlNode;
using obxxpars::CZebCmd;

class XmlReader : public ::testing::Test {
protected:
    // The view's bytes are passed with an explicit length and no terminator, so inputs with
    // embedded NULs reach the parser whole; the size is narrowed to int32.
    bool Parse(std::string_view text) {
        return doc_.Parse(text.data(), static_cast<std::int32_t>(text.size()));
    }
    // The message of the first process-error line, or "" when there is none.
    std::string ProcessMessage() const {
        // Looks at pairs of neighbouring lines: one containing ": Process Error" followed by one
        // starting "Message: ", and substr(9) drops that nine-character prefix. The bound i + 1 <
        // size keeps lines[i + 1] in range, and an empty log gives no lines, so the loop never
        // runs.
        const auto lines = Lines(log_.Text());
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i].find(": Process Error") != std::string::npos &&
                lines[i + 1].rfind("Message: ", 0) == 0)
                return lines[i + 1].substr(9);
        return "";
    }

    // Declared first so the log is pointed at the temporary folder before the codec and the
    // document are created.
    LogInFolder log_;
    RealCodec codec_;
    // Uses codec_'s bound function table, so codec_ must be declared above this member.
    CZebCmd doc_{kNames, codec_.Api()};
};

// One row of the parse table. The input is a std::string so rows built with the s suffix keep
// their embedded NUL bytes.
struct ParseCase {
    const char* what;
    std::string input;
    bool ok;
    const char* tree;     // Dump() of the document afterwards
    const char* message;  // the process-error message, "" for none
};

class ParseCases : public XmlReader, public ::testing::WithParamInterface<ParseCase> {};

// Every failing row must leave error 13 and zebcmd's XmlError line in the log. Every successful
// row must leave the cursor back on the root.
TEST_P(ParseCases, Parse) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(Parse(c.input), c.ok);
    EXPECT_EQ(doc_.LastError(), c.ok ? 0u : 13u);
    EXPECT_EQ(Dump(doc_), c.tree);
    EXPECT_EQ(ProcessMessage(), c.message);
    if (c.ok)
        EXPECT_EQ(doc_.Cursor(), &doc_.Root());
    else
        EXPECT_NE(log_.Text().find("zebcmd(435) : obxxpars::XmlError Error(0)\r\n"), std::string::npos);
}

// Text after an element's first child or after its first CDATA is dropped, and so is anything
// after the last top-level element. An end tag differing only in case is accepted, but a different
// name fails. Runs of blanks fold to one, while blanks written as references survive. References
// above 0x7F come out as UTF-8 bytes. Unknown names get tag -1, and name lookup ignores case, so
// cOm gets tag 4. Failures without a syntax message, such as unclosed or empty input, still show
// the tree built so far.
const ParseCase kParseCases[] = {
    {"declaration, attributes, blanks", R"(<?xml version="1.0"?><A x="1">  a   b  <B/></A>)", true,
     R"(A(0)[x="1"]"a b"{B(1)})", ""},
    {"text before CDATA", "<A>t<![CDATA[u]]></A>", true, "A(0)\"t\"", ""},
    {"CDATA verbatim", "<A><![CDATA[ u&lt; ]]></A>", true, "A(0)\" u&lt; \"", ""},
    {"CDATA after blanks", "<A>\r\n <![CDATA[a\r\nb]]>ignored</A>", true, "A(0)\"a\r\nb\"", ""},
    {"end tag of another name", "<A></B>", false, "A(0)", ""},
    {"end tag in other case", "<A></a>", true, "A(0)", ""},
    {"unclosed", "<A>", false, "A(0)", ""},
    {"empty input", "", false, "", ""},
    {"only blanks and a declaration", " <?xml version=\"1.0\"?> ", false, "", ""},
    {"end tag at the root", "<A/></A>", false, "A(0)", ""},
    {"blank after <", "< A>", false, "", "Invalid XML tag format."},
    {"blank after </", "<A></ A>", false, "A(0)", "Invalid XML tag format."},
    {"digit name", "<1>", false, "", "Invalid XML tag name."},
    {"empty tag", "<>", false, "", "Invalid XML tag name."},
    {"digit end-tag name", "<A></1>", false, "A(0)", "Invalid XML tag name."},
    {"empty end tag", "<A></>", false, "A(0)", "No tag name."},
    {"declaration without ?", "<?xml version=\"1.0\">", false, "", "Invalid declaration tag."},
    {"NUL before a tag", "\0<A/>"s, false, "", "Null character was detected."},
    {"NUL in a tag", "<A\0/>"s, false, "", "Null character was detected."},
    {"NUL in a text", "<A>x\0y</A>"s, false, "", "Null character was detected."},
    {"NUL in CDATA", "<A><![CDATA[x\0y]]></A>"s, false, "", "Null character was detected."},
    {"reference to NUL in a text", "<A>12&#0;34</A>", false, "", "Null character was detected."},
    {"hexadecimal reference to NUL", "<A>&#x00;</A>", false, "", "Null character was detected."},
    {"reference to NUL in a tag", "<A x='&#0;'/>", false, "", "Null character was detected."},
    {"text after a child skipped", "<A>x<B>y</B>z<C/>w</A>tail", true, "A(0)\"x\"{B(1)\"y\",C(2)}", ""},
    {"comment skipped", "<!-- note --><A>t<!-- inner --></A>", true, "A(0)\"t\"", ""},
    {"document type skipped", "<!DOCTYPE A><A/>", true, "A(0)", ""},
    {"several top-level elements", "<A/><B>1</B><C/>", true, "A(0),B(1)\"1\",C(2)", ""},
    {"references", "<A>&lt;&#65;&#x42;&amp;&quot;</A>", true, "A(0)\"<AB&\"\"", ""},
    {"reference above 0x7F", "<A>&#x263A;&#233;</A>", true, "A(0)\"\xE2\x98\xBA\xC3\xA9\"", ""},
    {"escaped blanks kept", "<A>&#x20;a&#x20;&#x20;b&#x9;</A>", true, "A(0)\" a  b\t\"", ""},
    {"unknown name", "<Z>1</Z>", true, "Z(-1)\"1\"", ""},
    {"mixed-case name", "<cOm>GETSERVERS</CoM>", true, "cOm(4)\"GETSERVERS\"", ""},
    {"tag blanks folded", "<A\r\n  x='1'\t\ty='2'  >t</A  >", true, "A(0)[x='1' y='2']\"t\"", ""},
    {"empty element with blanks", "<A x='1' />", true, "A(0)[x='1' ]", ""},
    {"escaped tag body", "<A x=&quot;1&quot;/>", true, "A(0)[x=\"1\"]", ""},
    {"end of input inside a tag", "<A><B", false, "A(0)", ""},
};

// Each row of kParseCases becomes its own test instance.
INSTANTIATE_TEST_SUITE_P(XmlReader, ParseCases, ::testing::ValuesIn(kParseCases));

TEST_F(XmlReader, NestingIsLimitedTo256Levels) {
    // Builds `levels` nested A elements around the single text "x"; the opening tags take 3 *
    // levels characters.
    const auto nested = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i)
            text += "<A>";
        text += "x";
        for (int i = 0; i < levels; ++i)
            text += "</A>";
        return text;
    };
    ASSERT_TRUE(Parse(nested(256)));
    const CXmlNode* node = &doc_.Root();
    int depth = 0;
    // Following single-child links from the root counts the A levels: 256 steps reach the
    // innermost node, which holds "x".
    while (node->ChildCount() == 1)
        node = node->Child(0), ++depth;
    EXPECT_EQ(depth, 256);
    EXPECT_EQ(node->Text(), "x");

    // One more level exceeds the limit and fails with error 13 and the nesting message.
    EXPECT_FALSE(Parse(nested(257)));
    EXPECT_EQ(doc_.LastError(), 13u);
    EXPECT_EQ(ProcessMessage(), "XML nesting too deep.");
    EXPECT_NE(log_.Text().find("memxfile(470) : Process Error\r\n"), std::string::npos);

    // An empty element one level too deep is refused as well.
    EXPECT_FALSE(Parse(nested(256).insert(256 * 3, "<B/>")));
}

// A successful parse discards the previous tree. A failed one keeps the elements built so far and
// leaves the cursor on the innermost element still open.
TEST_F(XmlReader, SecondParseReplacesTheTreeAndAFailureLeavesThePartBuilt) {
    ASSERT_TRUE(Parse("<A><B>1</B></A>"));
    ASSERT_TRUE(Parse("<C>2</C>"));
    EXPECT_EQ(Dump(doc_), "C(2)\"2\"");

    // "<1>" is an invalid name, so parsing stops inside C after its text "y"; C is the second
    // child of A.
    EXPECT_FALSE(Parse("<A><B>x</B><C>y<1>"));
    EXPECT_EQ(Dump(doc_), "A(0){B(1)\"x\",C(2)\"y\"}");
    EXPECT_EQ(doc_.Cursor(), doc_.Root().Child(0)->Child(1)) << "where the reader stopped";
}

// A negative size fails with error 160, and the tree from the earlier parse remains unchanged.
TEST_F(XmlReader, NegativeSizeIsAnInvalidArgument) {
    ASSERT_TRUE(Parse("<A/>"));
    EXPECT_FALSE(doc_.Parse("<B/>", -1));
    EXPECT_EQ(doc_.LastError(), 160u);
    EXPECT_EQ(Dump(doc_), "A(0)") << "the tree is untouched";
}

// The real codec, except for the input "FAIL".
obxcodec::TextCodec gRealDecode;
// The replacements are plain function pointers and cannot capture state, so the real functions are
// kept in these globals before the replacements forward to them.
obxcodec::TextCodec gRealConvert;
// Fails with 999 only for the exact text "FAIL" and forwards everything else, so the failure hits
// a chosen name or text while the rest of the parse runs normally.
int DecodeRefusingFail(const char* text, std::int32_t length, char** out, std::int32_t* outLength) {
    if (std::string_view(text, length) == "FAIL") return 999;
    return gRealDecode(text, length, out, outLength);
}
// Same as DecodeRefusingFail, but for the conversion function, failing with 1.
int ConvertRefusingFail(const char* text, std::int32_t length, char** out, std::int32_t* outLength) {
    if (std::string_view(text, length) == "FAIL") return 1;
    return gRealConvert(text, length, out, outLength);
}

TEST_F(XmlReader, CodecFailuresFailTheParse) {
    gRealDecode = codec_.Api().xmlDecode;
    gRealConvert = codec_.Api().utf8ToMbcs;
    // Two copies of the real table, each with one function replaced.
    obxxpars::CodecApi decodeFails = codec_.Api(), convertFails = codec_.Api();
    decodeFails.xmlDecode = &DecodeRefusingFail;
    convertFails.utf8ToMbcs = &ConvertRefusingFail;
    struct Case {
        const obxxpars::CodecApi* api;
        std::string input;
        std::string logged;
    };
    // A name and a text pass through decode and convert at different places in memxfile, so the
    // logged location differs between "<FAIL/>" and "<A>FAIL</A>". Each failure is then reported
    // again by zebcmd as a CodecError naming the function and its code.
    const Case cases[] = {
        {&decodeFails, "<FAIL/>",
         "memxfile(95) : ZebXMLDecode Error(999)\r\n"
         "zebcmd(435) : obxxpars::CodecError Error(0)\r\nMessage: ZebXMLDecode failed with 999.\r\n"},
        {&convertFails, "<FAIL/>",
         "memxfile(101) : ZebUTF8ToMBCS Error(1)\r\n"
         "zebcmd(435) : obxxpars::CodecError Error(0)\r\nMessage: ZebUTF8ToMBCS failed with 1.\r\n"},
        {&decodeFails, "<A>FAIL</A>",
         "memxfile(148) : ZebXMLDecode Error(999)\r\n"
         "zebcmd(435) : obxxpars::CodecError Error(0)\r\nMessage: ZebXMLDecode failed with 999.\r\n"},
        {&convertFails, "<A>FAIL</A>",
         "memxfile(154) : ZebUTF8ToMBCS Error(1)\r\n"
         "zebcmd(435) : obxxpars::CodecError Error(0)\r\nMessage: ZebUTF8ToMBCS failed with 1.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Empties the log before each case so the comparison sees only that case's records.
        WriteFile(log_.LogPath(), "");
        // A fresh document per case, because each case binds a different function table.
        CZebCmd doc(kNames, *c.api);
        EXPECT_FALSE(doc.Parse(c.input.data(), static_cast<std::int32_t>(c.input.size())));
        EXPECT_EQ(doc.LastError(), 13u);
        EXPECT_EQ(WithoutStamps(log_.Text()), "---- result ----\r\n" + c.logged);
    }
}

// Passes only if every text comes back unchanged after WriteXml and Parse. This includes blanks at
// either end, runs of blanks, tabs, line breaks, markup characters, text that already looks like a
// reference, and multi-byte bytes. So the writer's output must survive the reader's folding and
// decoding.
TEST_F(XmlReader, TextsSurviveAWriteAndAParse) {
    const char* texts[] = {
        "  both ends  ", "runs   of    blanks",     "\ttab\t", "cr\r\nlf\n", "<&>\"'", "a&amp;b", "&#x41;",
        "plain",         "\xE6\x97\xA5\xE6\x9C\xAC"};
    for (const char* text : texts)
        doc_.AddTextElement(kA, text);
    doc_.OpenElement(kB);
    doc_.AddTextElement(kC, " nested ")->SetAttributes("k=\"v\"");
    doc_.CloseElement();
    std::string written;
    obxxpars::memxfile::WriteXml(doc_, written);

    CZebCmd parsed(kNames, codec_.Api());
    ASSERT_TRUE(parsed.Parse(written.data(), static_cast<std::int32_t>(written.size())));
    // The nine text elements plus B at the top level.
    ASSERT_EQ(parsed.Root().ChildCount(), std::size(texts) + 1);
    for (std::size_t i = 0; i < std::size(texts); ++i)
        EXPECT_EQ(parsed.Root().Child(i)->Text(), texts[i]);
    EXPECT_EQ(Dump(parsed), Dump(doc_));
}

// Pins the exact log format. A successful parse writes a result block with one TAG line per
// element, holding name, tag, attributes and text, closed by a dashed line. A failed parse lists
// the elements reached, then the memxfile error record with a blank line, then zebcmd's XmlError
// record, with no closing line.
TEST_F(XmlReader, GoldenLog) {
    ASSERT_TRUE(Parse("<?xml version=\"1.0\"?><A x=\"1\">t<B/><C y='2'/><D>d</D></A>"));
    EXPECT_FALSE(Parse("<A><1>"));
    EXPECT_EQ(WithoutStamps(log_.Text()),
              "---- result ----\r\n"
              "TAG=A(0) ATTR=x=\"1\" Text=t\r\n"
              "TAG=B(1)\r\n"
              "TAG=C(2) ATTR=y='2'\r\n"
              "TAG=D(3) Text=d\r\n"
              "----------------\r\n"
              "---- result ----\r\n"
              "TAG=A(0)\r\n"
              "memxfile(384) : Process Error\r\n"
              "Message: Invalid XML tag name.\r\n\r\n"
              "zebcmd(435) : obxxpars::XmlError Error(0)\r\n"
              "Message: Invalid XML tag name.\r\n");
    // Stamped lines carry a stamp, TAG lines none.
    EXPECT_EQ(log_.Text().rfind("[", 0), 0u);
    // The dashed closing line carries a stamp as well, so "] " comes right before it.
    EXPECT_NE(log_.Text().find("] ----------------\r\n"), std::string::npos);
}

// 20000 sibling B elements under one A. FindFirst and FindNext must visit each one and then return
// null.
TEST_F(XmlReader, LongInputsParse) {
    std::string text = "<A>";
    for (int i = 0; i < 20000; ++i)
        text += "<B>" + std::to_string(i) + "</B>";
    text += "</A>";
    ASSERT_TRUE(Parse(text));
    ASSERT_EQ(doc_.Root().Child(0)->ChildCount(), 20000u);
    int found = 0;
    for (CXmlNode* n = doc_.FindFirst(kB); n; n = doc_.FindNext(kB))
        ++found;
    EXPECT_EQ(found, 20000);
}

}  // namespace
