#pragma once

// The version information of a program file. ELF files carry no version resource: the build
// stamps the program's FileVersion and LegalCopyright into it, and a provider, which tests
// replace, hands them out as the string values of the block that a version resource would hold.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Tessel {

class FileVersionInfo {
public:
    // Sub-block path ("\StringFileInfo\041104b0\FileVersion") to value.
    using Block = std::map<std::u16string, std::u16string>;
    // The block of a file, or none when the file has no version information.
    using Provider = std::function<std::optional<Block>(const std::filesystem::path& file)>;

    // A copy of the block from which string values are read.
    class StringFileInfo {
    public:
        explicit StringFileInfo(Block block) : block_(std::move(block)) {}
        // Throws Tessel::SystemError (1814) when the block has no such value.
        std::u16string GetValue(const std::u16string& subBlock) const;

    private:
        Block block_;
    };

    // Throws Tessel::SystemError (1814) when the file has no version information.
    explicit FileVersionInfo(const std::filesystem::path& file);

    // The values of language 1041 and code page 1200; both throw as GetValue does.
    std::u16string GetFileVersion() const;
    std::u16string GetLegalCopyright() const;

    // The default provider answers for the file that holds the build stamp (the program) and
    // for no other. Returns the previous provider; an empty function restores the default.
    static Provider SetProvider(Provider provider);

    // The build stamp: the project version padded to four numbers, and the copyright setting.
    static std::u16string StampedFileVersion();
    static std::u16string StampedLegalCopyright();

private:
    Block block_;
};

}  // namespace Tessel
