#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace platform {

// A settings file of key material that cannot be used. The message names the file and the key
// (or the line), never a value.
class KeySettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "NAME = value" lines; blank lines and lines starting with '#' or ';' are skipped; the later of
// two lines for one name wins. A missing file reads as no settings.
class KeySettings {
public:
    static KeySettings Read(const std::filesystem::path& file);

    // The file named by the environment variable `envVar` when it is set and not empty, else
    // `fileName` in the folder of the calling module.
    static std::filesystem::path Locate(const char* envVar, const std::string& fileName);

    const std::filesystem::path& File() const noexcept { return file_; }
    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    // The value of `name`, or `fallback` when the file does not set it.
    const std::string& Get(const std::string& name, const std::string& fallback) const;

    // The error to throw when the value of `name` is malformed.
    KeySettingsError Malformed(const std::string& name) const;

private:
    std::filesystem::path file_;
    std::map<std::string, std::string> values_;
};

}  // namespace platform
