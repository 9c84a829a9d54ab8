/*
 * Reads a file of NAME = value lines into a map and answers lookups from it. Read keeps the path
 * so later errors, such as the one Malformed builds, can name the file. Locate picks that path
 * from an environment variable, or else from the folder of the module holding this code.
 */
#include "platform/key_settings.h"

#include <cstdlib>
#include <fstream>

#include "platform/module_path.h"

namespace platform {
namespace {

// Strips spaces, tabs, CR and LF from both ends, so "  a b \r" becomes "a b"; an all-blank text
// gives an empty string.
std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

KeySettings KeySettings::Read(const std::filesystem::path& file) {
    KeySettings settings;
    settings.file_ = file;
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, yields settings with no values
    // rather than an error.
    if (!std::filesystem::exists(file, ec)) return settings;
    std::ifstream in(file, std::ios::binary);
    if (!in) throw KeySettingsError(file.string() + ": cannot be read");
    std::string line;
    for (unsigned number = 1; std::getline(in, line); ++number) {
        const std::string text = Trim(line);
        if (text.empty() || text[0] == '#' || text[0] == ';') continue;
        const auto equals = text.find('=');
        // The line is split at its first '=', so a value may itself contain '='. A line with no
        // '=' gets an empty name and is rejected below.
        const std::string name = equals == std::string::npos ? std::string() : Trim(text.substr(0, equals));
        if (name.empty())
            throw KeySettingsError(file.string() + ": line " + std::to_string(number) +
                                   " is not a NAME = value line");
        // A name given twice keeps its last value.
        settings.values_[name] = Trim(text.substr(equals + 1));
    }
    // bad() tells a failed read apart from the normal end of file that stops getline.
    if (in.bad()) throw KeySettingsError(file.string() + ": cannot be read");
    return settings;
}

std::filesystem::path KeySettings::Locate(const char* envVar, const std::string& fileName) {
    const char* named = envVar ? std::getenv(envVar) : nullptr;
    if (named && *named) return named;
    return OwnModuleFolder() / fileName;
}

// When the name is absent the reference is to fallback itself, so it stays valid only as long as
// the caller's fallback does.
const std::string& KeySettings::Get(const std::string& name, const std::string& fallback) const {
    const auto it = values_.find(name);
    return it == values_.end() ? fallback : it->second;
}

KeySettingsError KeySettings::Malformed(const std::string& name) const {
    return KeySettingsError(file_.string() + ": the value of " + name + " is malformed");
}

}  // namespace platform
