/*
 * Loads and checks the scrambler's key material. Load reads four settings, uses the build defaults
 * for any that are absent and throws when a value breaks its format. Current runs Load once per
 * process on the located file and keeps either the keys or the error message, so that every later
 * call returns the keys or throws the same message.
 */
#include "KeyMaterial.h"

#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "platform/key_settings.h"

namespace zebcodec {
namespace {

bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool IsLower(char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Accepts ASCII letters only: one capital followed by six lower-case letters.
bool ValidPrefix(const std::string& text) {
    if (text.size() != 7 || !IsUpper(text[0])) return false;
    for (std::size_t i = 1; i < text.size(); ++i)
        if (!IsLower(text[i])) return false;
    return true;
}

bool ValidSuffix(const std::string& text) {
    if (text.size() != 4) return false;
    for (char c : text)
        if (!IsDigit(c)) return false;
    return true;
}

// 0-255, decimal or 0x hexadecimal.
std::optional<std::uint8_t> ReadByte(const std::string& text) {
    // "0x" needs at least one digit after it. A bare "0x" is parsed as decimal and rejected.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(first, last, value, hex ? 16 : 10);
    // An empty value, a sign, trailing text or anything above 255 is rejected. For example, "0x1F"
    // gives 31, while "256" and "12a" fail.
    if (first == last || ec != std::errc() || end != last || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace

KeyMaterial KeyMaterial::Load(const std::filesystem::path& file) {
    const platform::KeySettings settings = platform::KeySettings::Read(file);
    KeyMaterial keys;
    keys.prefix = settings.Get("KEY_PREFIX", OBXCODEC_DEFAULT_KEY_PREFIX);
    if (!ValidPrefix(keys.prefix)) throw settings.Malformed("KEY_PREFIX");
    keys.suffix = settings.Get("KEY_SUFFIX", OBXCODEC_DEFAULT_KEY_SUFFIX);
    if (!ValidSuffix(keys.suffix)) throw settings.Malformed("KEY_SUFFIX");
    const auto dateMix = ReadByte(settings.Get("DATE_MIX", OBXCODEC_DEFAULT_DATE_MIX));
    if (!dateMix) throw settings.Malformed("DATE_MIX");
    const auto stringMix = ReadByte(settings.Get("STRING_MIX", OBXCODEC_DEFAULT_STRING_MIX));
    if (!stringMix) throw settings.Malformed("STRING_MIX");
    // Fields are set only after every check has passed, so a malformed file never yields partial
    // keys.
    keys.dateMix = *dateMix;
    keys.stringMix = *stringMix;
    return keys;
}

const KeyMaterial& KeyMaterial::Current() {
    struct Loaded {
        std::optional<KeyMaterial> keys;
        std::string error;
    };
    // Loads once. A failure is cached along with its message, so the file is not read again and
    // the message is printed only once.
    static const Loaded loaded = [] {
        Loaded result;
        try {
            result.keys = Load(platform::KeySettings::Locate("OBXCODEC_CONF", "obxcodec.conf"));
        } catch (const std::exception& e) {
            result.error = e.what();
            std::fprintf(stderr, "obxcodec: %s\n", result.error.c_str());
        }
        return result;
    }();
    // Every call after a failed load throws a new runtime_error with the saved message.
    if (!loaded.keys) throw std::runtime_error(loaded.error);
    return *loaded.keys;
}

}  // namespace zebcodec
