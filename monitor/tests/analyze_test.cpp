// The analysis of feed replies, from reply bytes as a machine sends them.

#include <string>

#include <gtest/gtest.h>

#include "Tessel/Exceptions.h"
#include "Tessel/OB/AnalyzeItem.h"
#include "Tessel/OB/AnalyzeRSSFeed.h"

namespace {

using namespace Tessel;

// A channel with a title, a link and a last-build date; the rejected cases below drop parts of it.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RSS><CHANNEL><TITLE>T</TITLE><LINK>L</LINK>"
    "<LASTBUILDDATE>Thu, 05 Mar 2009 14:07:09 GMT</LASTBUILDDATE>";
const std::string kTail = "</CHANNEL></RSS>";

// The defaults give a valid item. The CATEGORY id " 5 " and type "a  b" test trimming and
// collapsing spaces: they are read back as "5" and "a b".
std::string ItemXml(const std::string& description, const std::string& pub = "Thu, 05 Mar 2009 14:07:10 GMT",
                    const std::string& enclosure = "<ENCLOSURE url=\"u\" type=\"audio/wav\" length=\"9\"/>") {
    return "<ITEM><TITLE>Fax</TITLE>" + description +
           "<CATEGORY id=\" 5 \" type=\"a  b\" notice=\"1\">C</CATEGORY>" + enclosure +
           "<GUID>G</GUID><PUBDATE>" + pub + "</PUBDATE></ITEM>";
}

// The markup goes in unchanged, so callers pass HTML already escaped as entities or wrapped in
// CDATA.
std::string Description(const std::string& escapedMarkup) {
    return "<DESCRIPTION>" + escapedMarkup + "</DESCRIPTION>";
}

std::unique_ptr<RSS::RSSFeed> Analyze(const std::string& reply) {
    HTTP::XML::Parser parser;
    // A load failure is recorded as a test failure, but the analysis still runs.
    EXPECT_TRUE(parser.Load(reply)) << reply;
    // AnalyzeRSSFeed is a function object that is applied to the loaded parser.
    return OB::AnalyzeRSSFeed()(parser);
}

TEST(AnalyzeTest, ChannelWithoutItems) {
    const auto feed = Analyze(kHead + kTail);
    EXPECT_EQ(feed->Title(), "T");
    EXPECT_EQ(feed->Link(), "L");
    EXPECT_TRUE(feed->ItemList().empty());
}

// The library takes element names without regard to case.
TEST(AnalyzeTest, LowerCaseNames) {
    const auto feed = Analyze(
        "<?xml version=\"1.0\"?><rss><channel><title>t</title><link>l</link><lastbuilddate>Thu, 05 Mar 2009 "
        "14:07:09 GMT</lastbuilddate><item><title>x</title><description>&lt;td&gt;a&lt;/td&gt;</description>"
        "<category>c</category><guid>g</guid><pubdate>Thu, 05 Mar 2009 14:07:10 "
        "GMT</pubdate></item></channel>"
        "</rss>");
    ASSERT_EQ(feed->ItemList().size(), 1u);
    // Each table cell's text becomes one line, here "a" plus a newline.
    EXPECT_EQ(feed->ItemList()[0].Description(), "a\n");
}

TEST(AnalyzeTest, ItemFields) {
    // The first item puts view and type attributes on DESCRIPTION. The second item has an empty
    // ENCLOSURE element and the third has none.
    const auto feed = Analyze(kHead + ItemXml("<DESCRIPTION view=\"v\" type=\"t\">x</DESCRIPTION>") +
                              ItemXml(Description(""), "Thu, 05 Mar 2009 14:07:11 GMT", "<ENCLOSURE/>") +
                              ItemXml(Description(""), "Thu, 05 Mar 2009 14:07:12 GMT", "") + kTail);
    ASSERT_EQ(feed->ItemList().size(), 3u);
    const RSS::Item& first = feed->ItemList()[0];
    EXPECT_EQ(first.Title(), "Fax");
    EXPECT_EQ(first.DescriptionView(), "v");
    EXPECT_EQ(first.DescriptionType(), "t");
    EXPECT_EQ(first.Category(), "C");
    EXPECT_EQ(first.CategoryId(), "5");
    EXPECT_EQ(first.CategoryType(), "a b");
    EXPECT_EQ(first.CategoryNotice(), "1");
    EXPECT_EQ(first.Enclosure(), "u");
    EXPECT_EQ(first.EnclosureType(), "audio/wav");
    EXPECT_EQ(first.EnclosureLength(), "9");
    EXPECT_EQ(first.Guid(), "G");
    EXPECT_EQ(first.Pub(), "Thu, 05 Mar 2009 14:07:10 GMT");
    for (int i : {1, 2}) {
        const RSS::Item& item = feed->ItemList()[i];
        // Both an empty and a missing enclosure leave url, type and length empty.
        EXPECT_EQ(item.Enclosure() + item.EnclosureType() + item.EnclosureLength(), "");
    }
}

TEST(AnalyzeTest, DescriptionReduction) {
    // Per these cases: cells become lines; a link with href replaces the cell text; A without href
    // gives nothing. Upper-case HREF is not read, although element names are case-free. A link in
    // CDATA is read. Plain text, empty markup and an unclosed cell give an empty description.
    const std::pair<std::string, std::string> cases[] = {
        {"&lt;TABLE&gt;&lt;TR&gt;&lt;TD&gt;a&lt;/TD&gt;&lt;TD&gt;b&lt;/TD&gt;&lt;/"
         "TR&gt;&lt;TR&gt;&lt;TD&gt;c&lt;/TD&gt;"
         "&lt;/TR&gt;&lt;/TABLE&gt;",
         "a\nb\nc\n"},
        {"&lt;DIV&gt;&lt;TD&gt;a&lt;/TD&gt;&lt;A href=\"http://m/x\"/&gt;&lt;/DIV&gt;", "http://m/x"},
        {"&lt;A name=\"x\"/&gt;", ""},
        {"&lt;A HREF=\"http://m/x\"/&gt;", ""},
        {"<![CDATA[<A href=\"http://m/c\">go</A>]]>", "http://m/c"},
        {"plain text", ""},
        {"", ""},
        {"&lt;TD&gt;unclosed", ""},
    };
    for (const auto& [markup, expected] : cases) {
        // Labels each failure with the markup that caused it.
        SCOPED_TRACE(markup);
        const auto feed = Analyze(kHead + ItemXml(Description(markup)) + kTail);
        ASSERT_EQ(feed->ItemList().size(), 1u);
        EXPECT_EQ(feed->ItemList()[0].Description(), expected);
    }
}

TEST(AnalyzeTest, RejectedFeeds) {
    const std::string good = ItemXml(Description(""));
    // These are rejected in order: no CHANNEL; a channel without LASTBUILDDATE; a stray GUID after
    // the items; an unreadable PUBDATE; an impossible date (31 February); an item without TITLE.
    const std::string cases[] = {
        "<?xml version=\"1.0\"?><RSS><TITLE>T</TITLE></RSS>",
        "<?xml version=\"1.0\"?><RSS><CHANNEL><TITLE>T</TITLE><LINK>L</LINK></CHANNEL></RSS>",
        kHead + good + "<GUID>stray</GUID>" + kTail,
        kHead + good + ItemXml(Description(""), "not a date") + kTail,
        kHead + good + ItemXml(Description(""), "Mon, 31 Feb 2009 14:07:10 GMT") + kTail,
        kHead +
            "<ITEM><DESCRIPTION/><CATEGORY>C</CATEGORY><GUID>G</GUID><PUBDATE>Thu, 05 Mar 2009 14:07:10 GMT"
            "</PUBDATE></ITEM>" +
            kTail,
    };
    for (const std::string& reply : cases) {
        SCOPED_TRACE(reply);
        EXPECT_THROW(Analyze(reply), OB::InvalidRSSFeed);
    }
    const std::string noDescription =
        kHead +
        "<ITEM><TITLE>x</TITLE><CATEGORY>C</CATEGORY><GUID>G</GUID><PUBDATE>Thu, 05 "
        "Mar 2009 14:07:10 GMT</PUBDATE></ITEM>" +
        kTail;
    // A missing DESCRIPTION is reported as InvalidContentType, not as InvalidRSSFeed.
    EXPECT_THROW(Analyze(noDescription), HTTP::InvalidContentType);
}

}  // namespace
