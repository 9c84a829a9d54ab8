/*
 * Checks text that names a host, port or plain field. IsValidHost narrows the UTF-16 text to
 * bytes, refusing any unit at or above 0x80, then accepts it as either a dotted IPv4 address or a
 * host name. Both of those split on dots through AllParts and test each part with IsOctet or
 * IsLabel, so an empty part from a stray dot fails either way.
 */
#include "Tessel/MonitoredEntry/Validators.h"

#include <algorithm>
#include <string_view>

namespace Tessel {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsAlnum(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsOctet(std::string_view octet) {
    // A decimal from 0 to 255 with no leading zero: "0" and "255" pass, while "07", "256" and
    // "1234" fail.
    if (octet.empty() || octet.size() > 3 || !std::all_of(octet.begin(), octet.end(), IsDigit)) return false;
    if (octet.size() > 1 && octet.front() == '0') return false;
    int value = 0;
    for (char c : octet)
        value = value * 10 + (c - '0');
    return value <= 255;
}

bool IsLabel(std::string_view label) {
    if (label.empty() || !IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
    return std::all_of(label.begin(), label.end(), [](char c) { return IsAlnum(c) || c == '-' || c == '_'; });
}

// Splits on every dot, so an empty part stands for a leading, trailing or doubled dot.
template <class Check>
bool AllParts(std::string_view text, std::size_t count, Check check) {
    std::size_t parts = 0;
    for (;;) {
        const std::size_t dot = text.find('.');
        if (!check(text.substr(0, dot))) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return count == 0 || parts == count;
}

}  // namespace

bool IsValidHost(const std::u16string& host) {
    std::string narrow;
    narrow.reserve(host.size());
    for (char16_t unit : host) {
        if (unit >= 0x80) return false;
        narrow.push_back(static_cast<char>(unit));
    }
    return IsIPv4Address(narrow) || IsHostName(narrow);
}

bool IsIPv4Address(const std::string& text) {
    return AllParts(text, 4, IsOctet);
}

bool IsHostName(const std::string& text) {
    // The 255 cap is on the whole text; IsLabel puts no limit on the length of a single label.
    return text.size() <= 255 && AllParts(text, 0, IsLabel);
}

bool IsValidPort(std::int32_t port) {
    // Both ends are inclusive, so port 0 passes.
    return port >= 0 && port <= 65535;
}

bool IsNotEmpty(const std::u16string& text) {
    return !text.empty();
}

bool IsAscii(const std::u16string& text) {
    return std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; });
}

}  // namespace Tessel
