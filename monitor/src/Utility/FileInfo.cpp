/*
 * Answers file-version strings for a file from a block of named values. A provider set through
 * SetProvider supplies the block; without one, only the running program's own module answers, with
 * the stamped build values. Keys are StringFileInfo sub-block paths, and a file with no block or a
 * missing value throws kResourceNameNotFound.
 */
#include "Tessel/Utility/FileInfo.h"

#include <cstdio>
#include <mutex>

#include "Tessel/Exceptions.h"
#include "Tessel2BuildStamp.h"
#include "platform/error_codes.h"
#include "platform/module_path.h"

namespace Tessel {
namespace {

constexpr unsigned kLanguage = 0x0411;  // Japanese
constexpr unsigned kCodePage = 0x04b0;  // UTF-16

std::u16string SubBlock(const char* name) {
    char path[64];
    // Builds \StringFileInfo\, then the language and code page as four hex digits each, then the
    // name.
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", kLanguage, kCodePage, name);
    const std::string narrow(path);
    return std::u16string(narrow.begin(), narrow.end());
}

std::optional<FileVersionInfo::Block> StampedBlock(const std::filesystem::path& file) {
    // Found once, from this function's own address.
    static const std::filesystem::path program =
        platform::ModuleFileOf(reinterpret_cast<const void*>(&StampedBlock));
    std::error_code ec;
    // Any other file, an unknown module path or a failing comparison gives no block.
    if (program.empty() || !std::filesystem::equivalent(file, program, ec) || ec) return std::nullopt;
    return FileVersionInfo::Block{{SubBlock("FileVersion"), FileVersionInfo::StampedFileVersion()},
                                  {SubBlock("LegalCopyright"), FileVersionInfo::StampedLegalCopyright()}};
}

std::mutex providerLock;
FileVersionInfo::Provider provider;

}  // namespace

std::u16string FileVersionInfo::StringFileInfo::GetValue(const std::u16string& subBlock) const {
    const auto found = block_.find(subBlock);
    if (found == block_.end()) BOOST_THROW_EXCEPTION(SystemError(platform::error::kResourceNameNotFound));
    return found->second;
}

FileVersionInfo::FileVersionInfo(const std::filesystem::path& file) {
    Provider current;
    {
        std::lock_guard guard(providerLock);
        current = provider;
    }
    // The provider is copied under the lock and called outside it.
    std::optional<Block> block = current ? current(file) : StampedBlock(file);
    if (!block) BOOST_THROW_EXCEPTION(SystemError(platform::error::kResourceNameNotFound));
    block_ = std::move(*block);
}

std::u16string FileVersionInfo::GetFileVersion() const {
    return StringFileInfo(block_).GetValue(SubBlock("FileVersion"));
}

std::u16string FileVersionInfo::GetLegalCopyright() const {
    return StringFileInfo(block_).GetValue(SubBlock("LegalCopyright"));
}

FileVersionInfo::Provider FileVersionInfo::SetProvider(Provider replacement) {
    std::lock_guard guard(providerLock);
    std::swap(provider, replacement);
    // Returns the previous provider so a caller can put it back.
    return replacement;
}

std::u16string FileVersionInfo::StampedFileVersion() {
    return TESSEL2_STAMP_FILE_VERSION;
}

std::u16string FileVersionInfo::StampedLegalCopyright() {
    return TESSEL2_STAMP_LEGAL_COPYRIGHT;
}

}  // namespace Tessel
