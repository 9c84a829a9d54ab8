#pragma once

// Texts by string id: the language catalog (a "<program>.lrc" file beside the program) first, the
// program's built-in Japanese string table second. The catalog is one process-wide value, loaded
// at start-up and released at exit on the GUI thread; lookups may come from any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tessel {

// The catalog. Stateless: every instance reaches the one process-wide catalog.
class CLrcReader {
public:
    virtual ~CLrcReader() = default;

    // Replaces the catalog with the file's. False, with no catalog at all, when the file is
    // missing, unreadable or malformed, or when no installed font covers its character set.
    bool Load(const std::filesystem::path& file) const;
    void Release() const noexcept;
    bool IsLoaded() const noexcept;

    // The composed text of the first record with `id`; none without a catalog, without a string
    // section, or when no record has it (which marks the catalog as incomplete).
    std::optional<std::u16string> Find(std::uint32_t id) const;

    // The catalog's version as "a.b.c.d", followed by " !" once a lookup found an id missing;
    // "-" without a catalog.
    std::u16string GetLanguageText() const;
};

// The catalog's place: the program file's folder and base name with ".lrc"; empty when the
// program file cannot be found.
std::filesystem::path LanguageCatalogPath();

// Whether an installed font covers a Windows font character set. The default asks Qt's font
// database, and passes while the process has no QGuiApplication. Returns the previous checker;
// an empty function restores the default.
using CharsetChecker = std::function<bool(std::uint32_t charset)>;
CharsetChecker SetCharsetChecker(CharsetChecker checker);
bool InstalledFontCovers(std::uint32_t charset);

// The built-in table only. Throws Tessel::SystemError (1814) when it lacks `id`.
std::u16string LoadStringFromApp(std::uint32_t id);

namespace UI {

// The catalog's text, else the built-in table's, else "". A failure inside the catalog falls
// back to the table.
std::u16string LoadText(std::uint32_t id);

// The built-in string `id` as comma-separated decimal integers; empty pieces are skipped. Throws
// Tessel::SystemError for a missing id and boost::bad_lexical_cast for a piece that is not a
// number.
std::vector<int> LoadNumberList(std::uint32_t id);
// The conversion of LoadNumberList.
std::vector<int> ParseNumberList(const std::string& text);

}  // namespace UI

}  // namespace Tessel
