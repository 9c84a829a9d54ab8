// obxscout's INI file: any text reads, keeps its lines through a save, answers lookups, and gives
// search settings within their limits that a written-back file gives again unchanged.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "inifile.h"
#include "mfpprofile.h"

namespace {

// A name or value that a caller of Set would write: no line breaks, no markup of the format.
bool Plain(const std::string& text, bool name) {
    if (name && text.empty()) return false;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (name ? !letter : (c < 0x20 || c == 0x7F)) return false;
    }
    return name || (text.empty() || (text.front() != ' ' && text.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Section, key and value of a lookup and a change, each after its length byte; then the file.
    std::string_view rest = fuzz::Text(data, size);
    auto next = [&rest] {
        if (rest.empty()) return std::string();
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(rest[0]) % 32, rest.size() - 1);
        const std::string piece(rest.substr(1, length));
        rest.remove_prefix(1 + length);
        return piece;
    };
    const std::string section = next(), key = next(), value = next();
    const std::string text(rest);

    // From the file, as the search reads it.
    static const std::filesystem::path path = fuzz::ScratchFolder() / "obxscout.ini";
    fuzz::WriteFile(path, text);
    scout::IniFile file = scout::IniFile::Load(path);
    fuzz::Expect(file.Text() == scout::IniFile(text).Text(), "the file reads other than its text");

    // A saved file reads back with the same values (a line's last carriage returns are white
    // space to every reader, and a save may drop one).
    const scout::IniFile saved(file.Text());
    fuzz::Expect(saved.Get(section, key) == file.Get(section, key), "a value changed through a save");
    scout::IniFile::ParseInt(value);
    file.GetInt(section, key);

    bool replaced = false;
    const scout::SearchSettings settings = scout::SettingsFrom(file, replaced);
    bool savedReplaced = false;
    const scout::SearchSettings savedSettings = scout::SettingsFrom(saved, savedReplaced);
    fuzz::Expect(savedReplaced == replaced && savedSettings.sendPort == settings.sendPort &&
                     savedSettings.receivePort == settings.receivePort &&
                     savedSettings.sendTimeout == settings.sendTimeout &&
                     savedSettings.receiveTimeout == settings.receiveTimeout,
                 "a saved file gives other search settings");
    fuzz::Expect(settings.sendPort != 0 && settings.receivePort != 0 && settings.sendTimeout >= 1 &&
                     settings.sendTimeout <= 60 && settings.receiveTimeout >= 1 && settings.receiveTimeout <= 60,
                 "search settings outside their limits");
    if (replaced) {
        // What the profile writes back.
        scout::IniFile written = file;
        written.Set(scout::kSettingsSection, "SendPort", std::to_string(settings.sendPort));
        written.Set(scout::kSettingsSection, "ReceivePort", std::to_string(settings.receivePort));
        written.Set(scout::kSettingsSection, "SendTimeout", std::to_string(settings.sendTimeout));
        written.Set(scout::kSettingsSection, "ReceiveTimeout", std::to_string(settings.receiveTimeout));
        bool again = false;
        const scout::SearchSettings reread = scout::SettingsFrom(scout::IniFile(written.Text()), again);
        fuzz::Expect(!again && reread.sendPort == settings.sendPort && reread.receivePort == settings.receivePort &&
                         reread.sendTimeout == settings.sendTimeout &&
                         reread.receiveTimeout == settings.receiveTimeout,
                     "written-back settings read differently");
    }

    if (Plain(section, true) && Plain(key, true) && Plain(value, false)) {
        file.Set(section, key, value);
        fuzz::Expect(file.Get(section, key) == value, "a value set is not the value read");
        fuzz::Expect(scout::IniFile(file.Text()).Get(section, key) == value, "a value set is lost in a save");
    }
    return 0;
}
