/*
 * Encodes bytes as padded Base64 into a block sized exactly for the text, with no NUL.
 */
#include "Encoders.h"

namespace zebcodec {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

Output<char> Base64Encode(const unsigned char* data, std::size_t size) {
    // Rounds up to whole groups of four characters. For example, 5 bytes give 8 characters.
    const std::size_t length = (size + 2) / 3 * 4;
    Block<char> block(length);
    char* out = block.data();
    std::size_t i = 0;
    // Each full group of three bytes maps to four 6-bit indices.
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t group =
            (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = kAlphabet[(group >> 6) & 63];
        out[3] = kAlphabet[group & 63];
        out += 4;
    }
    // One leftover byte gives two characters and "==". Two leftover bytes give three characters
    // and "=".
    if (const std::size_t rest = size - i) {
        std::uint32_t group = std::uint32_t{data[i]} << 16;
        if (rest == 2) group |= std::uint32_t{data[i + 1]} << 8;
        out[0] = kAlphabet[group >> 18];
        out[1] = kAlphabet[(group >> 12) & 63];
        out[2] = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out[3] = '=';
    }
    return {std::move(block), length};
}

}  // namespace zebcodec
