#pragma once

#include <cstddef>

#include "zebcodec/Block.h"

namespace zebcodec {

// RFC 4648 Base64 with padding, no line breaks, no terminator.
Output<char> Base64Encode(const unsigned char* data, std::size_t size);

// Form encoding: letters, digits and "-._" kept, space as "+", every other byte as "%XX".
Output<char> URLEncode(const unsigned char* data, std::size_t size);

// Escapes markup characters as entities and bytes 0x01-0x20 and 0x7F as "&#xN;".
Output<char> XMLEncode(const char* text, std::size_t size);

// Replaces entities and numeric references; anything that is not one stays as it was.
Output<char> XMLDecode(const char* text, std::size_t size);

}  // namespace zebcodec
