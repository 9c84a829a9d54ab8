#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scout {

// Conversions through the project's one conversion layer. The ANSI code page is what the wire and
// the XML library carry; INI files are UTF-8.
std::u16string FromAnsi(std::string_view text);
std::string ToUtf8(std::u16string_view text);

// `text` without control characters (U+0000 to U+001F and U+007F), cut to at most `units` UTF-16
// units without splitting a surrogate pair.
std::u16string CleanText(std::u16string_view text, std::size_t units);

// The text of a NUL-terminated field of `capacity` units, never read beyond the field.
std::u16string_view FieldText(const char16_t* field, std::size_t capacity) noexcept;

// Copies `text`, cleaned and cut to `units` (below `capacity`), into a field of `capacity` units
// and NUL-fills the rest.
void SetField(char16_t* field, std::size_t capacity, std::size_t units, std::u16string_view text);

}  // namespace scout
