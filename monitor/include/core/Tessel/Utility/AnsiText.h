#pragma once

#include <string>

namespace Tessel {

// The program's one conversion between UTF-16 and the ANSI code page, through obxcodec: what the
// target cannot hold (unpaired surrogates among it) becomes U+FFFD. Throws std::bad_alloc, or
// Tessel::SystemError (13) when the codec fails otherwise.
std::string ToAnsi(const std::u16string& text);
std::u16string FromAnsi(const std::string& text);

}  // namespace Tessel
