/*
 * Converts between wide strings and UTF-8 through the library's UTF-8 codecvt facet. EncodeUtf8
 * and DecodeUtf8 are strict and throw an archive_exception stream error when any part fails to
 * convert. WidenUtf8 and NarrowUtf8 never fail on bad content: they put U+FFFD in place of
 * invalid, surrogate, out-of-range or overlong input.
 */
#include "Tessel/Serialization/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <locale>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/detail/utf8_codecvt_facet.hpp>
#include <boost/serialization/throw_exception.hpp>

namespace Tessel {
namespace Serialization {

namespace {

using Facet = std::codecvt<wchar_t, char, std::mbstate_t>;

constexpr wchar_t kReplacement = L'\xFFFD';

// Built once on first use; the locale owns the facet and keeps it alive for the rest of the
// program.
const Facet& Utf8Facet() {
    static const std::locale locale(std::locale::classic(), new boost::archive::detail::utf8_codecvt_facet);
    return std::use_facet<Facet>(locale);
}

[[noreturn]] void ThrowStreamError(boost::archive::archive_exception::exception_code code) {
    boost::serialization::throw_exception(boost::archive::archive_exception(code));
}

bool IsCharacter(wchar_t w) {
    // Example: 0x10FFFF passes, while 0xD800 (a surrogate) and 0x110000 fail.
    const auto c = static_cast<std::uint32_t>(w);
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

std::size_t EncodedLength(wchar_t w) {
    const auto c = static_cast<std::uint32_t>(w);
    // Example: 0x7F needs 1 byte, 0x7FF needs 2, 0x800 needs 3 and 0x10000 needs 4.
    return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

}  // namespace

std::string EncodeUtf8(const std::wstring& text) {
    // At most four bytes per code point; a larger value does not fit and fails.
    std::string bytes(text.size() * 4, '\0');
    std::mbstate_t state{};
    const wchar_t* from = nullptr;
    char* to = nullptr;
    const auto result = Utf8Facet().out(state, text.data(), text.data() + text.size(), from, bytes.data(),
                                        bytes.data() + bytes.size(), to);
    // Both a non-ok result and input left unconsumed count as failure.
    if (result != std::codecvt_base::ok || from != text.data() + text.size())
        ThrowStreamError(boost::archive::archive_exception::output_stream_error);
    // Shrinks the buffer to the bytes actually written.
    bytes.resize(static_cast<std::size_t>(to - bytes.data()));
    return bytes;
}

std::wstring DecodeUtf8(const std::string& bytes) {
    // Each code point takes at least one byte, so one wide slot per byte is always enough.
    std::wstring text(bytes.size(), L'\0');
    std::mbstate_t state{};
    const char* from = nullptr;
    wchar_t* to = nullptr;
    const auto result = Utf8Facet().in(state, bytes.data(), bytes.data() + bytes.size(), from, text.data(),
                                       text.data() + text.size(), to);
    if (result != std::codecvt_base::ok || from != bytes.data() + bytes.size())
        ThrowStreamError(boost::archive::archive_exception::input_stream_error);
    text.resize(static_cast<std::size_t>(to - text.data()));
    return text;
}

std::wstring WidenUtf8(const std::string& text) {
    const Facet& facet = Utf8Facet();
    std::wstring wide;
    wide.reserve(text.size());
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at != end) {
        // One character at a time: the bytes it took tell an overlong form.
        std::mbstate_t state{};
        wchar_t c = 0;
        const char* next = at;
        wchar_t* to = &c;
        // The output has room for exactly one wide character, so each call decodes at most one
        // sequence.
        const auto result = facet.in(state, at, end, next, &c, &c + 1, to);
        if (to != &c) {
            // Example: if the facet yields 0x2F from two bytes, EncodedLength gives 1, which is
            // not 2, so U+FFFD is stored.
            const bool valid = IsCharacter(c) && EncodedLength(c) == static_cast<std::size_t>(next - at);
            wide.push_back(valid ? c : kReplacement);
            at = next;
        } else {
            // A sequence broken at next, or one cut off by the end of the text.
            wide.push_back(kReplacement);
            // A partial sequence at the end becomes a single U+FFFD and stops the loop. Otherwise
            // at least one byte is skipped, so the loop always advances.
            at = result == std::codecvt_base::partial ? end : std::max(next, at + 1);
        }
    }
    return wide;
}

std::string NarrowUtf8(const std::wstring& wide) {
    // Surrogates and values above 0x10FFFF reach EncodeUtf8 as U+FFFD.
    std::wstring valid(wide);
    std::replace_if(
        valid.begin(), valid.end(), [](wchar_t c) { return !IsCharacter(c); }, kReplacement);
    return EncodeUtf8(valid);
}

}  // namespace Serialization
}  // namespace Tessel
