#pragma once

// Reads an RFC 822 date-time text ("Mon, 05 Jan 2009 10:20:30 +0900") into its fields. The grammar
// sets no bounds on the numbers: whether they name a real instant is the caller's business.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {
namespace network {

class rfc822_date_parser {
public:
    struct pimpl;

    // Every field absent (-1), zone empty.
    rfc822_date_parser();

    // Parses `text` from a fresh result, which replaces the previous one whatever the outcome; true
    // only when the whole text matched. A failed parse may leave the fields it read before failing.
    bool parse(std::string_view text);

    bool ok() const noexcept;
    // 1 Sunday to 7 Saturday; empty when the text names no weekday.
    std::optional<std::int32_t> day_of_week() const noexcept;
    std::int32_t day() const noexcept;
    std::int32_t month() const noexcept;  // 1 to 12
    std::int32_t year() const noexcept;
    std::int32_t hour() const noexcept;
    std::int32_t minute() const noexcept;
    // Empty when the text gives no seconds.
    std::optional<std::int32_t> second() const noexcept;
    // The zone as written ("GMT", "Z", "+0900"); empty while absent.
    const std::string& zone() const noexcept;

private:
    std::shared_ptr<const pimpl> pimpl_;
};

}  // namespace network
}  // namespace vantrel
