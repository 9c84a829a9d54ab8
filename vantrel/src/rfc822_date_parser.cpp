#include "vantrel/network/rfc822_date_parser.h"

// GCC 12 takes the empty optional inside Spirit Classic's failed matches for uninitialised data.
// Clang has no such warning.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <boost/spirit/include/classic_actions.hpp>
#include <boost/spirit/include/classic_core.hpp>
#pragma GCC diagnostic pop

namespace vantrel {
namespace network {

struct rfc822_date_parser::pimpl {
    bool ok = false;
    std::int32_t day_of_week = -1;
    std::int32_t day = -1;
    std::int32_t month = -1;
    std::int32_t year = -1;
    std::int32_t hour = -1;
    std::int32_t minute = -1;
    std::int32_t second = -1;
    std::string zone;
};

namespace {

namespace sc = boost::spirit::classic;

// Stores a fixed value when its name matches.
struct store_value {
    std::int32_t& field;
    std::int32_t value;
    template <class Iterator>
    void operator()(Iterator, Iterator) const {
        field = value;
    }
};

// Stores the decimal value of the matched digits (at most four).
struct store_number {
    std::int32_t& field;
    template <class Iterator>
    void operator()(Iterator first, Iterator last) const {
        std::int32_t value = 0;
        for (; first != last; ++first)
            value = value * 10 + (*first - '0');
        field = value;
    }
};

struct store_text {
    std::string& field;
    template <class Iterator>
    void operator()(Iterator first, Iterator last) const {
        field.assign(first, last);
    }
};

std::optional<std::int32_t> present(std::int32_t value) {
    if (value < 0) return std::nullopt;
    return value;
}

// The whole grammar is built per call from plain parser values: no rule or grammar object, whose
// definitions Spirit Classic would cache in statics shared between threads.
bool parse_into(std::string_view text, rfc822_date_parser::pimpl& r) {
    using sc::ch_p;
    using sc::lexeme_d;
    using sc::str_p;

    // An explicit set: space_p would ask the C library, whose classification follows LC_CTYPE.
    const auto white = ch_p(' ') | '\t' | '\n' | '\v' | '\f' | '\r';

    const auto weekday =
        str_p("Sun")[store_value{r.day_of_week, 1}] | str_p("Mon")[store_value{r.day_of_week, 2}] |
        str_p("Tue")[store_value{r.day_of_week, 3}] | str_p("Wed")[store_value{r.day_of_week, 4}] |
        str_p("Thu")[store_value{r.day_of_week, 5}] | str_p("Fri")[store_value{r.day_of_week, 6}] |
        str_p("Sat")[store_value{r.day_of_week, 7}];
    const auto month = str_p("Jan")[store_value{r.month, 1}] | str_p("Feb")[store_value{r.month, 2}] |
                       str_p("Mar")[store_value{r.month, 3}] | str_p("Apr")[store_value{r.month, 4}] |
                       str_p("May")[store_value{r.month, 5}] | str_p("Jun")[store_value{r.month, 6}] |
                       str_p("Jul")[store_value{r.month, 7}] | str_p("Aug")[store_value{r.month, 8}] |
                       str_p("Sep")[store_value{r.month, 9}] | str_p("Oct")[store_value{r.month, 10}] |
                       str_p("Nov")[store_value{r.month, 11}] | str_p("Dec")[store_value{r.month, 12}];

    // Digits by range, not by the C library's classification either.
    const auto digit = sc::range_p('0', '9');
    const auto one_or_two_digits = digit >> !digit;
    const auto two_digits = digit >> digit;
    const auto four_digits = two_digits >> two_digits;

    // Ordered: the first alternative that matches is taken.
    const auto zone = (str_p("UT") | "GMT" | "EST" | "EDT" | "CST" | "CDT" | "MST" | "MDT" | "PST" | "PDT" |
                       sc::range_p('A', 'I') | sc::range_p('K', 'Z') | ((ch_p('+') | '-') >> four_digits));

    const auto date_time =
        !lexeme_d[weekday >> ','] >> lexeme_d[one_or_two_digits[store_number{r.day}]] >> lexeme_d[month] >>
        lexeme_d[four_digits[store_number{r.year}]] >>
        lexeme_d[two_digits[store_number{r.hour}] >> ':' >> two_digits[store_number{r.minute}] >>
                 !(':' >> two_digits[store_number{r.second}])] >>
        lexeme_d[zone[store_text{r.zone}]] >> sc::end_p;

    const char* first = text.data();
    const char* last = first + text.size();
    return sc::parse(first, last, date_time, white).full;
}

}  // namespace

rfc822_date_parser::rfc822_date_parser() : pimpl_(std::make_shared<pimpl>()) {}

bool rfc822_date_parser::parse(std::string_view text) {
    auto result = std::make_shared<pimpl>();
    result->ok = parse_into(text, *result);
    pimpl_ = std::move(result);
    return pimpl_->ok;
}

bool rfc822_date_parser::ok() const noexcept {
    return pimpl_->ok;
}
std::optional<std::int32_t> rfc822_date_parser::day_of_week() const noexcept {
    return present(pimpl_->day_of_week);
}
std::int32_t rfc822_date_parser::day() const noexcept {
    return pimpl_->day;
}
std::int32_t rfc822_date_parser::month() const noexcept {
    return pimpl_->month;
}
std::int32_t rfc822_date_parser::year() const noexcept {
    return pimpl_->year;
}
std::int32_t rfc822_date_parser::hour() const noexcept {
    return pimpl_->hour;
}
std::int32_t rfc822_date_parser::minute() const noexcept {
    return pimpl_->minute;
}
std::optional<std::int32_t> rfc822_date_parser::second() const noexcept {
    return present(pimpl_->second);
}
const std::string& rfc822_date_parser::zone() const noexcept {
    return pimpl_->zone;
}

}  // namespace network
}  // namespace vantrel
