// RFC 822 times as feeds write them: the parser, and the event times that the feed model orders
// with it. Two texts per input, split at the first line feed.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "Tessel/Exceptions.h"
#include "Tessel/RSS/EventTime.h"
#include "fuzz_support.h"
#include "vantrel/network/rfc822_date_parser.h"

namespace {

using vantrel::network::rfc822_date_parser;

// ok() is compared too, and optional fields compare absent to absent. So leftovers from an earlier
// parse show even when the parse itself fails.
bool SameFields(const rfc822_date_parser& a, const rfc822_date_parser& b) {
    return a.ok() == b.ok() && a.day_of_week() == b.day_of_week() && a.day() == b.day() &&
           a.month() == b.month() && a.year() == b.year() && a.hour() == b.hour() && a.minute() == b.minute() &&
           a.second() == b.second() && a.zone() == b.zone();
}

// The time, or none when its text does not parse; the parser and the time agree.
std::optional<Tessel::RSS::EventTime> Time(const std::string& text, const rfc822_date_parser& parsed) {
    // Building the time either succeeds or throws InvalidTimeString. Either way the outcome must
    // agree with the parser's verdict on the same text.
    try {
        Tessel::RSS::EventTime time(text);
        fuzz::Expect(parsed.ok(), "an event time from a text the parser refuses");
        fuzz::Expect(time.Day() == parsed.day() && time.Month() == parsed.month() && time.Year() == parsed.year() &&
                         time.Hour() == parsed.hour() && time.Minute() == parsed.minute() &&
                         time.Second() == parsed.second() && time.Zone() == parsed.zone() &&
                         time.DayOfWeek() == parsed.day_of_week(),
                     "an event time with other fields than the parser's");
        return time;
    } catch (const Tessel::RSS::InvalidTimeString&) {
        fuzz::Expect(!parsed.ok(), "an event time refused a text the parser takes");
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(fuzz::Text(data, size));
    // With no line feed, substr(0, npos) takes the whole input as the first text and the second is
    // empty. For example, "a\nb\nc" gives "a" and "b\nc".
    const std::size_t split = input.find('\n');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

    // a and b each parse one text fresh. reused parses both in turn and must end equal to b.
    rfc822_date_parser a, b, reused;
    a.parse(first);
    b.parse(second);
    // A parse starts from a fresh result, whatever the previous one left.
    reused.parse(first);
    reused.parse(second);
    fuzz::Expect(SameFields(reused, b), "a second parse kept fields of the first");
    if (a.ok()) {
        fuzz::Expect(a.month() >= 1 && a.month() <= 12, "a month outside 1..12");
        // The weekday is optional, and an absent one passes.
        fuzz::Expect(!a.day_of_week() || (*a.day_of_week() >= 1 && *a.day_of_week() <= 7),
                     "a weekday outside 1..7");
    }
    // The validity check and the calendar check are held against the parser only for the first
    // text.
    fuzz::Expect(Tessel::RSS::IsValidTimeString(first) == a.ok(), "IsValidTimeString differs from the parser");
    const bool calendar = Tessel::RSS::IsCalendarTimeString(first);
    fuzz::Expect(!calendar || a.ok(), "a calendar time that does not parse");

    const auto x = Time(first, a);
    const auto y = Time(second, b);
    // Ordering is tried only when both texts gave times.
    if (!x || !y) return 0;
    try {
        const bool later = *x < *y, earlier = *y < *x, same = *x == *y;
        // Exactly one of less, greater and equal holds, so the bools sum to one.
        fuzz::Expect(later + earlier + same == 1, "two times that are not ordered one way");
        fuzz::Expect(*x == *x && !(*x < *x), "a time that is not equal to itself");
        // An ordering that succeeds must come from a first text that is a calendar time.
        fuzz::Expect(calendar, "a time that orders without a calendar date");
    } catch (const Tessel::RSS::IncompatibleTimeString&) {
        // Refusing to compare is accepted only when exactly one of the two times has seconds.
        fuzz::Expect(x->Second().has_value() != y->Second().has_value(), "times of one precision refused");
    } catch (const std::out_of_range&) {
        // out_of_range is accepted only when at least one of the two texts is not a calendar time.
        fuzz::Expect(!calendar || !Tessel::RSS::IsCalendarTimeString(second),
                     "two calendar times that do not compare");
    }
    return 0;
}
