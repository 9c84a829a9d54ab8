#include <array>
#include <cstring>

#include "Encoders.h"

namespace zebcodec {
namespace {

// Each byte's encoded form, padded to four bytes so that it is stored in one move.
struct Encoded {
    char text[4];
    std::uint32_t size;
};

constexpr std::array<Encoded, 256> MakeTable() {
    constexpr char hex[] = "0123456789ABCDEF";
    std::array<Encoded, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const bool kept = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          b == '-' || b == '.' || b == '_';
        Encoded& e = table[b];
        if (kept) {
            e = {{static_cast<char>(b)}, 1};
        } else if (b == ' ') {
            e = {{'+'}, 1};
        } else {
            e = {{'%', hex[b >> 4], hex[b & 15]}, 3};
        }
    }
    return table;
}
constexpr std::array<Encoded, 256> kTable = MakeTable();

}  // namespace

Output<char> URLEncode(const unsigned char* data, std::size_t size) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i)
        length += kTable[data[i]].size;
    // The last store may reach three bytes past the text; the NUL takes one of them.
    Block<char> block(length + sizeof(Encoded::text));
    char* out = block.data();
    for (std::size_t i = 0; i < size; ++i) {
        const Encoded& e = kTable[data[i]];
        std::memcpy(out, e.text, sizeof e.text);
        out += e.size;
    }
    *out = '\0';
    return {std::move(block), length};
}

}  // namespace zebcodec
