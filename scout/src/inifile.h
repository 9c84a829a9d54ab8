#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scout {

// An INI file in place of the platform's profile functions: "[Section]" lines and "Key=Value"
// lines, names compared without ASCII case, UTF-8 written without BOM (leading ones are skipped
// on reading), LF written and CR LF accepted. A change touches only its own line; every other
// line, comments and foreign sections included, is kept.
class IniFile {
public:
    IniFile() = default;
    explicit IniFile(std::string_view text);

    // A missing file reads as an empty one; a file that exists but cannot be read throws
    // FileError.
    static IniFile Load(const std::filesystem::path& path);
    // Replaces the file as a whole: a temporary file beside it, fsync, rename. Throws FileError
    // and leaves the old file as it was.
    void Save(const std::filesystem::path& path) const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // An optional sign and leading digits ("12ab" is 12); no digits, or beyond 32 bits, is 0.
    std::int32_t GetInt(std::string_view section, std::string_view key) const;
    // Updates the key in place, or adds it at the end of its section, or adds the section at the
    // end of the file.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;

    // The integer rule of GetInt on one value.
    static std::int32_t ParseInt(std::string_view value) noexcept;

private:
    struct Position {
        std::size_t sectionLine;  // the "[Section]" line
        std::size_t end;          // one past the section's last line
    };
    std::optional<Position> FindSection(std::string_view section) const;
    std::optional<std::size_t> FindKey(const Position& section, std::string_view key) const;

    std::vector<std::string> lines_;
};

}  // namespace scout
