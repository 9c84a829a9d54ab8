#include <array>
#include <cstring>

#include "Encoders.h"

namespace zebcodec {
namespace {

// Per byte: 1 kept, 2 space, 3 escaped; the value is also the output width but for the space.
constexpr std::array<unsigned char, 256> MakeClasses() {
    std::array<unsigned char, 256> classes{};
    for (int b = 0; b < 256; ++b) {
        const bool kept = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                          b == '-' || b == '.' || b == '_';
        classes[b] = kept ? 1 : (b == ' ' ? 2 : 3);
    }
    return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();
constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

Output<char> URLEncode(const unsigned char* data, std::size_t size) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < size; ++i) length += kClasses[data[i]] == 3 ? 3 : 1;
    Block<char> block(length + 1);
    char* out = block.data();
    std::size_t i = 0;
    while (i < size) {
        std::size_t run = i;
        while (run < size && kClasses[data[run]] == 1) ++run;
        std::memcpy(out, data + i, run - i);
        out += run - i;
        for (i = run; i < size && kClasses[data[i]] != 1; ++i) {
            if (data[i] == ' ') {
                *out++ = '+';
            } else {
                out[0] = '%';
                out[1] = kHex[data[i] >> 4];
                out[2] = kHex[data[i] & 15];
                out += 3;
            }
        }
    }
    *out = '\0';
    return {std::move(block), length};
}

}  // namespace zebcodec
