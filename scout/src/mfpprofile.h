#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scoutagent.h"

namespace platform {
class LockFile;
}

namespace scout {

class IniFile;

// The device record of the search: the agent library's record, one type for both.
using CMfpAddr = tagSCLMFPADDRW;

enum class MfpText { IPv4, IPv6, MachineName, NetBIOSName, RomVersion };

// All zero, then the HTTP port 80 and the HTTPS port 443.
void ResetMfpAddr(CMfpAddr& record) noexcept;
// A received text (ANSI code page) as UTF-16, without control characters, cut to the field's
// limit: 15, 39, 40, 15 and 16 units, each followed by NUL.
void SetMfpText(CMfpAddr& record, MfpText which, std::string_view text);
std::u16string_view GetMfpText(const CMfpAddr& record, MfpText which) noexcept;

// The index of the first record whose IPv4 text equals `ipv4` without case; -1 for an empty text
// or no match.
int FindMfpAddr(const std::vector<CMfpAddr>& list, std::u16string_view ipv4) noexcept;
// Orders by IPv4 text: shorter texts first, equal lengths by UTF-16 units; equal texts keep their
// order.
void SortMfpAddrs(std::vector<CMfpAddr>& list);

// The four search settings.
struct SearchSettings {
    std::uint16_t sendPort = 61000;
    std::uint16_t receivePort = 61000;
    std::int32_t sendTimeout = 4;     // seconds
    std::int32_t receiveTimeout = 4;  // seconds
};

inline constexpr char kSettingsSection[] = "Application";

// The settings of the "Application" section with the defaults and limits applied; `replaced`
// tells whether any value had to be replaced.
SearchSettings SettingsFrom(const IniFile& file, bool& replaced);

// The name of the INI file's named mutex: the path without ":", "\", ".", "/" and blanks.
std::string MutexName(std::string_view path);
// The file that stands for that mutex in the private folder: the name and ".mutex", the name cut
// and completed by a hash of the path when the file system would not take it whole.
std::string MutexFileName(std::string_view path);
// The path as the search compares and locks it: absolute, links resolved where they exist.
std::filesystem::path AbsoluteIniPath(const std::filesystem::path& path);

// The search's INI file: its settings and its results, each access under the file's named mutex.
class CMfpProfile {
public:
    CMfpProfile();
    CMfpProfile(const CMfpProfile&) = delete;
    CMfpProfile& operator=(const CMfpProfile&) = delete;
    ~CMfpProfile();

    // Fails for a null or empty path and for a profile that is open already (InvalidArgument).
    void Open(const char* path);
    // The four settings; when any had to be replaced, all four are written back.
    SearchSettings ReadSettings();
    void WriteSettings(const SearchSettings& settings);
    // One "AddressN" section per record in list order, then the end mark.
    void WriteResults(const std::vector<CMfpAddr>& list);

    const std::filesystem::path& Path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<platform::LockFile> mutex_;
};

}  // namespace scout
