/*
 * Checks the RSS event-time type: which texts parse, which fields a parsed time exposes, and how
 * two times compare. Comparison uses only the stated date and clock fields, with zone and weekday
 * ignored, and puts later times first. Two error kinds are kept apart: texts that do not parse
 * throw when constructed, while impossible dates are accepted at construction and throw only when
 * compared. The free functions IsValidTimeString and IsCalendarTimeString are checked against the
 * same split.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tessel/Exceptions.h"
#include "Tessel/RSS/EventTime.h"

namespace {

using Tessel::RSS::EventTime;

TEST(EventTime, KeepsTheTextAndItsFields) {
    // A weekday of Mon reads back as 2, and the zone comes back as its text, not as an offset.
    const EventTime full("Mon, 05 Jan 2009 10:20:30 +0900");
    EXPECT_EQ(full.Text(), "Mon, 05 Jan 2009 10:20:30 +0900");
    EXPECT_EQ(full.DayOfWeek(), 2);
    EXPECT_EQ(full.Day(), 5);
    EXPECT_EQ(full.Month(), 1);
    EXPECT_EQ(full.Year(), 2009);
    EXPECT_EQ(full.Hour(), 10);
    EXPECT_EQ(full.Minute(), 20);
    EXPECT_EQ(full.Second(), 30);
    EXPECT_EQ(full.Zone(), "+0900");

    // A leading space, a one-digit day and a trailing CRLF still parse, and Text keeps them
    // unchanged; the missing weekday and seconds read back as empty optionals.
    const EventTime bare(" 5 Jan 2009 10:20 Z\r\n");
    EXPECT_EQ(bare.Text(), " 5 Jan 2009 10:20 Z\r\n");
    EXPECT_FALSE(bare.DayOfWeek().has_value());
    EXPECT_FALSE(bare.Second().has_value());
    EXPECT_EQ(bare.Zone(), "Z");
}

TEST(EventTime, TextsThatDoNotParseThrow) {
    // The last text is built with an explicit length of 22, so its embedded null byte stays inside
    // the string instead of ending it.
    for (const std::string& text :
         std::vector<std::string>{"", "garbage", "05 Jan 2009 10:20 UTC", "05 Jan 09 10:20 GMT",
                                  "05 Jan 2009 10:20 J", std::string("05 Jan 2009\0 10:20 GMT", 22)}) {
        EXPECT_THROW(EventTime{text}, Tessel::RSS::InvalidTimeString) << text;
    }
}

TEST(EventTime, ComparesTheStatedInstants) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
        bool less;  // left is the later time
    };
    // Roll-over example: 99:00 on 05 Jan is four days and three hours past midnight, so it lands
    // on 09 Jan 03:00. That is later than 09 Jan 02:00, so less holds and equal does not.
    const Case cases[] = {
        // The zone and the weekday are ignored.
        {"05 Jan 2009 10:20 +0900", "05 Jan 2009 10:20 GMT", true, false},
        {"05 Jan 2009 10:20 GMT", "05 Jan 2009 10:20 +0900", true, false},
        {"Mon, 05 Jan 2009 10:20:30 EST", "Fri, 05 Jan 2009 10:20:30 -0800", true, false},
        // The reversed order: the later time is the smaller.
        {"05 Jan 2009 10:21 GMT", "05 Jan 2009 10:20 GMT", false, true},
        {"05 Jan 2009 10:20 GMT", "05 Jan 2009 10:21 GMT", false, false},
        {"05 Jan 2009 10:20:01 GMT", "05 Jan 2009 10:20:00 GMT", false, true},
        {"01 Jan 2010 00:00 GMT", "31 Dec 2009 23:59 GMT", false, true},
        {"28 Feb 2009 10:00 GMT", "01 Mar 2009 09:00 GMT", false, false},
        // Hours and minutes past their range roll over.
        {"05 Jan 2009 25:00 GMT", "06 Jan 2009 01:00 GMT", true, false},
        {"31 Dec 2009 24:00 GMT", "01 Jan 2010 00:00 GMT", true, false},
        {"05 Jan 2009 10:99 GMT", "05 Jan 2009 11:39 GMT", true, false},
        {"05 Jan 2009 10:20:99 GMT", "05 Jan 2009 10:21:39 GMT", true, false},
        {"05 Jan 2009 99:00 GMT", "09 Jan 2009 02:00 GMT", false, true},
    };
    for (const Case& c : cases) {
        const EventTime left(c.left), right(c.right);
        EXPECT_EQ(left == right, c.equal) << c.left << " == " << c.right;
        EXPECT_EQ(left < right, c.less) << c.left << " < " << c.right;
        // For every case, != must be the exact negation of ==.
        EXPECT_NE(left != right, c.equal) << c.left << " != " << c.right;
    }
}

TEST(EventTime, MixedPrecisionThrowsFromBothOperators) {
    const EventTime withSeconds("05 Jan 2009 10:20:00 GMT");
    const EventTime without("05 Jan 2009 10:20 GMT");
    // Also when a date is impossible: the precision is checked first.
    const EventTime impossible("31 Feb 2009 10:20 GMT");
    // The pairs cover both orders of seconds against no seconds, and seconds against an impossible
    // date, which must still raise the precision error rather than out_of_range.
    for (const auto& [a, b] : {std::pair{&withSeconds, &without}, std::pair{&without, &withSeconds},
                               std::pair{&withSeconds, &impossible}}) {
        EXPECT_THROW((void)(*a == *b), Tessel::RSS::IncompatibleTimeString);
        EXPECT_THROW((void)(*a < *b), Tessel::RSS::IncompatibleTimeString);
    }
}

TEST(EventTime, ImpossibleDatesConstructButDoNotCompare) {
    const EventTime good("05 Jan 2009 10:20 GMT");
    // The list includes 1900, which is not a leap year, and years before 1400, which TextChecks
    // also shows fail the calendar check.
    for (const char* text : {"31 Feb 2009 10:20 GMT", "00 Jan 2009 10:20 GMT", "32 Jan 2009 10:20 GMT",
                             "29 Feb 1900 10:20 GMT", "31 Dec 1399 10:20 GMT", "01 Jan 0000 10:20 GMT"}) {
        const EventTime bad(text);
        EXPECT_EQ(bad.Text(), text);
        // Both operand orders are tried for each operator, so the check cannot depend on which
        // side holds the bad date.
        EXPECT_THROW((void)(bad == good), std::out_of_range) << text;
        EXPECT_THROW((void)(good == bad), std::out_of_range) << text;
        EXPECT_THROW((void)(bad < good), std::out_of_range) << text;
        EXPECT_THROW((void)(good < bad), std::out_of_range) << text;
    }
}

TEST(EventTime, SortingPutsTheNewestFirst) {
    std::vector<EventTime> times{EventTime("05 Jan 2009 10:20 GMT"), EventTime("07 Jan 2009 08:00 +0900"),
                                 EventTime("31 Dec 2008 23:59 GMT"), EventTime("05 Jan 2009 10:21 EST"),
                                 EventTime("06 Jan 2009 00:00 GMT")};
    // std::sort applies operator<, which ranks later times as smaller, so ascending order comes
    // out newest first. The +0900 entry leads because its zone is ignored.
    std::sort(times.begin(), times.end());
    std::vector<std::string> order;
    for (const EventTime& t : times)
        order.push_back(t.Text());
    EXPECT_EQ(order, (std::vector<std::string>{"07 Jan 2009 08:00 +0900", "06 Jan 2009 00:00 GMT",
                                               "05 Jan 2009 10:21 EST", "05 Jan 2009 10:20 GMT",
                                               "31 Dec 2008 23:59 GMT"}));
}

TEST(EventTime, TextChecks) {
    struct Case {
        const char* text;
        bool parses;
        bool calendar;
    };
    const Case cases[] = {
        {"05 Jan 2009 10:20 GMT", true, true},
        {"Mon, 05 Jan 2009 10:20:30 +0900", true, true},
        {"00 Jan 2009 10:20 GMT", true, false},
        {"32 Jan 2009 10:20 GMT", true, false},
        {"99 Jan 2009 10:20 GMT", true, false},
        {"31 Feb 2009 10:20 GMT", true, false},
        {"31 Apr 2009 10:20 GMT", true, false},
        {"30 Apr 2009 10:20 GMT", true, true},
        {"31 Dec 2009 10:20 GMT", true, true},
        {"29 Feb 2008 10:20 GMT", true, true},
        {"29 Feb 2009 10:20 GMT", true, false},
        {"29 Feb 2000 10:20 GMT", true, true},
        {"29 Feb 1900 10:20 GMT", true, false},
        {"31 Dec 1399 23:59 GMT", true, false},
        {"01 Jan 1400 00:00 GMT", true, true},
        {"31 Dec 9999 23:59:59 GMT", true, true},
        // Hours and minutes are not bounded.
        {"05 Jan 2009 25:61:99 GMT", true, true},
        {"31 Dec 9999 99:99 GMT", true, true},
        {"", false, false},
        {"05 Jan 2009 10:20 UTC", false, false},
    };
    // Passing the calendar check also requires passing the parse check, since no case expects a
    // calendar pass without a parse. A text can parse yet fail the calendar check because of its
    // day, month or year; out-of-range hours, minutes and seconds still pass.
    for (const Case& c : cases) {
        EXPECT_EQ(Tessel::RSS::IsValidTimeString(c.text), c.parses) << c.text;
        EXPECT_EQ(Tessel::RSS::IsCalendarTimeString(c.text), c.calendar) << c.text;
    }
}

}  // namespace
