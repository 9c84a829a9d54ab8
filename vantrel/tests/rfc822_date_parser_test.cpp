/*
 * Runs rfc822_date_parser over a table of dates and odd byte strings. Each case states whether
 * parse should succeed and which fields it should yield. Read flattens the parser's accessors into
 * a Fields record, turning the absent optional weekday and second into -1. ExpectFields then
 * compares each field. Printable turns each input into a short, readable label for failure
 * messages. A second test checks that each parse replaces the parser's whole state and that copies
 * keep their own results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vantrel/network/rfc822_date_parser.h"

namespace {

using vantrel::network::rfc822_date_parser;

// dayOfWeek and second are optional in the parser, and -1 marks their absence.
struct Fields {
    std::int32_t dayOfWeek, day, month, year, hour, minute, second;
    const char* zone;
};

struct Case {
    std::string text;
    bool ok;
    // Failing cases fill this with kNone, since it is not compared.
    Fields fields;  // checked when ok
};

// The all-absent state, expected from a new parser and after a failed parse.
constexpr Fields kNone{-1, -1, -1, -1, -1, -1, -1, ""};

Fields Read(const rfc822_date_parser& p) {
    return {p.day_of_week().value_or(-1), p.day(),         p.month(), p.year(), p.hour(), p.minute(),
            p.second().value_or(-1),      p.zone().c_str()};
}

// The zone is compared through p.zone() itself, not through the pointer Read stored in got.
void ExpectFields(const rfc822_date_parser& p, const Fields& want, const std::string& label) {
    const Fields got = Read(p);
    EXPECT_EQ(got.dayOfWeek, want.dayOfWeek) << label;
    EXPECT_EQ(got.day, want.day) << label;
    EXPECT_EQ(got.month, want.month) << label;
    EXPECT_EQ(got.year, want.year) << label;
    EXPECT_EQ(got.hour, want.hour) << label;
    EXPECT_EQ(got.minute, want.minute) << label;
    EXPECT_EQ(got.second, want.second) << label;
    EXPECT_EQ(p.zone(), want.zone) << label;
}

// Keeps at most the first 60 bytes. Bytes from 0x20 to 0x7E pass as they are, and others become
// \xHH, so "\t05" becomes "\x0905". "..." marks truncation, which keeps the 1 MiB inputs' labels
// short.
std::string Printable(const std::string& text) {
    std::string out;
    // Iterating as unsigned char keeps bytes at or above 0x80 from widening to a negative int,
    // which %02X would print as eight hex digits.
    for (unsigned char c : text.substr(0, 60)) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + (text.size() > 60 ? "..." : "");
}

// The cases expect the following. Weekdays number Sun=1 to Sat=7 and months Jan=1 to Dec=12, and
// day, hour, minute and second carry no range check (31 Feb and 99:99:99 pass). The year must have
// four digits and the hour two. Tokens may touch without white space, but a space before the comma
// fails. Zone letters must be upper case and exclude J, and a numeric zone needs a sign and
// exactly four digits.
TEST(Rfc822DateParser, Grammar) {
    // The common result with no weekday and no seconds.
    const Fields plain{-1, 5, 1, 2009, 10, 20, -1, "GMT"};
    const Case cases[] = {
        {"Mon, 05 Jan 2009 10:20:30 +0900", true, {2, 5, 1, 2009, 10, 20, 30, "+0900"}},
        {"5 Jan 2009 10:20 GMT", true, plain},
        {"Mon,05 Jan 2009 10:20:30 GMT", true, {2, 5, 1, 2009, 10, 20, 30, "GMT"}},
        {"Mon , 05 Jan 2009 10:20 GMT", false, kNone},
        {"05Jan2009 10:20GMT", true, plain},
        {"05Jan200910:20GMT", true, plain},
        {"05 jan 2009 10:20 GMT", false, kNone},
        {"05 Jan 09 10:20 GMT", false, kNone},
        {"05 Jan 2009 1:20 GMT", false, kNone},
        {"05 Jan 2009 10:20 UTC", false, kNone},
        {"05 Jan 2009 10:20 Z", true, {-1, 5, 1, 2009, 10, 20, -1, "Z"}},
        {"05 Jan 2009 10:20 J", false, kNone},
        {"31 Feb 2009 10:20 GMT", true, {-1, 31, 2, 2009, 10, 20, -1, "GMT"}},
        // White space: any run of SP HT LF VT FF CR at both ends and between tokens.
        {"\t\r\n 05 Jan 2009 10:20 GMT \r\n\t", true, plain},
        {"\v\f05\tJan\n2009\r10:20\fGMT\v", true, plain},
        {"Mon,\t05 Jan 2009 10:20:30GMT", true, {2, 5, 1, 2009, 10, 20, 30, "GMT"}},
        {"05 Jan 2009 10 :20 GMT", false, kNone},
        {"05 Jan 2009 10: 20 GMT", false, kNone},
        {"05 Jan 2009 10:20 :30 GMT", false, kNone},
        {"05 Jan 2009 10:20:3 GMT", false, kNone},
        {"05 Ja n 2009 10:20 GMT", false, kNone},
        {"0 5 Jan 2009 10:20 GMT", false, kNone},
        {"Mon 05 Jan 2009 10:20 GMT", false, kNone},
        {"Monday, 05 Jan 2009 10:20 GMT", false, kNone},
        {"mon, 05 Jan 2009 10:20 GMT", false, kNone},
        {"\xC2\xA0"
         "05 Jan 2009 10:20 GMT",
         false, kNone},  // U+00A0 is no white space here
        // Days, years and numbers without bounds.
        {"123 Jan 2009 10:20 GMT", false, kNone},
        {"05 Jan 20090 10:20 GMT", false, kNone},
        {"00 Jan 0000 99:99:99 GMT", true, {-1, 0, 1, 0, 99, 99, 99, "GMT"}},
        {"05 Jan 2009 10:20", false, kNone},
        {"05 Jan 2009 GMT", false, kNone},
        {"Jan 2009 10:20 GMT", false, kNone},
        // Zones.
        {"05 Jan 2009 10:20 UT", true, {-1, 5, 1, 2009, 10, 20, -1, "UT"}},
        {"05 Jan 2009 10:20 EST", true, {-1, 5, 1, 2009, 10, 20, -1, "EST"}},
        {"05 Jan 2009 10:20 EDT", true, {-1, 5, 1, 2009, 10, 20, -1, "EDT"}},
        {"05 Jan 2009 10:20 CST", true, {-1, 5, 1, 2009, 10, 20, -1, "CST"}},
        {"05 Jan 2009 10:20 CDT", true, {-1, 5, 1, 2009, 10, 20, -1, "CDT"}},
        {"05 Jan 2009 10:20 MST", true, {-1, 5, 1, 2009, 10, 20, -1, "MST"}},
        {"05 Jan 2009 10:20 MDT", true, {-1, 5, 1, 2009, 10, 20, -1, "MDT"}},
        {"05 Jan 2009 10:20 PST", true, {-1, 5, 1, 2009, 10, 20, -1, "PST"}},
        {"05 Jan 2009 10:20 PDT", true, {-1, 5, 1, 2009, 10, 20, -1, "PDT"}},
        {"05 Jan 2009 10:20 A", true, {-1, 5, 1, 2009, 10, 20, -1, "A"}},
        {"05 Jan 2009 10:20 I", true, {-1, 5, 1, 2009, 10, 20, -1, "I"}},
        {"05 Jan 2009 10:20 K", true, {-1, 5, 1, 2009, 10, 20, -1, "K"}},
        {"05 Jan 2009 10:20 z", false, kNone},
        {"05 Jan 2009 10:20 -0500", true, {-1, 5, 1, 2009, 10, 20, -1, "-0500"}},
        {"05 Jan 2009 10:20 +900", false, kNone},
        {"05 Jan 2009 10:20 +09000", false, kNone},
        {"05 Jan 2009 10:20 + 0900", false, kNone},
        {"05 Jan 2009 10:20 0900", false, kNone},
        {"05 Jan 2009 10:20 GMTX", false, kNone},
        {"05 Jan 2009 10:20 GMT GMT", false, kNone},
        // Weekdays 1 to 7.
        {"Sun, 04 Jan 2009 10:20 GMT", true, {1, 4, 1, 2009, 10, 20, -1, "GMT"}},
        {"Tue, 06 Jan 2009 10:20 GMT", true, {3, 6, 1, 2009, 10, 20, -1, "GMT"}},
        {"Wed, 07 Jan 2009 10:20 GMT", true, {4, 7, 1, 2009, 10, 20, -1, "GMT"}},
        {"Thu, 08 Jan 2009 10:20 GMT", true, {5, 8, 1, 2009, 10, 20, -1, "GMT"}},
        {"Fri, 09 Jan 2009 10:20 GMT", true, {6, 9, 1, 2009, 10, 20, -1, "GMT"}},
        {"Sat, 10 Jan 2009 10:20 GMT", true, {7, 10, 1, 2009, 10, 20, -1, "GMT"}},
        // Every month name.
        {"1 Feb 2009 00:00 GMT", true, {-1, 1, 2, 2009, 0, 0, -1, "GMT"}},
        {"1 Mar 2009 00:00 GMT", true, {-1, 1, 3, 2009, 0, 0, -1, "GMT"}},
        {"1 Apr 2009 00:00 GMT", true, {-1, 1, 4, 2009, 0, 0, -1, "GMT"}},
        {"1 May 2009 00:00 GMT", true, {-1, 1, 5, 2009, 0, 0, -1, "GMT"}},
        {"1 Jun 2009 00:00 GMT", true, {-1, 1, 6, 2009, 0, 0, -1, "GMT"}},
        {"1 Jul 2009 00:00 GMT", true, {-1, 1, 7, 2009, 0, 0, -1, "GMT"}},
        {"1 Aug 2009 00:00 GMT", true, {-1, 1, 8, 2009, 0, 0, -1, "GMT"}},
        {"1 Sep 2009 00:00 GMT", true, {-1, 1, 9, 2009, 0, 0, -1, "GMT"}},
        {"1 Oct 2009 00:00 GMT", true, {-1, 1, 10, 2009, 0, 0, -1, "GMT"}},
        {"1 Nov 2009 00:00 GMT", true, {-1, 1, 11, 2009, 0, 0, -1, "GMT"}},
        {"1 Dec 2009 00:00 GMT", true, {-1, 1, 12, 2009, 0, 0, -1, "GMT"}},
        // Any bytes fail cleanly.
        {"", false, kNone},
        {" \t\r\n", false, kNone},
        {std::string("05 Jan 2009 10:20 GMT\0", 22), false, kNone},
        {std::string("05 Jan\0 2009 10:20 GMT", 22), false, kNone},
        {"05 Jan 2009 10:20 GMT\xFF", false, kNone},
        {"\xE6\x97\xA5 05 Jan 2009 10:20 GMT", false, kNone},
        {std::string(100000, '9'), false, kNone},
        {"05 Jan " + std::string(100000, '2') + " 10:20 GMT", false, kNone},
        {"05 Jan 2009 10:20 GMT" + std::string(1 << 20, 'x'), false, kNone},
        {std::string(1 << 20, ' ') + "05 Jan 2009 10:20 GMT" + std::string(1 << 20, '\t'), true, plain},
    };
    // A new parser for each case. Both the return value of parse and ok() must match, and fields
    // are checked only when the case expects success.
    for (const Case& c : cases) {
        const std::string label = Printable(c.text);
        rfc822_date_parser p;
        EXPECT_EQ(p.parse(c.text), c.ok) << label;
        EXPECT_EQ(p.ok(), c.ok) << label;
        if (c.ok) ExpectFields(p, c.fields, label);
    }
}

TEST(Rfc822DateParser, StartsEmptyAndEachParseStartsAfresh) {
    rfc822_date_parser p;
    EXPECT_FALSE(p.ok());
    ExpectFields(p, kNone, "new");

    ASSERT_TRUE(p.parse("Mon, 05 Jan 2009 10:20:30 +0900"));
    // The copy is taken before the next parse, to show later parses do not reach it.
    const rfc822_date_parser before = p;
    // Nothing of the first result survives into the second.
    ASSERT_TRUE(p.parse("7 Feb 2010 11:22 GMT"));
    ExpectFields(p, {-1, 7, 2, 2010, 11, 22, -1, "GMT"}, "second parse");

    // A failed parse replaces the state too.
    EXPECT_FALSE(p.parse("no date"));
    EXPECT_FALSE(p.ok());
    ExpectFields(p, kNone, "failed parse");

    // A copy made earlier keeps its own result.
    EXPECT_TRUE(before.ok());
    ExpectFields(before, {2, 5, 1, 2009, 10, 20, 30, "+0900"}, "copy");
}

}  // namespace
