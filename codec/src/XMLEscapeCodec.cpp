#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Encoders.h"

namespace zebcodec {
namespace {

// Shared by escaping and unescaping, in this order.
constexpr std::pair<char, std::string_view> kEntities[] = {
    {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}, {'\'', "&apos;"},
};

// Each byte's escaped form, padded to eight bytes so that it is stored in one move.
struct Escape {
    char text[8];
    std::uint32_t size;
};

constexpr std::array<Escape, 256> MakeEscapes() {
    std::array<Escape, 256> table{};
    constexpr char hex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b)
        table[b] = {{static_cast<char>(b)}, 1};
    for (int b = 0x01; b <= 0x7F; ++b) {
        if (b > 0x20 && b < 0x7F) continue;
        Escape& e = table[b];
        std::uint32_t n = 0;
        e.text[n++] = '&';
        e.text[n++] = '#';
        e.text[n++] = 'x';
        if (b >= 16) e.text[n++] = hex[b >> 4];
        e.text[n++] = hex[b & 15];
        e.text[n++] = ';';
        e.size = n;
    }
    for (const auto& [c, entity] : kEntities) {
        Escape& e = table[static_cast<unsigned char>(c)];
        for (std::size_t i = 0; i < entity.size(); ++i)
            e.text[i] = entity[i];
        e.size = static_cast<std::uint32_t>(entity.size());
    }
    return table;
}
constexpr std::array<Escape, 256> kEscapes = MakeEscapes();

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int DigitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Reads the number of a character reference the way a formatted stream extraction does: blanks,
// an optional sign, then digits up to the end. Only a Unicode scalar value is accepted; negative,
// overflowing and surrogate references are refused and stay as text.
bool ReadCodePoint(std::string_view digits, int base, std::uint32_t& codePoint) {
    std::size_t i = 0;
    while (i < digits.size() && IsBlank(digits[i]))
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    if (i == digits.size()) return false;
    std::uint32_t value = 0;
    for (; i < digits.size(); ++i) {
        const int d = DigitValue(digits[i], base);
        if (d < 0) return false;
        value = value * base + d;
        if (value > 0x10FFFF) return false;
    }
    if ((negative && value != 0) || (value >= 0xD800 && value <= 0xDFFF)) return false;
    codePoint = value;
    return true;
}

std::size_t PutUtf8(std::uint32_t cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

// Writes the replacement of a candidate "&...;" and returns its size, or 0 when it is no
// reference. A replacement is never longer than its candidate.
std::size_t Unescape(std::string_view candidate, char* out) {
    if (candidate.size() >= 4 && candidate[1] == '#') {
        const bool hex = candidate[2] == 'x';
        const std::string_view digits = candidate.substr(hex ? 3 : 2, candidate.size() - (hex ? 4 : 3));
        std::uint32_t cp;
        if (ReadCodePoint(digits, hex ? 16 : 10, cp)) return PutUtf8(cp, out);
    }
    for (const auto& [c, entity] : kEntities) {
        if (candidate == entity) {
            *out = c;
            return 1;
        }
    }
    return 0;
}

}  // namespace

Output<char> XMLEncode(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i)
        length += kEscapes[bytes[i]].size;
    // The last store may reach seven bytes past the text; the NUL takes one of them.
    Block<char> block(length + sizeof(Escape::text));
    char* out = block.data();
    for (std::size_t i = 0; i < size; ++i) {
        const Escape& e = kEscapes[bytes[i]];
        std::memcpy(out, e.text, sizeof e.text);
        out += e.size;
    }
    *out = '\0';
    return {std::move(block), length};
}

Output<char> XMLDecode(const char* text, std::size_t size) {
    Block<char> block(size + 1);
    char* const begin = block.data();
    char* out = begin;
    const char* const end = text + size;
    const char* copied = text;  // start of the text not yet written
    const char* p = text;
    while (p < end) {
        const char* amp = static_cast<const char*>(std::memchr(p, '&', end - p));
        if (!amp) break;
        // Text before the candidate, or a candidate that another '&' cut short, passes unchanged.
        std::memcpy(out, copied, amp - copied);
        out += amp - copied;
        copied = amp;
        const char* q = amp + 1;
        while (q < end && *q != '&' && *q != ';')
            ++q;
        if (q == end) break;
        if (*q == '&') {
            p = q;
            continue;
        }
        const std::size_t written = Unescape(std::string_view(amp, q - amp + 1), out);
        if (written) {
            out += written;
            copied = q + 1;
        }
        p = q + 1;
    }
    std::memcpy(out, copied, end - copied);
    out += end - copied;
    *out = '\0';
    block.ShrinkTo(static_cast<std::size_t>(out - begin) + 1);
    return {std::move(block), static_cast<std::size_t>(out - begin)};
}

}  // namespace zebcodec
