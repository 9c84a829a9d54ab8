/*
 * Parses an RFC 822 date string into its fields and keeps the original text beside them. Equality
 * turns both times into a calendar instant built from the date and the wall-clock fields, so the
 * zone and the weekday never take part. Before comparing, both sides must either have seconds or
 * both lack them. Serialization stores only the text and parses it again on load. Two free
 * functions check a string with the same parser, one of them also checking that the date exists in
 * the calendar.
 */
#include "Tessel/RSS/EventTime.h"

#include <stdexcept>

#include <boost/archive/xml_wiarchive.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Serialization/CheckedXmlWiarchive.h"
#include "Tessel/Serialization/NarrowText.h"
#include "vantrel/network/rfc822_date_parser.h"

namespace Tessel {
namespace RSS {
namespace {

// Throws the date library's std::out_of_range subclasses for a day outside 1..31, a day that the
// month lacks and a year below 1400.
boost::gregorian::date CalendarDate(std::int32_t year, std::int32_t month, std::int32_t day) {
    // Parsed numbers have at most four digits, so they fit the library's unsigned short.
    return boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                                  static_cast<unsigned short>(day));
}

// The date plus the wall-clock duration; the zone and the weekday play no part.
boost::posix_time::ptime Instant(const EventTime& time) {
    using namespace boost::posix_time;
    // A time without seconds counts as second 0 here, so "10:15" builds the same instant as
    // "10:15:00".
    return ptime(CalendarDate(time.Year(), time.Month(), time.Day()),
                 hours(time.Hour()) + minutes(time.Minute()) + seconds(time.Second().value_or(0)));
}

void RequireSamePrecision(const EventTime& a, const EventTime& b) {
    // Comparing a time with seconds to one without throws IncompatibleTimeString instead of
    // treating the missing seconds as zero.
    if (a.Second().has_value() != b.Second().has_value()) BOOST_THROW_EXCEPTION(IncompatibleTimeString());
}

}  // namespace

// Only the parser's check happens here. An impossible date that the parser accepts builds an
// object, and Instant then throws std::out_of_range from CalendarDate at the first comparison.
EventTime::EventTime(const std::string& text) : text_(text) {
    vantrel::network::rfc822_date_parser parser;
    if (!parser.parse(text_)) BOOST_THROW_EXCEPTION(InvalidTimeString());
    dayOfWeek_ = parser.day_of_week();
    day_ = parser.day();
    month_ = parser.month();
    year_ = parser.year();
    hour_ = parser.hour();
    minute_ = parser.minute();
    second_ = parser.second();
    zone_ = parser.zone();
}

// Because the zone is ignored, "12:00 +0100" and "12:00 +0000" on the same day compare equal.
bool EventTime::operator==(const EventTime& other) const {
    RequireSamePrecision(*this, other);
    return Instant(*this) == Instant(other);
}

bool EventTime::operator<(const EventTime& other) const {
    RequireSamePrecision(*this, other);
    return Instant(*this) > Instant(other);
}

template <class Archive>
void EventTime::save(Archive& archive, unsigned int) const {
    // Only the original text is written, never the parsed fields.
    Serialization::SaveNarrow(archive, "string", text_);
}

template <class Archive>
void EventTime::load(Archive& archive, unsigned int) {
    // The object is assigned only after the constructor succeeds, so a stored string the parser
    // rejects throws InvalidTimeString and leaves *this unchanged.
    std::string text;
    Serialization::LoadNarrow(archive, "string", text);
    *this = EventTime(text);
}

// The templates are defined here, so only these three archive types get definitions from this
// file.
template void EventTime::save(boost::archive::xml_woarchive&, unsigned int) const;
template void EventTime::load(boost::archive::xml_wiarchive&, unsigned int);
template void EventTime::load(Serialization::CheckedXmlWiarchive&, unsigned int);

bool IsValidTimeString(const std::string& text) {
    return vantrel::network::rfc822_date_parser().parse(text);
}

// Any std::out_of_range from the date library, such as for a day the month lacks, maps to false
// rather than escaping.
bool IsCalendarTimeString(const std::string& text) {
    vantrel::network::rfc822_date_parser parser;
    if (!parser.parse(text)) return false;
    try {
        CalendarDate(parser.year(), parser.month(), parser.day());
        return true;
    } catch (const std::out_of_range&) {
        return false;
    }
}

}  // namespace RSS
}  // namespace Tessel
