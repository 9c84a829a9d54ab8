/*
 * Round-trips EventTime, Item and RSSFeed through Boost's wide XML archives, stored in a file
 * inside a fresh temporary folder. Save writes one named value and Load reads it back. Bytes
 * returns the raw UTF-8 bytes of the file, so tests can check element names, their order and
 * escaping. Rewrite edits those bytes in place to plant text that the writer would never produce.
 * This lets the tests see how loading handles unparsable times and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/RSS/EventTime.h"
#include "Tessel/RSS/Item.h"
#include "Tessel/RSS/RSSFeed.h"

namespace {

using boost::serialization::make_nvp;
using Tessel::RSS::EventTime;
using Tessel::RSS::Item;
using Tessel::RSS::RSSFeed;

// The entry database's form: wide XML archives in files, with the archives' own UTF-8 conversion.
class RSSArchive : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "rss-archive-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer. If the
        // call fails, the test stops here.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        file_ = folder_ / "archive.xml";
    }
    // remove_all deletes the archive file along with the folder.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    template <class T>
    void Save(const char* name, const T& value) {
        // The archive lives in an inner block, so its destructor writes the closing tags before
        // the stream is closed. The check after close() catches write errors that only appear when
        // the stream is flushed.
        std::wofstream out(file_);
        {
            boost::archive::xml_woarchive archive(out);
            archive << make_nvp(name, value);
        }
        out.close();
        ASSERT_TRUE(out);
    }

    template <class T>
    void Load(const char* name, T& value) {
        std::wifstream in(file_);
        // Errors from reading are left to propagate, so tests can wrap Load in EXPECT_THROW.
        boost::archive::xml_wiarchive archive(in);
        archive >> make_nvp(name, value);
    }

    // The file's bytes (UTF-8).
    std::string Bytes() const {
        std::ifstream in(file_, std::ios::binary);
        // Binary mode keeps the bytes as stored, with no newline translation.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Only the first occurrence of from is replaced. The assertion stops a test that would
    // otherwise go on to check a file it never edited.
    void Rewrite(const std::string& from, const std::string& to) {
        std::string bytes = Bytes();
        const auto at = bytes.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        bytes.replace(at, from.size(), to);
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << bytes;
    }

    std::filesystem::path folder_;
    std::filesystem::path file_;
};

TEST_F(RSSArchive, EventTimeIsItsTextInOneElement) {
    const EventTime time("Mon, 05 Jan 2009 10:20:30 +0900");
    Save("Time", time);
    // The time is stored as its text, exactly as given, in a string element.
    EXPECT_NE(Bytes().find("<string>Mon, 05 Jan 2009 10:20:30 +0900</string>"), std::string::npos) << Bytes();

    // loaded starts with a different text, so the checks show that the load replaced it.
    EventTime loaded("01 Jan 2000 00:00 GMT");
    Load("Time", loaded);
    EXPECT_EQ(loaded.Text(), time.Text());
    // Second and Zone come from parsing the loaded text, not only from copying it.
    EXPECT_EQ(loaded.Second(), 30);
    EXPECT_EQ(loaded.Zone(), "+0900");
    EXPECT_TRUE(loaded == time);

    // The entry database stores times through pointers.
    const EventTime* pointer = &time;
    Save("Time", pointer);
    EventTime* raw = nullptr;
    // Loading into a null pointer makes the archive allocate a new EventTime, which fromPointer
    // then owns.
    Load("Time", raw);
    const std::unique_ptr<EventTime> fromPointer(raw);
    ASSERT_NE(fromPointer, nullptr);
    EXPECT_EQ(fromPointer->Text(), time.Text());
    // The expected 2 is what DayOfWeek gives for this Monday.
    EXPECT_EQ(fromPointer->DayOfWeek(), 2);
}

TEST_F(RSSArchive, AStoredTextThatDoesNotParseFailsTheLoad) {
    Save("Time", EventTime("05 Jan 2009 10:20 GMT"));
    // The load of "UTC" throws InvalidTimeString while "GMT" loads, so loading parses the text and
    // rejects the zone.
    Rewrite("05 Jan 2009 10:20 GMT", "05 Jan 2009 10:20 UTC");
    EventTime target("01 Jan 2000 00:00 GMT");
    EXPECT_THROW(Load("Time", target), Tessel::RSS::InvalidTimeString);
    // A failed load leaves the target's earlier text in place.
    EXPECT_EQ(target.Text(), "01 Jan 2000 00:00 GMT");
    // Through a pointer, as the entry database stores times: nothing is left behind.
    const EventTime stored("05 Jan 2009 10:20 GMT");
    const EventTime* pointer = &stored;
    Save("Time", pointer);
    Rewrite("05 Jan 2009 10:20 GMT", "not a date");
    EventTime* raw = nullptr;
    EXPECT_THROW(Load("Time", raw), Tessel::RSS::InvalidTimeString);
    delete raw;

    // An impossible date still loads: only comparing it fails.
    Save("Time", EventTime("05 Jan 2009 10:20 GMT"));
    // Rewrite changes only the first "05 Jan", turning the stored date into 31 February.
    Rewrite("05 Jan", "31 Feb");
    Load("Time", target);
    EXPECT_EQ(target.Text(), "31 Feb 2009 10:20 GMT");
}

TEST_F(RSSArchive, ItemWritesItsThirteenTextsInTheStoredOrder) {
    // The constructor takes the enclosure texts before the guid, but the archive writes the guid
    // first, as the order table below expects.
    const Item item("T", "D", "DV", "DT", "C", "CI", "CT", "CN", "E", "ET", "EL", "G", "P");
    Save("Item", item);
    const std::string xml = Bytes();
    const char* const order[][2] = {
        {"title", "T"},    {"description", "D"}, {"descriptionview", "DV"}, {"descriptiontype", "DT"},
        {"category", "C"}, {"categoryid", "CI"}, {"categorytype", "CT"},    {"categorynotice", "CN"},
        {"guid", "G"},     {"enclosure", "E"},   {"enclosuretype", "ET"},   {"enclosurelength", "EL"},
        {"pub", "P"},
    };
    // The trailing space matches an opening tag that carries attributes, such as version.
    std::size_t at = xml.find("<Item ");
    ASSERT_NE(at, std::string::npos) << xml;
    EXPECT_NE(xml.find("version=\"0\"", at), std::string::npos);
    // Each search starts after the previous match, so any element written out of this order fails
    // the assertion.
    for (const auto& [name, text] : order) {
        const std::string element = "<" + std::string(name) + ">" + text + "</" + name + ">";
        const std::size_t next = xml.find(element, at);
        ASSERT_NE(next, std::string::npos) << element << " after offset " << at << " in\n" << xml;
        at = next + element.size();
    }
    // After pub, only whitespace may come before </Item>, so no extra element is written.
    EXPECT_EQ(xml.find_first_not_of(" \t\r\n", at), xml.find("</Item>", at)) << xml.substr(at);

    Item loaded;
    Load("Item", loaded);
    EXPECT_EQ(loaded.Title(), "T");
    EXPECT_EQ(loaded.DescriptionView(), "DV");
    EXPECT_EQ(loaded.CategoryNotice(), "CN");
    EXPECT_EQ(loaded.Guid(), "G");
    EXPECT_EQ(loaded.Enclosure(), "E");
    EXPECT_EQ(loaded.EnclosureLength(), "EL");
    EXPECT_EQ(loaded.Pub(), "P");
}

TEST_F(RSSArchive, FeedKeepsJapaneseTextsAndItemOrder) {
    const std::string date = "Mon, 05 Jan 2009 10:20:30 +0900";
    // The link holds &, < and >, which the writer must escape. The items mix texts with empty
    // fields.
    const RSSFeed feed("受信ボックス", "http://127.0.0.1/pcapp?a=1&b=<2>", date,
                       {Item("スキャン文書", "<TABLE><TR><TD>1</TD></TR></TABLE>", "1", "text/html", "文書",
                             "7", "1", "3", "", "", "", "guid-1", date),
                        Item("ファクス受信", "", "", "", "ファクス", "8", "2", "0", "http://127.0.0.1/v.wav",
                             "audio/wav", "1024", "guid-2", "05 Jan 2009 11:00 GMT"),
                        Item("第三の文書 \xF0\x9F\x93\xA0 \t end ", "", "", "", "", "", "", "", "", "", "",
                             "guid-3", "Tue, 06 Jan 2009 00:00:00 GMT")});
    Save("LatestRSSFeed", feed);
    const std::string xml = Bytes();
    // Besides the escapes, the expected text includes Boost's count and item_version elements for
    // the item collection.
    for (const char* expected :
         {"<Title>受信ボックス</Title>", "<Link>http://127.0.0.1/pcapp?a=1&amp;b=&lt;2&gt;</Link>",
          "<Date>Mon, 05 Jan 2009 10:20:30 +0900</Date>", "<ItemList ", "<count>3</count>",
          "<item_version>0</item_version>", "<title>スキャン文書</title>"}) {
        EXPECT_NE(xml.find(expected), std::string::npos) << expected << " in\n" << xml;
    }
    // The feed's four members must appear in the order Title, Link, Date, ItemList.
    EXPECT_LT(xml.find("<Title>"), xml.find("<Link>"));
    EXPECT_LT(xml.find("<Link>"), xml.find("<Date>"));
    EXPECT_LT(xml.find("<Date>"), xml.find("<ItemList>"));

    RSSFeed loaded;
    Load("LatestRSSFeed", loaded);
    EXPECT_EQ(loaded.Title(), feed.Title());
    EXPECT_EQ(loaded.Link(), feed.Link());
    EXPECT_EQ(loaded.Date(), date);
    ASSERT_EQ(loaded.ItemList().size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const Item& a = loaded.ItemList()[i];
        const Item& b = feed.ItemList()[i];
        EXPECT_EQ(a.Title(), b.Title()) << i;
        EXPECT_EQ(a.Description(), b.Description()) << i;
        EXPECT_EQ(a.DescriptionView(), b.DescriptionView()) << i;
        EXPECT_EQ(a.DescriptionType(), b.DescriptionType()) << i;
        EXPECT_EQ(a.Category(), b.Category()) << i;
        EXPECT_EQ(a.CategoryId(), b.CategoryId()) << i;
        EXPECT_EQ(a.CategoryType(), b.CategoryType()) << i;
        EXPECT_EQ(a.CategoryNotice(), b.CategoryNotice()) << i;
        EXPECT_EQ(a.Enclosure(), b.Enclosure()) << i;
        EXPECT_EQ(a.EnclosureType(), b.EnclosureType()) << i;
        EXPECT_EQ(a.EnclosureLength(), b.EnclosureLength()) << i;
        EXPECT_EQ(a.Guid(), b.Guid()) << i;
        EXPECT_EQ(a.Pub(), b.Pub()) << i;
    }
    // The loaded feed is valid because its date and all three item pubs parse.
    EXPECT_TRUE(loaded.IsValid());

    // An empty feed round-trips as well.
    Save("LatestRSSFeed", RSSFeed());
    Load("LatestRSSFeed", loaded);
    EXPECT_TRUE(loaded.Title().empty());
    EXPECT_TRUE(loaded.ItemList().empty());
}

// Narrow texts are UTF-8; what is not a valid character is stored, and read, as U+FFFD.
TEST_F(RSSArchive, WhatIsNoCharacterInANarrowTextBecomesTheReplacementCharacter) {
    // r holds the UTF-8 bytes of U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"a\xF0\x9F\x98\x80z", "a\xF0\x9F\x98\x80z"},
        {"a\xFFz", "a" + r + "z"},              // not a lead byte
        {"a\xC3z", "a" + r + "z"},              // a lead byte without its continuation
        {"a\xC0\x80z", "a" + r + "z"},          // overlong
        {"a\xED\xA0\x80z", "a" + r + "z"},      // a surrogate
        {"a\xF4\x90\x80\x80z", "a" + r + "z"},  // beyond U+10FFFF
        {"a\xE6\x97", "a" + r},                 // cut off by the end
    };
    // Each text is saved as a feed title and read back; stored is the title expected after the
    // round trip.
    for (const auto& [text, stored] : texts) {
        SCOPED_TRACE(text);
        Save("LatestRSSFeed", RSSFeed(text, "l", "05 Jan 2009 10:20 GMT", {}));
        RSSFeed loaded;
        Load("LatestRSSFeed", loaded);
        EXPECT_EQ(loaded.Title(), stored);
    }
    // A file holding a surrogate on its own.
    Save("LatestRSSFeed", RSSFeed("x", "l", "05 Jan 2009 10:20 GMT", {}));
    // These bytes go straight into the file, bypassing the writer, so this case checks that
    // reading replaces them too.
    Rewrite("<Title>x</Title>", "<Title>\xED\xA0\x80</Title>");
    RSSFeed loaded;
    Load("LatestRSSFeed", loaded);
    EXPECT_EQ(loaded.Title(), r);
}

// Escapes that straddle any 32-byte boundary of the text: Boost's own widening of narrow strings
// breaks them, and the file would not load again.
TEST_F(RSSArchive, TextsWithMarkupAtAnyOffsetRoundTrip) {
    RSSFeed::ItemSequence items;
    // Pads from 0 to 69 move the markup across every offset modulo 32 at least twice. The pad % 7
    // trailing spaces check that spaces at the end are kept.
    for (std::size_t pad = 0; pad < 70; ++pad) {
        const std::string text =
            std::string(pad, 'a') + "<TD>x&y\xE6\x97\xA5<>&&\"'" + std::string(pad % 7, ' ');
        items.push_back(
            Item(text, text, "", "", text, "", "", "", "", "", "", text, "05 Jan 2009 10:20 GMT"));
    }
    // 3 bytes of "<&>" plus 29 x's put the literal "&amp;" at byte 32 exactly; on writing, it
    // becomes "&amp;amp;".
    const RSSFeed feed("<&>" + std::string(29, 'x') + "&amp;", "l", "05 Jan 2009 10:20 GMT", items);
    Save("LatestRSSFeed", feed);
    RSSFeed loaded;
    // On failure, the file's bytes are printed to show where loading broke.
    ASSERT_NO_THROW(Load("LatestRSSFeed", loaded)) << Bytes();
    EXPECT_EQ(loaded.Title(), feed.Title());
    ASSERT_EQ(loaded.ItemList().size(), items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(loaded.ItemList()[i].Title(), items[i].Title()) << i;
        EXPECT_EQ(loaded.ItemList()[i].Description(), items[i].Description()) << i;
        EXPECT_EQ(loaded.ItemList()[i].Guid(), items[i].Guid()) << i;
    }
}

}  // namespace
