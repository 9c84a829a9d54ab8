#pragma once

// Narrow (UTF-8) texts in the entry database's wide-character XML archives.
//
// Boost 1.74 widens a std::string for a wide XML archive through a 32-byte sliding buffer that
// breaks an escape sequence crossing its edge ("&gt&gt;"), so the file no longer loads. These
// helpers write the text as the std::wstring it stands for instead: the element is the same (both
// are primitive strings, written as escaped text), only the conversion is ours (Utf8.h): what is
// not a valid character becomes U+FFFD.

#include <string>

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include "Tessel/Serialization/Utf8.h"

namespace Tessel {
namespace Serialization {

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
