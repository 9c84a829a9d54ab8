#pragma once

// Validity rules of the values that describe an entry. They report by their result and never
// throw. Hosts are matched on explicit ASCII ranges, never through a locale's character classes.

#include <cstdint>
#include <string>

namespace Tessel {

// A dotted quad or a host name. Any unit of 0x80 or above makes the host invalid, so no
// conversion can turn a full-width or accented letter into an accepted one.
bool IsValidHost(const std::u16string& host);

// Four decimal octets 0-255 without leading zeros, joined by dots.
bool IsIPv4Address(const std::string& text);

// At most 255 bytes of labels joined by single dots; a label starts and ends with an ASCII letter
// or digit and holds only letters, digits, '-' and '_'.
bool IsHostName(const std::string& text);

// 0 to 65535.
bool IsValidPort(std::int32_t port);

bool IsNotEmpty(const std::u16string& text);

// Every unit is below 128.
bool IsAscii(const std::u16string& text);

}  // namespace Tessel
