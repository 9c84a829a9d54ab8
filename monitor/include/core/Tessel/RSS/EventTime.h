#pragma once

// The publication time of a feed item: the RFC 822 text as the machine wrote it, with its fields.
// Times are ordered by the date and wall-clock time they state; the zone is ignored.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/serialization/access.hpp>
#include <boost/serialization/split_member.hpp>

namespace Tessel {
namespace RSS {

class EventTime {
public:
    // Throws InvalidTimeString when the text does not parse. An impossible calendar date ("31 Feb")
    // still constructs, so that stored times keep loading; comparing it throws.
    explicit EventTime(const std::string& text);

    const std::string& Text() const noexcept { return text_; }
    std::optional<std::int32_t> DayOfWeek() const noexcept { return dayOfWeek_; }
    std::int32_t Day() const noexcept { return day_; }
    std::int32_t Month() const noexcept { return month_; }
    std::int32_t Year() const noexcept { return year_; }
    std::int32_t Hour() const noexcept { return hour_; }
    std::int32_t Minute() const noexcept { return minute_; }
    std::optional<std::int32_t> Second() const noexcept { return second_; }
    const std::string& Zone() const noexcept { return zone_; }

    // Both throw IncompatibleTimeString when exactly one of the two times has seconds, and
    // std::out_of_range (from the date library) when a date does not exist.
    bool operator==(const EventTime& other) const;
    // True when THIS time is the later one: sorting with it puts the newest first.
    bool operator<(const EventTime& other) const;

private:
    friend class boost::serialization::access;

    // Only for loading, which replaces every member.
    EventTime() = default;

    // One element "string" with the text; a load constructs the time from it.
    template <class Archive>
    void save(Archive& archive, unsigned int version) const;
    template <class Archive>
    void load(Archive& archive, unsigned int version);
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    std::string text_;
    std::optional<std::int32_t> dayOfWeek_;
    std::int32_t day_ = -1;
    std::int32_t month_ = -1;
    std::int32_t year_ = -1;
    std::int32_t hour_ = -1;
    std::int32_t minute_ = -1;
    std::optional<std::int32_t> second_;
    std::string zone_;
};

// The text parses as an RFC 822 date-time.
bool IsValidTimeString(const std::string& text);

// The text parses, its year is 1400 or later and its day exists in its month. Hours and minutes
// are not bounded: "25:00" is one hour into the next day.
bool IsCalendarTimeString(const std::string& text);

}  // namespace RSS
}  // namespace Tessel
