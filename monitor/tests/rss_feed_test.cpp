/*
 * Checks RSS items and feeds in memory: the constructor's argument order, the choice of new items
 * between two fetches, date validity, and copying. WithGuid builds an item with only a title, guid
 * and pub set. FeedOf builds a feed from a list of guids, and Guids turns an iterator range back
 * into guids. With these, each case can be written as lists of guids.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessel/RSS/Item.h"
#include "Tessel/RSS/RSSFeed.h"

namespace {

using Tessel::RSS::Item;
using Tessel::RSS::RSSFeed;

constexpr const char* kDate = "Mon, 05 Jan 2009 10:20:30 +0900";

// The default pub, kDate, parses, so an item is valid unless a test passes a different pub.
Item WithGuid(const std::string& guid, const std::string& pub = kDate) {
    return Item("title " + guid, "", "", "", "", "", "", "", "", "", "", guid, pub);
}

// Every feed built here has the same title and link; only the date and the items' guids vary.
RSSFeed FeedOf(const std::vector<std::string>& guids, const std::string& date = kDate) {
    RSSFeed::ItemSequence items;
    for (const std::string& guid : guids)
        items.push_back(WithGuid(guid));
    return RSSFeed("title", "link", date, items);
}

// The range is given by iterators, so it can be the tail returned by FindFirstNewItem.
std::vector<std::string> Guids(RSSFeed::ItemSequence::const_iterator first,
                               RSSFeed::ItemSequence::const_iterator last) {
    std::vector<std::string> guids;
    for (; first != last; ++first)
        guids.push_back(first->Guid());
    return guids;
}

TEST(RSSItem, ConstructorTakesTheTextsInItsOwnOrder) {
    const Item item("title", "description", "descriptionview", "descriptiontype", "category", "categoryid",
                    "categorytype", "categorynotice", "enclosure", "enclosuretype", "enclosurelength", "guid",
                    "pub");
    EXPECT_EQ(item.Title(), "title");
    EXPECT_EQ(item.Description(), "description");
    EXPECT_EQ(item.DescriptionView(), "descriptionview");
    EXPECT_EQ(item.DescriptionType(), "descriptiontype");
    EXPECT_EQ(item.Category(), "category");
    EXPECT_EQ(item.CategoryId(), "categoryid");
    EXPECT_EQ(item.CategoryType(), "categorytype");
    EXPECT_EQ(item.CategoryNotice(), "categorynotice");
    EXPECT_EQ(item.Enclosure(), "enclosure");
    EXPECT_EQ(item.EnclosureType(), "enclosuretype");
    EXPECT_EQ(item.EnclosureLength(), "enclosurelength");
    EXPECT_EQ(item.Guid(), "guid");
    EXPECT_EQ(item.Pub(), "pub");

    // A default item has all thirteen texts empty.
    const Item empty;
    for (const std::string* text :
         {&empty.Title(), &empty.Description(), &empty.Category(), &empty.CategoryId(), &empty.Guid(),
          &empty.Pub(), &empty.DescriptionView(), &empty.DescriptionType(), &empty.CategoryType(),
          &empty.CategoryNotice(), &empty.Enclosure(), &empty.EnclosureType(), &empty.EnclosureLength()}) {
        EXPECT_TRUE(text->empty());
    }

    Item assigned;
    assigned = item;
    EXPECT_EQ(assigned.Title(), "title");
    EXPECT_EQ(assigned.CategoryNotice(), "categorynotice");
    EXPECT_EQ(assigned.Pub(), "pub");
    EXPECT_EQ(item.Guid(), "guid");
    const Item& same = assigned;
    // This assigns the item to itself, through a reference, and checks that its values survive.
    assigned = same;
    EXPECT_EQ(assigned.EnclosureLength(), "enclosurelength");
}

TEST(RSSFeed, FindFirstNewItem) {
    struct Case {
        std::vector<std::string> previous;
        std::vector<std::string> current;
        std::vector<std::string> fresh;
    };
    // FindFirstNewItem looks for the previous feed's last guid in the current feed and returns the
    // position after its last occurrence. If the guid is not there, or the previous feed is empty,
    // it returns the current feed's start. For example, with {"b"} and {"b","x","b","y"}, the last
    // "b" is at index 2, leaving only "y".
    const Case cases[] = {
        {{"a", "b"}, {"a", "b", "c", "d"}, {"c", "d"}},
        {{"b"}, {"b", "x", "b", "y"}, {"y"}},  // the last occurrence counts
        {{"a", "b"}, {"c", "d"}, {"c", "d"}},  // b has fallen out of the feed
        {{"b"}, {"a", "b"}, {}},
        {{}, {"a", "b"}, {"a", "b"}},
        {{"b"}, {}, {}},
        {{}, {}, {}},
        {{"b", "a"}, {"a", "b", "c"}, {"b", "c"}},  // only the previous feed's last guid matters
        // Byte for byte and by length: no case folding, no trimming, no prefixes.
        {{"B"}, {"b", "c"}, {"b", "c"}},
        {{"b "}, {"b", "c"}, {"b", "c"}},
        {{"ab"}, {"a", "abc", "c"}, {"a", "abc", "c"}},
        {{""}, {"x", "", "y"}, {"y"}},
    };
    for (const Case& c : cases) {
        const RSSFeed previous = FeedOf(c.previous);
        const RSSFeed current = FeedOf(c.current);
        // The iterator points into current's item list, so current must outlive its use.
        const auto first = RSSFeed::FindFirstNewItem(previous, current);
        EXPECT_EQ(Guids(first, current.ItemList().end()), c.fresh)
            << ::testing::PrintToString(c.previous) << " -> " << ::testing::PrintToString(c.current);
    }
}

TEST(RSSFeed, Validity) {
    struct Case {
        const char* label;
        RSSFeed feed;
        bool valid;
    };
    // A feed is valid when its date parses and every item's pub parses. A default feed fails on
    // its empty date, and a feed with no items passes if its date does.
    const Case cases[] = {
        {"default", RSSFeed(), false},
        {"empty date", FeedOf({"a"}, ""), false},
        {"date without items", FeedOf({}), true},
        {"date and good items", FeedOf({"a", "b"}), true},
        {"unparsable date", FeedOf({"a"}, "yesterday"), false},
        {"impossible date", FeedOf({}, "31 Feb 2009 10:20 GMT"), false},
        {"year below 1400", FeedOf({}, "01 Jan 1399 10:20 GMT"), false},
        {"hours past 23", FeedOf({}, "05 Jan 2009 25:20 GMT"), true},
        {"item pub does not parse", RSSFeed("t", "l", kDate, {WithGuid("a"), WithGuid("b", "05 Jan 09")}),
         false},
        {"item pub empty", RSSFeed("t", "l", kDate, {WithGuid("a", "")}), false},
        {"item pub impossible", RSSFeed("t", "l", kDate, {WithGuid("a", "29 Feb 2009 10:20 GMT")}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.feed.IsValid(), c.valid) << c.label;

    EXPECT_TRUE(WithGuid("a").IsValid());
    EXPECT_FALSE(WithGuid("a", "").IsValid());
    EXPECT_FALSE(WithGuid("a", "31 Feb 2009 10:20 GMT").IsValid());
    // 2008 is a leap year, so 29 February is accepted there but not in 2009.
    EXPECT_TRUE(WithGuid("a", "29 Feb 2008 10:20 GMT").IsValid());
}

TEST(RSSFeed, CopiesAreDeep) {
    const RSSFeed source = FeedOf({"a", "b"});
    RSSFeed copy(source);
    // Distinct addresses show that the copy has its own item vector.
    EXPECT_NE(&copy.ItemList(), &source.ItemList());
    EXPECT_EQ(Guids(copy.ItemList().begin(), copy.ItemList().end()), (std::vector<std::string>{"a", "b"}));

    // Assigning a new feed to the copy leaves the source's items and date unchanged.
    copy = FeedOf({"x"}, "06 Jan 2009 10:20 GMT");
    EXPECT_EQ(Guids(copy.ItemList().begin(), copy.ItemList().end()), (std::vector<std::string>{"x"}));
    EXPECT_EQ(Guids(source.ItemList().begin(), source.ItemList().end()),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(source.Date(), kDate);

    RSSFeed assigned;
    assigned = source;
    EXPECT_NE(&assigned.ItemList(), &source.ItemList());
    EXPECT_EQ(assigned.Title(), "title");
    EXPECT_EQ(assigned.Link(), "link");
    EXPECT_EQ(assigned.ItemList().size(), 2u);
}

}  // namespace
