#pragma once

// The program's own string table: the built-in texts (Japanese, language 1041) of every string id
// that the windows use, and the layout strings of the lists.

#include <cstdint>
#include <span>

namespace Tessel {

struct BuiltInString {
    std::uint32_t id;
    const char16_t* text;
};

// Every entry, in ascending id order.
std::span<const BuiltInString> BuiltInStrings() noexcept;

// The text of `id`, or null when the table lacks it. Any thread.
const char16_t* FindBuiltInString(std::uint32_t id) noexcept;

}  // namespace Tessel
