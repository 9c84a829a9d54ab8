/*
 * Covers the search's device records, settings and INI access. Field gives each text's array and
 * its limit, and lookup, sorting and INI output build on it. SettingsFrom applies defaults, and a
 * lock file whose name comes from the absolute INI path guards every access. CMfpProfile::Open
 * must come first, since the other members dereference mutex_.
 */
#include "mfpprofile.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "inifile.h"
#include "platform/lock_file.h"
#include "scouterrors.h"
#include "scoutlog.h"
#include "text.h"

namespace scout {
namespace {

// capacity is the array size, and units is the largest number of text units kept before the NUL.
struct FieldRef {
    char16_t* data;
    std::size_t capacity;
    std::size_t units;
};

// RomVersion is returned after the switch, so every path returns a field.
FieldRef Field(CMfpAddr& record, MfpText which) noexcept {
    switch (which) {
        case MfpText::IPv4: return {record.IPv4Address, std::size(record.IPv4Address), 15};
        case MfpText::IPv6: return {record.IPv6Address, std::size(record.IPv6Address), 39};
        case MfpText::MachineName: return {record.MachineName, std::size(record.MachineName), 40};
        case MfpText::NetBIOSName: return {record.NetBIOSName, std::size(record.NetBIOSName), 15};
        case MfpText::RomVersion: break;
    }
    return {record.RomVersion, std::size(record.RomVersion), 16};
}

// Folds ASCII letters only; other units compare exactly.
char16_t FoldAscii(char16_t unit) noexcept {
    return (unit >= u'A' && unit <= u'Z') ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return FoldAscii(x) == FoldAscii(y);
           });
}

// Only the low 16 bits are kept, so -1 gives 65535. A missing key, an unparsable value or 65536
// gives 0, which becomes 61000 and marks the setting replaced.
std::uint16_t PortSetting(std::int32_t value, bool& replaced) {
    const auto port = static_cast<std::uint16_t>(value);
    if (port != 0) return port;
    replaced = true;
    return 61000;
}

// Anything outside 1 to 60, a missing key's 0 included, becomes 4.
std::int32_t TimeSetting(std::int32_t value, bool& replaced) {
    if (value >= 1 && value <= 60) return value;
    replaced = true;
    return 4;
}

// Always 16 lowercase digits with leading zeros, so 255 gives "00000000000000ff".
std::string Hex64(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return text;
}

// FNV-1a: the same path gives the same name in every process and every build.
std::uint64_t PathHash(std::string_view path) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : path) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Converts a field to UTF-8 for the INI file.
std::string Text(const CMfpAddr& record, MfpText which) {
    return ToUtf8(CleanText(GetMfpText(record, which), 40));
}

}  // namespace

// Zeroing every byte leaves every text field empty.
void ResetMfpAddr(CMfpAddr& record) noexcept {
    std::memset(&record, 0, sizeof record);
    record.HTTPPort = 80;
    record.HTTPSPort = 443;
}

void SetMfpText(CMfpAddr& record, MfpText which, std::string_view text) {
    const FieldRef field = Field(record, which);
    SetField(field.data, field.capacity, field.units, FromAnsi(text));
}

std::u16string_view GetMfpText(const CMfpAddr& record, MfpText which) noexcept {
    const FieldRef field = Field(const_cast<CMfpAddr&>(record), which);
    return FieldText(field.data, field.capacity);
}

// A linear scan, so the first match wins among duplicates.
int FindMfpAddr(const std::vector<CMfpAddr>& list, std::u16string_view ipv4) noexcept {
    if (ipv4.empty()) return -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (EqualNoCase(GetMfpText(list[i], MfpText::IPv4), ipv4)) return static_cast<int>(i);
    return -1;
}

void SortMfpAddrs(std::vector<CMfpAddr>& list) {
    std::stable_sort(list.begin(), list.end(), [](const CMfpAddr& a, const CMfpAddr& b) {
        const std::u16string_view x = GetMfpText(a, MfpText::IPv4), y = GetMfpText(b, MfpText::IPv4);
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
}

SearchSettings SettingsFrom(const IniFile& file, bool& replaced) {
    // The helpers only ever set the flag, so one bad value of the four is enough to report true.
    replaced = false;
    SearchSettings settings;
    settings.sendPort = PortSetting(file.GetInt(kSettingsSection, "SendPort"), replaced);
    settings.receivePort = PortSetting(file.GetInt(kSettingsSection, "ReceivePort"), replaced);
    settings.sendTimeout = TimeSetting(file.GetInt(kSettingsSection, "SendTimeout"), replaced);
    settings.receiveTimeout = TimeSetting(file.GetInt(kSettingsSection, "ReceiveTimeout"), replaced);
    return settings;
}

std::string MutexName(std::string_view path) {
    std::string name;
    for (char c : path)
        if (c != ':' && c != '\\' && c != '.' && c != ' ' && c != '/') name.push_back(c);
    return name;
}

// 255 is the file-name limit checked here. A cut name has 200 characters, "-", 16 hex digits and
// ".mutex", 223 in all. The hash covers the whole path, so two paths that share their first 200
// characters still get different names.
std::string MutexFileName(std::string_view path) {
    constexpr std::size_t kNameMax = 255;
    constexpr std::string_view kSuffix = ".mutex";
    std::string name = MutexName(path);
    if (name.size() + kSuffix.size() > kNameMax) name = name.substr(0, 200) + "-" + Hex64(PathHash(path));
    return name + std::string(kSuffix);
}

// When absolute fails, the given path is normalized. When weakly_canonical fails, the absolute
// path is normalized.
std::filesystem::path AbsoluteIniPath(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path.lexically_normal();
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

CMfpProfile::CMfpProfile() = default;
CMfpProfile::~CMfpProfile() = default;

void CMfpProfile::Open(const char* path) {
    // A set mutex_ marks the profile as already open.
    if (!path || !*path || mutex_) {
        Log().ProcessError(site::kProfileOpen);
        throw InvalidArgument(mutex_ ? "The INI file is open already" : "No INI file given");
    }
    std::filesystem::path absolute = AbsoluteIniPath(path);
    // The lock's name comes from the absolute path, so processes that spell the same INI file
    // differently still share one lock.
    mutex_ = std::make_unique<platform::LockFile>(platform::RuntimeFolder() / MutexFileName(absolute.string()));
    path_ = std::move(absolute);
}

SearchSettings CMfpProfile::ReadSettings() {
    bool replaced = false;
    SearchSettings settings;
    {
        platform::LockGuard lock(*mutex_);
        // The guard ends with this block, before WriteSettings takes the lock for itself.
        settings = SettingsFrom(IniFile::Load(path_), replaced);
    }
    if (replaced) WriteSettings(settings);
    return settings;
}

void CMfpProfile::WriteSettings(const SearchSettings& settings) {
    platform::LockGuard lock(*mutex_);
    // Load, change and save all happen under one lock, so other keys and other writers' changes
    // are kept.
    IniFile file = IniFile::Load(path_);
    file.Set(kSettingsSection, "SendPort", std::to_string(settings.sendPort));
    file.Set(kSettingsSection, "ReceivePort", std::to_string(settings.receivePort));
    file.Set(kSettingsSection, "SendTimeout", std::to_string(settings.sendTimeout));
    file.Set(kSettingsSection, "ReceiveTimeout", std::to_string(settings.receiveTimeout));
    file.Save(path_);
}

void CMfpProfile::WriteResults(const std::vector<CMfpAddr>& list) {
    platform::LockGuard lock(*mutex_);
    IniFile file = IniFile::Load(path_);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const CMfpAddr& record = list[i];
        const std::string section = "Address" + std::to_string(i);
        file.Set(section, "Status", "1");
        file.Set(section, "IPv4", Text(record, MfpText::IPv4));
        file.Set(section, "IPv6", Text(record, MfpText::IPv6));
        file.Set(section, "MachineName", Text(record, MfpText::MachineName));
        file.Set(section, "NetBIOSName", Text(record, MfpText::NetBIOSName));
        file.Set(section, "RomVersion", Text(record, MfpText::RomVersion));
        file.Set(section, "HTTP", std::to_string(record.HTTPPort));
        file.Set(section, "HTTPS", std::to_string(record.HTTPSPort));
    }
    // Status 0 in "AddressN" marks the end of the list. Sections beyond it, left from an earlier,
    // longer list, stay as they were.
    file.Set("Address" + std::to_string(list.size()), "Status", "0");
    file.Save(path_);
}

}  // namespace scout
