#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <vector>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Parser.h"
#include "obxxpars/obxxpars.h"

namespace {
std::atomic<long> gChildLookups{0};
}  // namespace

// The library's child lookup, counted on its way to the library: the program's calls bind to this
// definition, which hands them on.
OBXXPARS_API void* ZebXmlGetChild(void* node, std::int32_t index) noexcept {
    static const auto library =
        reinterpret_cast<void* (*)(void*, std::int32_t)>(::dlsym(RTLD_NEXT, "ZebXmlGetChild"));
    ++gChildLookups;
    return library(node, index);
}

namespace {

using Tessel::HTTP::XML::Find;
using Tessel::HTTP::XML::Node;
using Tessel::HTTP::XML::Parser;
using Tessel::HTTP::XML::Path;

std::string Nest(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<ITEM>";
    for (int i = 0; i < depth; ++i)
        xml += "</ITEM>";
    return xml;
}

TEST(Parser, Load) {
    struct Case {
        const char* label;
        std::string bytes;
        bool loads;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"not XML", "this is no XML", false},
        {"binary", std::string("\x89PNG\r\n\x1A\n\0\0", 10), false},
        {"unclosed", "<RESPONSE><RESULT>OK</RESULT>", false},
        {"mismatched", "<RESPONSE></RESULT>", false},
        {"too deep", Nest(300), false},
        {"nested", Nest(50), true},
        {"well-formed", "<?xml version=\"1.0\"?>\r\n<RESPONSE><RESULT>OK</RESULT></RESPONSE>", true},
    };
    for (const Case& c : cases) {
        Parser parser;
        EXPECT_EQ(parser.Load(c.bytes), c.loads) << c.label;
    }

    // A load replaces the previous tree; a failed one leaves no element of it behind.
    Parser parser;
    ASSERT_TRUE(parser.Load("<RESPONSE><RESULT>OK</RESULT></RESPONSE>"));
    ASSERT_TRUE(parser.Load("<RESPONSE><COUNT>1</COUNT></RESPONSE>"));
    EXPECT_TRUE(parser.FindFirst("RESULT").IsEnd());
    EXPECT_FALSE(parser.FindFirst("COUNT").IsEnd());
    EXPECT_FALSE(parser.Load(""));
    EXPECT_FALSE(parser.Load("garbage"));
    EXPECT_TRUE(parser.FindFirst("COUNT").IsEnd());
}

TEST(Parser, IteratorsStepThroughSiblings) {
    Parser parser;
    ASSERT_TRUE(parser.Load(
        "<RESPONSE><LIST><USER>1</USER><USER>2</USER><USER>3</USER><USER>4</USER></LIST></RESPONSE>"));
    void* list = ZebXmlGetChild(parser.FindFirst("RESPONSE").Handle(), 0);
    ASSERT_NE(list, nullptr);

    // Made from the third child: index 2, then the fourth, then the end.
    Parser::Iterator it(ZebXmlGetChild(list, 2));
    EXPECT_EQ(it.Index(), 2);
    EXPECT_EQ((*it).GetString(), "3");
    ++it;
    EXPECT_EQ(it.Index(), 3);
    EXPECT_EQ((*it).GetString(), "4");
    EXPECT_EQ(it, Parser::Iterator(ZebXmlGetChild(list, 3)));
    Parser::Iterator before = it++;
    EXPECT_EQ((*before).GetString(), "4");
    EXPECT_TRUE(it.IsEnd());
    EXPECT_EQ(it, Parser::Iterator());
    ++it;  // the end stays the end
    EXPECT_TRUE(it.IsEnd());

    // The only top-level element, and the nameless root above it, have one position each.
    Parser::Iterator top = parser.FindFirst("RESPONSE");
    EXPECT_EQ(top.Index(), 0);
    EXPECT_TRUE((++top).IsEnd());
    Parser::Iterator root(ZebXmlGetParent(parser.FindFirst("RESPONSE").Handle()));
    ASSERT_FALSE(root.IsEnd());
    EXPECT_EQ(root.Index(), 0);
    EXPECT_EQ(root.Name(), nullptr);
    EXPECT_TRUE((++root).IsEnd());

    EXPECT_TRUE(Parser::Iterator(nullptr).IsEnd());
}

TEST(Parser, SearchIsDepthFirstInDocumentOrder) {
    Parser parser;
    ASSERT_TRUE(
        parser.Load("<RESPONSE><USER><USERNAME>a</USERNAME><USER><USERNAME>b</USERNAME></USER></USER>"
                    "<RESULT>OK</RESULT><USER><USERNAME>c</USERNAME></USER></RESPONSE>"));
    std::vector<std::string> names;
    for (auto it = parser.FindFirst("USERNAME"); !it.IsEnd(); it = parser.FindNext("USERNAME")) {
        names.push_back((*it).GetString());
        EXPECT_EQ(it.Index(), 0);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));

    std::vector<std::int32_t> users;
    for (auto it = parser.FindFirst("USER"); !it.IsEnd(); it = parser.FindNext("USER"))
        users.push_back(it.Index());
    EXPECT_EQ(users, (std::vector<std::int32_t>{0, 1, 2}));  // outer, inner, the one after RESULT

    EXPECT_TRUE(parser.FindFirst("TITLE").IsEnd());
    EXPECT_TRUE(parser.FindNext("USER").IsEnd());
    EXPECT_TRUE(parser.FindFirst("NOSUCH").IsEnd());
}

// A description near the reply size cap holds hundreds of thousands of cells, all siblings: a walk
// that finds them one search after another must not look for each one among the others.
TEST(Parser, SearchResultsAreNotLookedForAmongTheirSiblings) {
    constexpr int kCells = 1000;
    std::string markup = "<TR>";
    for (int i = 0; i < kCells; ++i)
        markup += "<TD>" + std::to_string(i) + "</TD>";
    markup += "</TR>";
    Parser parser;
    ASSERT_TRUE(parser.Load(markup));
    gChildLookups = 0;
    int cells = 0;
    for (auto it = parser.FindFirst("TD"); !it.IsEnd(); it = parser.FindNext("TD"))
        EXPECT_EQ((*it).GetString(), std::to_string(cells++));
    EXPECT_EQ(cells, kCells);
    EXPECT_LT(gChildLookups, kCells);

    // Stepping from a search result finds its index once.
    auto it = parser.FindFirst("TD");
    ++it;
    EXPECT_EQ(it.Index(), 1);
    EXPECT_EQ((*it).GetString(), "1");
}

TEST(Parser, FindDescendsByTableNames) {
    Parser parser;
    ASSERT_TRUE(
        parser.Load("<RSS><CHANNEL><TITLE>feed</TITLE>"
                    "<ITEM><UNKNOWN>x</UNKNOWN><CATEGORY id=\"7\">c</CATEGORY><TITLE>first</TITLE>"
                    "<TITLE>second</TITLE></ITEM></CHANNEL></RSS>"));
    const Parser::Iterator channel = parser.FindFirst("CHANNEL");
    ASSERT_FALSE(channel.IsEnd());

    // The item's first child has a name outside the table; the TITLE after it is still found.
    const auto title = Find(channel, {"ITEM", "TITLE"});
    ASSERT_FALSE(title.IsEnd());
    EXPECT_EQ((*title).GetString(), "first");
    EXPECT_EQ(title.Index(), 2);
    EXPECT_EQ((*Find(channel, {"TITLE"})).GetString(), "feed");

    EXPECT_TRUE(Find(channel, {"ITEM", "GUID"}).IsEnd());
    EXPECT_TRUE(Find(channel, {"GUID", "TITLE"}).IsEnd());
    EXPECT_TRUE(Find(channel, {"ITEM", "UNKNOWN"}).IsEnd());
    EXPECT_TRUE(Find(channel, {"item"}).IsEnd());
    EXPECT_TRUE(Find(Parser::Iterator(), {"TITLE"}).IsEnd());
    EXPECT_EQ(Find(channel, Path{}), channel);
}

TEST(Parser, GetDecimal) {
    struct Case {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    const Case cases[] = {
        {"-42", true, -42},
        {"+7", true, 7},
        {"0", true, 0},
        {"0007", true, 7},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        // Overflow is refused rather than wrapped.
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967296", false, 0},
        {"4294967338", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"4 2", false, 0},
        {"42a", false, 0},
        {"0x10", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        Parser parser;
        ASSERT_TRUE(parser.Load("<RESPONSE><COUNT>" + std::string(c.text) + "</COUNT></RESPONSE>")) << c.text;
        const Node count = *parser.FindFirst("COUNT");
        if (c.ok) {
            EXPECT_EQ(count.GetDecimal(), c.value) << c.text;
        } else {
            EXPECT_THROW((void)count.GetDecimal(), Tessel::HTTP::InvalidContentType) << c.text;
        }
    }
    // Blanks around the number, which a parsed text never has.
    Parser parser;
    ASSERT_TRUE(parser.Load("<RESPONSE><COUNT>1</COUNT></RESPONSE>"));
    void* count = parser.FindFirst("COUNT").Handle();
    ZebXmlSetText(count, " 42");
    EXPECT_THROW((void)Node(count).GetDecimal(), Tessel::HTTP::InvalidContentType);
    EXPECT_THROW((void)Node(nullptr).GetDecimal(), Tessel::HTTP::InvalidContentType);
    EXPECT_THROW((void)(*parser.FindFirst("RESULT")).GetDecimal(), Tessel::HTTP::InvalidContentType);
}

TEST(Parser, GetString) {
    Parser parser;
    ASSERT_TRUE(
        parser.Load("<RESPONSE><RESULT>  OK  then </RESULT><COUNT></COUNT><LIST><A>x</A></LIST>"
                    "<TITLE>&lt;&#x41;&amp;\xE6\x97\xA5</TITLE><USER/></RESPONSE>"));
    EXPECT_EQ((*parser.FindFirst("RESULT")).GetString(), "OK then");
    EXPECT_EQ((*parser.FindFirst("COUNT")).GetString(), "");
    EXPECT_EQ((*parser.FindFirst("USER")).GetString(), "");
    EXPECT_EQ((*parser.FindFirst("TITLE")).GetString(), "<A&\xE6\x97\xA5");
    EXPECT_THROW((void)(*parser.FindFirst("GUID")).GetString(), Tessel::HTTP::InvalidContentType);
    EXPECT_THROW((void)Node(nullptr).GetString(), Tessel::HTTP::InvalidContentType);

    // The text is a copy: it outlives the document's next load.
    const std::string kept = (*parser.FindFirst("RESULT")).GetString();
    ASSERT_TRUE(parser.Load("<RESPONSE><RESULT>other</RESULT></RESPONSE>"));
    EXPECT_EQ(kept, "OK then");

    // Copies share the document.
    Parser copy = parser;
    EXPECT_EQ(copy.Handle(), parser.Handle());
}

}  // namespace
