/*
 * Converts text between the ANSI code page, UTF-16 and UTF-8 through zebcodec, and keeps
 * fixed-size NUL-terminated UTF-16 fields. SetField writes a field through CleanText, and
 * FieldText reads one back without passing its capacity.
 */
#include "text.h"

#include <algorithm>

#include "zebcodec/Charset.h"

namespace scout {

std::u16string FromAnsi(std::string_view text) {
    if (text.empty()) return {};
    auto converted = zebcodec::AnsiToWide(text.data(), text.size());
    return std::u16string(converted.block.data(), converted.length);
}

std::string ToUtf8(std::u16string_view text) {
    if (text.empty()) return {};
    auto converted = zebcodec::WideToUtf8(text.data(), text.size());
    return std::string(converted.block.data(), converted.length);
}

// Control units are dropped before the cut, so `units` counts kept units: a, TAB, b, c with units
// 2 gives "ab". Had the second kept unit been a high surrogate, only "a" would stay.
std::u16string CleanText(std::u16string_view text, std::size_t units) {
    std::u16string clean;
    clean.reserve(std::min(text.size(), units));
    for (char16_t unit : text)
        if (unit >= 0x20 && unit != 0x7F) clean.push_back(unit);
    if (clean.size() > units) {
        std::size_t cut = units;
        // Never keep the first half of a pair without its second.
        if (cut > 0 && clean[cut - 1] >= 0xD800 && clean[cut - 1] <= 0xDBFF) --cut;
        clean.resize(cut);
    }
    return clean;
}

std::u16string_view FieldText(const char16_t* field, std::size_t capacity) noexcept {
    std::size_t length = 0;
    while (length < capacity && field[length] != u'\0')
        ++length;
    return std::u16string_view(field, length);
}

void SetField(char16_t* field, std::size_t capacity, std::size_t units, std::u16string_view text) {
    if (capacity == 0) return;
    // One unit of capacity is held back for the NUL: capacity 8 with units 20 keeps at most 7
    // units, and the fill leaves field[7] zero.
    const std::u16string clean = CleanText(text, std::min(units, capacity - 1));
    std::fill(field, field + capacity, u'\0');
    std::copy(clean.begin(), clean.end(), field);
}

}  // namespace scout
