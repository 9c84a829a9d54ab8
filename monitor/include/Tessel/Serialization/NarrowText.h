#pragma once

// Narrow (UTF-8) texts in the entry database's wide-character XML archives.
//
// Boost 1.74 widens a std::string for a wide XML archive through a 32-byte sliding buffer that
// breaks an escape sequence crossing its edge ("&gt&gt;"), so the file no longer loads. These
// helpers write the text as the std::wstring it stands for instead: the element is the same (both
// are primitive strings, written as escaped text), only the conversion is ours. Invalid UTF-8 and
// invalid code points become U+FFFD.

#include <iterator>
#include <string>

#include <boost/locale/utf.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

namespace Tessel {
namespace Serialization {

inline std::wstring WidenUtf8(const std::string& text) {
    namespace utf = boost::locale::utf;
    std::wstring wide;
    wide.reserve(text.size());
    for (auto p = text.begin(); p != text.end();) {
        const utf::code_point c = utf::utf_traits<char>::decode(p, text.end());
        wide.push_back(c == utf::illegal || c == utf::incomplete ? L'\xFFFD' : static_cast<wchar_t>(c));
    }
    return wide;
}

inline std::string NarrowUtf8(const std::wstring& wide) {
    namespace utf = boost::locale::utf;
    std::string text;
    text.reserve(wide.size());
    auto out = std::back_inserter(text);
    for (const wchar_t w : wide) {
        const auto c = static_cast<utf::code_point>(w);
        utf::utf_traits<char>::encode(utf::is_valid_codepoint(c) ? c : 0xFFFDu, out);
    }
    return text;
}

// archive << make_nvp(name, text) for a narrow text.
template <class Archive>
void SaveNarrow(Archive& archive, const char* name, const std::string& text) {
    const std::wstring wide = WidenUtf8(text);
    archive << boost::serialization::make_nvp(name, wide);
}

// archive >> make_nvp(name, text) for a narrow text.
template <class Archive>
void LoadNarrow(Archive& archive, const char* name, std::string& text) {
    std::wstring wide;
    archive >> boost::serialization::make_nvp(name, wide);
    text = NarrowUtf8(wide);
}

// archive & make_nvp(name, text), saving or loading.
template <class Archive>
void SerializeNarrow(Archive& archive, const char* name, std::string& text) {
    if constexpr (Archive::is_saving::value) {
        SaveNarrow(archive, name, text);
    } else {
        LoadNarrow(archive, name, text);
    }
}

}  // namespace Serialization
}  // namespace Tessel
