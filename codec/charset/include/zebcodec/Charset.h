#pragma once

#include <cstddef>

#include "zebcodec/Block.h"

namespace zebcodec {

// Conversions between UTF-16, UTF-8 and the ANSI code page. Invalid input and characters that the
// target cannot hold are replaced (U+FFFD, or '?' where the ANSI code page has no U+FFFD), never
// reported. Every output has a NUL after its `length` units.
Output<char> WideToUtf8(const char16_t* text, std::size_t units);
Output<char16_t> Utf8ToWide(const char* text, std::size_t bytes);
Output<char> WideToAnsi(const char16_t* text, std::size_t units);
Output<char16_t> AnsiToWide(const char* text, std::size_t bytes);

}  // namespace zebcodec
