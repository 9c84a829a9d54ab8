/*
 * Converts text between UTF-16, UTF-8 and the ANSI code page. The UTF-8 paths are written by hand:
 * WideToUtf8 first counts its exact output size with Utf8Size, and Utf8ToWide allocates one unit
 * per input byte and shrinks the block afterwards. The ANSI paths open a fresh iconv descriptor
 * through Iconv on each call and pass it to ConvertAll. ConvertAll loops over iconv, grows the
 * block when the output is full and writes a replacement for each unit that iconv refuses.
 * AnsiReplacement works out the ANSI form of U+FFFD once per process.
 */
#include "zebcodec/Charset.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace zebcodec {
namespace {

// The one place that names the ANSI code page.
constexpr const char* kAnsiCodePage = "UTF-8";

// Naming the byte order explicitly makes iconv read and write char16_t exactly as it is laid out
// in memory on this host.
constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr char16_t kReplacement = 0xFFFD;

// Owns one iconv descriptor. Copying is deleted so that the descriptor is closed exactly once.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        // iconv_open reports failure as (iconv_t)-1, not as null.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    ~Iconv() { iconv_close(cd_); }

    // Converts as much as fits; returns false with errno set where it stopped.
    bool Convert(const char*& in, std::size_t& inLeft, char*& out, std::size_t& outLeft) {
        // iconv moves `in` and `out` forward and lowers both counts even when it fails, so the
        // caller's references show where it stopped. The const_cast is there because POSIX iconv
        // takes a non-const char**.
        return iconv(cd_, const_cast<char**>(&in), &inLeft, &out, &outLeft) != static_cast<std::size_t>(-1);
    }
    // Calling iconv with null arguments returns the descriptor to its initial shift state.
    // ConvertAll does this after skipping a refused unit.
    void Reset() { iconv(cd_, nullptr, nullptr, nullptr, nullptr); }

private:
    iconv_t cd_;
};

// Runs one iconv conversion over the whole input, replacing every unit it refuses with
// `replacement` and growing the output as needed.
template <class Out>
Output<Out> ConvertAll(Iconv& cv, const char* in, std::size_t inBytes, std::size_t inUnit,
                       std::string_view replacement, std::size_t estimate) {
    // Capacity counts Out units and keeps one spare unit for the NUL. room() leaves that unit out,
    // so the terminator always fits.
    std::size_t capacity = estimate + 1;
    Block<Out> block(capacity);
    std::size_t used = 0;  // bytes
    // Free space in bytes, because iconv counts bytes whatever Out is.
    auto room = [&] { return (capacity - 1) * sizeof(Out) - used; };
    auto grow = [&](std::size_t atLeast) {
        // Grows by half plus the requested bytes in units, plus 16. For example, char output with
        // capacity 10 and atLeast 64 becomes 10+5+64+16 = 95.
        std::size_t bigger = capacity + capacity / 2 + atLeast / sizeof(Out) + 16;
        Block<Out> larger(bigger);
        // Only the `used` bytes are copied, and the old block is freed by the move assignment.
        std::memcpy(larger.data(), block.data(), used);
        block = std::move(larger);
        capacity = bigger;
    };
    while (true) {
        char* out = reinterpret_cast<char*>(block.data()) + used;
        std::size_t outLeft = room();
        const bool done = cv.Convert(in, inBytes, out, outLeft);
        // `used` is taken again from `out`, since iconv advanced it even on failure.
        used = static_cast<std::size_t>(out - reinterpret_cast<char*>(block.data()));
        if (done) break;
        // The output is full. After growing, the loop resumes from where iconv stopped.
        if (errno == E2BIG) {
            grow(64);
        } else if (errno == EILSEQ || errno == EINVAL) {
            // Refused or cut-off input: one unit gives way to the replacement.
            const std::size_t skip = inBytes < inUnit ? inBytes : inUnit;
            in += skip;
            // At the end of the input, EINVAL can leave fewer than `inUnit` bytes, so the skip is
            // clamped. Once the input is used up, the next Convert call succeeds and ends the
            // loop.
            inBytes -= skip;
            // Clears the conversion state left by the refused unit before converting again.
            cv.Reset();
            // The replacement can be longer than the unit it replaces, for example two bytes for a
            // one-byte ANSI unit.
            if (room() < replacement.size()) grow(replacement.size());
            std::memcpy(reinterpret_cast<char*>(block.data()) + used, replacement.data(), replacement.size());
            used += replacement.size();
        } else {
            // Any other errno is unexpected. The exception unwinds and the Block destructor frees
            // the partial output.
            throw std::runtime_error("iconv failed");
        }
    }
    // `used` is in bytes. Full units and whole replacements are always appended, so the division
    // is exact.
    const std::size_t length = used / sizeof(Out);
    // The NUL goes into the unit that room() always kept free.
    block.data()[length] = Out{};
    // Trims the block only when most of it is unused, which is common when the estimate of units*3
    // bytes overshoots.
    block.ShrinkTo(length + 1);
    return {std::move(block), length};
}

// U+FFFD in the ANSI code page, or '?' where it has none.
const std::string& AnsiReplacement() {
    // A function-local static is initialised once, even when several threads call this at the same
    // time.
    static const std::string replacement = [] {
        try {
            Iconv cv(kAnsiCodePage, kNativeUtf16);
            const char16_t unit = kReplacement;
            const char* in = reinterpret_cast<const char*>(&unit);
            std::size_t inLeft = sizeof unit;
            char buffer[8];
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            // Succeeds only when the whole unit converted. The bytes that were written lie between
            // `buffer` and `out`. A failure or an exception falls through to '?'.
            if (cv.Convert(in, inLeft, out, outLeft)) return std::string(buffer, out);
        } catch (const std::exception&) {
        }
        return std::string("?");
    }();
    return replacement;
}

}  // namespace

namespace {

// UTF-8 size of a UTF-16 text, counting a lone surrogate as U+FFFD (3 bytes). Branch-free over
// the common case so that the compiler can vectorise it.
std::size_t Utf8Size(const char16_t* text, std::size_t units) {
    std::size_t size = units;
    std::size_t highSurrogates = 0;
    for (std::size_t i = 0; i < units; ++i) {
        const char16_t u = text[i];
        size += (u >= 0x80) + (u >= 0x800);
        // Every surrogate counts 3 bytes above, the size of U+FFFD. High surrogates are only
        // counted to decide whether the pair pass is needed.
        highSurrogates += (u & 0xFC00) == 0xD800;
    }
    if (highSurrogates) {
        // A valid pair is four bytes, not the six its two units counted.
        for (std::size_t i = 0; i + 1 < units; ++i) {
            // Pairs are matched left to right, high then low, just as WideToUtf8 does. WideToUtf8
            // writes into a block sized from this count without bounds checks, so the two must
            // agree.
            if ((text[i] & 0xFC00) == 0xD800 && (text[i + 1] & 0xFC00) == 0xDC00) {
                size -= 2;
                // Skips the low half so it is not tested as the start of another pair.
                ++i;
            }
        }
    }
    return size;
}

}  // namespace

Output<char> WideToUtf8(const char16_t* text, std::size_t units) {
    const std::size_t length = Utf8Size(text, units);
    // One extra byte for the NUL written at the end.
    Block<char> block(length + 1);
    unsigned char* out = reinterpret_cast<unsigned char*>(block.data());
    std::size_t i = 0;
    while (i < units) {
        // Runs of ASCII, four units at a time.
        while (i + 4 <= units) {
            std::uint64_t four;
            std::memcpy(&four, text + i, sizeof four);
            // The mask tests bits 7 to 15 of each 16-bit lane, so any non-ASCII unit stops the
            // fast path. The pattern repeats per lane, so it works for either byte order. memcpy
            // avoids an unaligned load.
            if (four & 0xFF80FF80FF80FF80ull) break;
            out[0] = static_cast<unsigned char>(text[i]);
            out[1] = static_cast<unsigned char>(text[i + 1]);
            out[2] = static_cast<unsigned char>(text[i + 2]);
            out[3] = static_cast<unsigned char>(text[i + 3]);
            out += 4;
            i += 4;
        }
        // The fast loop may have used up the input exactly.
        if (i == units) break;
        const std::uint32_t u = text[i];
        // Handles an ASCII unit that follows the fast loop's stop, or one in a tail shorter than
        // four units.
        if (u < 0x80) {
            *out++ = static_cast<unsigned char>(u);
            ++i;
            continue;
        }
        std::uint32_t cp = u;
        ++i;
        if (u >= 0xD800 && u <= 0xDFFF) {
            // A high surrogate followed by a low one forms a supplementary code point. For
            // example, D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
            if (u <= 0xDBFF && i < units && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
                cp = 0x10000 + ((u - 0xD800) << 10) + (text[i] - 0xDC00);
                ++i;
            } else {
                // This covers a low surrogate with no high surrogate before it, or a high
                // surrogate with no low surrogate after it. Utf8Size counted 3 bytes for each, the
                // same as U+FFFD.
                cp = kReplacement;  // a lone surrogate
            }
        }
        if (cp < 0x800) {
            // U+00E9 becomes 0xC0|(0xE9>>6) = C3 and 0x80|0x29 = A9.
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out += 2;
        } else if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out += 3;
        } else {
            // Only a surrogate pair reaches this branch, so cp lies between 0x10000 and 0x10FFFF.
            out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            out += 4;
        }
    }
    *out = 0;
    // Utf8Size makes `length` equal to the bytes written, and the NUL follows them.
    return {std::move(block), length};
}

Output<char16_t> Utf8ToWide(const char* text, std::size_t bytes) {
    // Each input byte yields at most one UTF-16 unit. A four-byte sequence gives two units, and
    // each U+FFFD consumes at least one byte. So bytes+1 is always enough.
    Block<char16_t> block(bytes + 1);
    char16_t* const begin = block.data();
    char16_t* out = begin;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = in + bytes;
    while (in < end) {
        while (end - in >= 8) {
            std::uint64_t eight;
            std::memcpy(&eight, in, sizeof eight);
            // Any set high bit marks a non-ASCII byte among the eight, and those go to the slow
            // path.
            if (eight & 0x8080808080808080ull) break;
            for (int k = 0; k < 8; ++k)
                out[k] = in[k];
            out += 8;
            in += 8;
        }
        if (in == end) break;
        const unsigned char b = *in;
        if (b < 0x80) {
            *out++ = b;
            ++in;
            continue;
        }
        // Well-formed sequences as Unicode defines them; any ill-formed prefix (its maximal
        // valid part) becomes one U+FFFD.
        int need = 0;
        std::uint32_t cp = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0) low = 0xA0;
            if (b == 0xED) high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0) low = 0x90;
            if (b == 0xF4) high = 0x8F;
        }
        ++in;
        bool ok = need > 0;
        for (int k = 0; ok && k < need; ++k) {
            // A bad continuation byte is not consumed, so it is read again as the start of the
            // next sequence.
            if (in == end || *in < low || *in > high) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*in & 0x3F);
            ++in;
            // Only the first continuation byte has the narrowed range. The rest take 80-BF.
            low = 0x80;
            high = 0xBF;
        }
        if (!ok) {
            *out++ = kReplacement;
        } else if (cp >= 0x10000) {
            // U+1F600 gives 0xF600, so the pair is D800+0x3D = D83D and DC00+0x200 = DE00.
            cp -= 0x10000;
            *out++ = static_cast<char16_t>(0xD800 + (cp >> 10));
            *out++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            *out++ = static_cast<char16_t>(cp);
        }
    }
    *out = 0;
    // `length` is in UTF-16 units and excludes the NUL.
    const std::size_t length = static_cast<std::size_t>(out - begin);
    // Frees the slack when multi-byte input left much of the bytes+1 units unused.
    block.ShrinkTo(length + 1);
    return {std::move(block), length};
}

// Each call opens its own descriptor, so concurrent calls share no iconv state. The estimate is
// three bytes per UTF-16 unit.
Output<char> WideToAnsi(const char16_t* text, std::size_t units) {
    Iconv cv(kAnsiCodePage, kNativeUtf16);
    return ConvertAll<char>(cv, reinterpret_cast<const char*>(text), units * sizeof(char16_t),
                            sizeof(char16_t), AnsiReplacement(), units * 3);
}

// Refused input is skipped one byte at a time. The replacement is U+FFFD as the raw bytes of a
// native char16_t, and the estimate is one unit per byte.
Output<char16_t> AnsiToWide(const char* text, std::size_t bytes) {
    Iconv cv(kNativeUtf16, kAnsiCodePage);
    const char16_t replacement = kReplacement;
    return ConvertAll<char16_t>(
        cv, text, bytes, 1, std::string_view(reinterpret_cast<const char*>(&replacement), sizeof replacement),
        bytes);
}

}  // namespace zebcodec
