#pragma once

#include <cstdint>
#include <limits>

namespace Tessel {

// A typed identifier of entries and of events within one log. The parameter names the Windows
// type that the identifier was declared with; `long` is 32 bits there, so the value is
// std::int32_t whatever the parameter.
template <class T>
class BasicID {
public:
    using value_type = std::int32_t;

    constexpr BasicID() noexcept = default;
    constexpr explicit BasicID(value_type value) noexcept : value_(value) {}

    constexpr value_type Value() const noexcept { return value_; }

    // The identifier after this one; it wraps to 0 past the largest value.
    constexpr BasicID Next() const noexcept {
        return BasicID(value_ == std::numeric_limits<value_type>::max() ? 0 : value_ + 1);
    }

    friend constexpr bool operator==(BasicID a, BasicID b) noexcept { return a.value_ == b.value_; }
    friend constexpr bool operator!=(BasicID a, BasicID b) noexcept { return a.value_ != b.value_; }
    friend constexpr bool operator<(BasicID a, BasicID b) noexcept { return a.value_ < b.value_; }
    friend constexpr bool operator>(BasicID a, BasicID b) noexcept { return a.value_ > b.value_; }
    friend constexpr bool operator<=(BasicID a, BasicID b) noexcept { return a.value_ <= b.value_; }
    friend constexpr bool operator>=(BasicID a, BasicID b) noexcept { return a.value_ >= b.value_; }

private:
    value_type value_ = 0;
};

}  // namespace Tessel
