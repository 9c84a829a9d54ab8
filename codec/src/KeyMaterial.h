#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zebcodec {

// The scrambler's key material. It must equal the machines' own values, which unscramble what the
// system sends; so it is a setting, never a constant of the code.
struct KeyMaterial {
    std::string prefix;          // 7 letters: a capital, then six lower-case
    std::string suffix;          // 4 digits; string variant only
    std::uint8_t dateMix = 0;    // date variant
    std::uint8_t stringMix = 0;  // string variant

    // Reads KEY_PREFIX, KEY_SUFFIX, DATE_MIX and STRING_MIX from `file`; a missing file or key
    // takes the build default. Throws platform::KeySettingsError, naming the file and the key but
    // never the value, when a value is malformed.
    static KeyMaterial Load(const std::filesystem::path& file);

    // The process's key material: OBXCODEC_CONF, else obxcodec.conf beside the library, read once.
    // Throws on every call when that file is unusable; the reason goes to standard error once.
    static const KeyMaterial& Current();
};

}  // namespace zebcodec
