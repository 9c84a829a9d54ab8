/*
 * Loads a language catalog file of UI strings, checks its whole layout once, and serves texts by
 * id with their mnemonic and suffixes composed, falling back to a built-in string table. The
 * loaded catalog is a shared const object swapped under a lock: each lookup copies the pointer, so
 * a concurrent Load or Release never frees bytes in use. Because Read validates every section and
 * record, Find and Compose read offsets without bounds checks. The charset check, through a set
 * checker or the installed fonts, decides whether a catalog's string section is usable here.
 */
#include "Tessel/Utility/LoadString.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <memory>
#include <mutex>

#include <boost/lexical_cast.hpp>

#include <QChar>
#include <QFontDatabase>
#include <QGuiApplication>

#include "StringTable.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Utility/AnsiText.h"
#include "platform/error_codes.h"
#include "platform/module_path.h"

namespace Tessel {
namespace {

// The file's layout: a 152-byte header, then sections of a 16-byte header (the string section's
// is longer) and their data. Integers are little-endian and may sit at any offset.
constexpr std::uint64_t kHeaderSize = 152;
constexpr std::uint64_t kSectionHeaderMin = 16;
constexpr std::uint64_t kStringFieldsEnd = 28;  // charset, format and record count end here
constexpr std::uint64_t kRecordHeaderSize = 12;
constexpr std::uint32_t kStringSectionBit = 1;
constexpr std::uint16_t kMenuKind = 5;

// Bits of a record's flags field, read by Compose.
enum RecordFlags : std::uint16_t {
    kHasMnemonic = 1,
    kAppendColon = 2,
    kAppendEllipsis = 4,
    kAppendBlank = 8,
    kAppendMnemonicOnly = 16,
};

enum CatalogFlags : std::uint32_t { kMissingIdentifier = 1 };

using Bytes = std::vector<unsigned char>;

std::uint16_t U16(const Bytes& bytes, std::uint64_t at) {
    // Little-endian, byte by byte, so any offset works: bytes 0x34, 0x12 give 0x1234. The caller
    // makes sure the bytes exist.
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t U32(const Bytes& bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

struct StringSection {
    std::uint64_t data;  // offset of the first record
    std::uint64_t size;
    std::uint32_t count;
};

struct Catalog {
    Bytes content;  // the whole file
    std::optional<StringSection> strings;
    // Bit 0: a lookup found an id missing. Lookups on any thread set it.
    mutable std::atomic<std::uint32_t> flags{0};
};

std::mutex catalogLock;
// Null while no catalog is loaded.
std::shared_ptr<const Catalog> current;

std::mutex checkerLock;
CharsetChecker checker;

std::shared_ptr<const Catalog> Current() {
    std::lock_guard guard(catalogLock);
    return current;
}

bool CharsetCovered(std::uint32_t charset) {
    // A set checker replaces the font check; it is copied under the lock and called outside it.
    CharsetChecker check;
    {
        std::lock_guard guard(checkerLock);
        check = checker;
    }
    return check ? check(charset) : InstalledFontCovers(charset);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool ReadFully(int fd, unsigned char* into, std::uint64_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, into, size);
        // Interrupted reads retry; end of file or an error before size bytes gives false.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        size -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool HasTerminator(const Bytes& bytes, std::uint64_t at, std::uint64_t size) {
    // Only whole two-byte units inside size count; an odd last byte is ignored.
    for (std::uint64_t i = 0; i + 1 < size; i += 2)
        if (U16(bytes, at + i) == 0) return true;
    return false;
}

// Every check reads a field only after making sure that its bytes lie inside what is left of the
// body; sums are 64-bit. Returns the string section of a valid body, none otherwise.
std::optional<StringSection> WalkSections(const Bytes& bytes, std::uint32_t mask) {
    // Each section's bit must be a single bit, and the set bits of mask are the sections expected:
    // mask 0b11 with sections 1, 1, 2 clears left at the third but drives expected to -1, and
    // fails. The sections must also end exactly at the body's end.
    std::uint64_t offset = kHeaderSize;
    std::uint64_t remaining = bytes.size() - kHeaderSize;
    std::uint32_t left = mask;
    int expected = std::popcount(mask);
    std::optional<StringSection> strings;
    while (left != 0) {
        if (remaining < kSectionHeaderMin) return std::nullopt;
        const std::uint32_t bit = U32(bytes, offset);
        const std::uint64_t headerSize = U32(bytes, offset + 4);
        const std::uint64_t dataSize = U32(bytes, offset + 8);
        if (headerSize < kSectionHeaderMin || dataSize == 0) return std::nullopt;
        if (headerSize + dataSize > remaining) return std::nullopt;
        if (std::popcount(bit) != 1) return std::nullopt;
        if (bit == kStringSectionBit) {
            if (remaining < kStringFieldsEnd) return std::nullopt;
            // The string section's charset must have a font here, its format field must be 1 and
            // its record count nonzero.
            if (!CharsetCovered(U32(bytes, offset + 16))) return std::nullopt;
            if (U32(bytes, offset + 20) != 1) return std::nullopt;
            const std::uint32_t count = U32(bytes, offset + 24);
            if (count == 0) return std::nullopt;
            if (!strings) strings = StringSection{offset + headerSize, dataSize, count};
        }
        left &= ~bit;
        --expected;
        remaining -= headerSize + dataSize;
        offset += headerSize + dataSize;
    }
    if (expected != 0 || remaining != 0) return std::nullopt;
    // A body without a string section yields none, and Read then fails.
    return strings;
}

// The records fill the string section's data exactly, and each text ends inside its field.
bool WalkRecords(const Bytes& bytes, const StringSection& section) {
    std::uint64_t at = section.data;
    std::uint64_t remaining = section.size;
    for (std::uint32_t i = 0; i < section.count; ++i) {
        if (remaining < kRecordHeaderSize) return false;
        // Each record has its id at 0, kind at 4, flags at 6, then the mnemonic field size m and
        // the text field size t; m must hold one unit and t whole units, so m=2 and t=8 make a
        // 22-byte record.
        const std::uint64_t m = U16(bytes, at + 8);
        const std::uint64_t t = U16(bytes, at + 10);
        if (t == 0 || t % 2 != 0 || m < 2) return false;
        const std::uint64_t size = kRecordHeaderSize + m + t;
        if (size > remaining) return false;
        if (!HasTerminator(bytes, at + kRecordHeaderSize + m, t)) return false;
        remaining -= size;
        at += size;
    }
    return remaining == 0;
}

std::shared_ptr<Catalog> Read(const std::filesystem::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    // Every failure returns null; the descriptor closes on each path.
    if (fd.get() < 0) return nullptr;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    if (fileSize < kHeaderSize) return nullptr;

    auto catalog = std::make_shared<Catalog>();
    Bytes& bytes = catalog->content;
    bytes.resize(kHeaderSize);
    if (!ReadFully(fd.get(), bytes.data(), kHeaderSize)) return nullptr;
    if (bytes[0] != 'K' || bytes[1] != 'X' || bytes[2] != 'L' || bytes[3] != 'R') return nullptr;
    if (U32(bytes, 136) != kHeaderSize) return nullptr;
    const std::uint64_t bodySize = U32(bytes, 140);
    // The header's body size must account for the rest of the file exactly: a 200-byte file needs
    // 48.
    if (bodySize + kHeaderSize != fileSize) return nullptr;
    if (bodySize == 0) return catalog;  // no string section: every text comes from the table
    const std::uint32_t mask = U32(bytes, 144);
    // A body with no sections listed is invalid.
    if (mask == 0) return nullptr;

    // Only now is the whole file read, after the header has vouched for its size.
    bytes.resize(fileSize);
    if (!ReadFully(fd.get(), bytes.data() + kHeaderSize, bodySize)) return nullptr;
    catalog->strings = WalkSections(bytes, mask);
    if (!catalog->strings || !WalkRecords(bytes, *catalog->strings)) return nullptr;
    return catalog;
}

char16_t Upper(char16_t c) {
    const char32_t mapped = QChar::toUpper(static_cast<char32_t>(c));
    // A mapping outside the BMP cannot fit one unit, so the letter stays as it is.
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

char16_t Lower(char16_t c) {
    const char32_t mapped = QChar::toLower(static_cast<char32_t>(c));
    return mapped <= 0xFFFF ? static_cast<char16_t>(mapped) : c;
}

// The record's text with its mnemonic marked or appended, and its suffixes. Reads nothing beyond
// the record, which the load has checked.
std::u16string Compose(const Bytes& bytes, std::uint64_t at) {
    const std::uint16_t kind = U16(bytes, at + 4);
    const std::uint16_t flags = U16(bytes, at + 6);
    const std::uint64_t m = U16(bytes, at + 8);
    const std::uint64_t t = U16(bytes, at + 10);
    const char16_t mnemonic = U16(bytes, at + kRecordHeaderSize);

    std::u16string text;
    // The text ends at its first zero unit, which the load has checked lies inside t.
    for (std::uint64_t i = 0; i + 1 < t; i += 2) {
        const char16_t unit = U16(bytes, at + kRecordHeaderSize + m + i);
        if (unit == 0) break;
        text.push_back(unit);
    }

    // 0: no such letter (a mnemonic of 0 is none).
    char16_t upper = 0, lower = 0;
    bool marking = false;
    // kAppendMnemonicOnly skips marking, so the letter can only be appended, in upper case.
    if ((flags & kHasMnemonic) && mnemonic != 0) {
        upper = Upper(mnemonic);
        if (!(flags & kAppendMnemonicOnly)) {
            lower = Lower(mnemonic);
            marking = true;
        }
    }

    // In a menu text only the part before the tab is scanned and marked; the tail is added after
    // the suffixes.
    const std::size_t scanEnd = kind == kMenuKind ? std::min(text.find(u'\t'), text.size()) : text.size();
    for (std::size_t i = 0; i < scanEnd && upper; ++i) {
        // A text with its own & keeps it and gets no mnemonic at all.
        if (text[i] == u'&') {
            upper = lower = 0;
            marking = false;
        } else if (text[i] == upper) {
            // Once the upper-case letter occurs, only it will be marked, not an earlier lower-case
            // one.
            lower = 0;
        }
    }

    std::u16string result;
    // Nine more units: (&X) is 4, the blank 1, the ellipsis 3, the colon 1.
    result.reserve(text.size() + 9);
    for (std::size_t i = 0; i < scanEnd; ++i) {
        if (marking && (text[i] == upper || (lower && text[i] == lower))) {
            result.push_back(u'&');
            upper = lower = 0;
            marking = false;
        }
        result.push_back(text[i]);
    }
    // No letter was marked: "Open" with mnemonic 'x' becomes "Open(&X)", while "File" with 'f'
    // became "&File".
    if (upper) {
        result += u"(&";
        result.push_back(upper);
        result += u")";
    }
    if (flags & kAppendBlank) result += u" ";
    // Suffix order is blank, ellipsis, colon: "Save\tCtrl+S" in a menu, with mnemonic 's' and an
    // ellipsis, gives "&Save...\tCtrl+S".
    if (flags & kAppendEllipsis) result += u"...";
    if (flags & kAppendColon) result += u":";
    result.append(text, scanEnd, std::u16string::npos);
    return result;
}

}  // namespace

bool CLrcReader::Load(const std::filesystem::path& file) const {
    // Released first, so a failed load leaves no catalog loaded.
    Release();
    std::shared_ptr<const Catalog> loaded;
    try {
        loaded = Read(file);
    } catch (...) {
        return false;  // out of memory for a large file: no catalog, as for any other failure
    }
    if (!loaded) return false;
    std::lock_guard guard(catalogLock);
    current = std::move(loaded);
    return true;
}

void CLrcReader::Release() const noexcept {
    std::shared_ptr<const Catalog> released;
    std::lock_guard guard(catalogLock);
    // The old catalog leaves in released and is freed after the lock is dropped.
    released.swap(current);
}

bool CLrcReader::IsLoaded() const noexcept {
    std::lock_guard guard(catalogLock);
    return current != nullptr;
}

std::optional<std::u16string> CLrcReader::Find(std::uint32_t id) const {
    const std::shared_ptr<const Catalog> catalog = Current();
    if (!catalog || !catalog->strings) return std::nullopt;
    const Bytes& bytes = catalog->content;
    std::uint64_t at = catalog->strings->data;
    // Linear scan; the first record with the id wins, and its sizes were checked at load.
    for (std::uint32_t i = 0; i < catalog->strings->count; ++i) {
        if (U32(bytes, at) == id) return Compose(bytes, at);
        at += kRecordHeaderSize + U16(bytes, at + 8) + U16(bytes, at + 10);
    }
    // A miss in a loaded string section marks the catalog; with no catalog nothing is marked.
    catalog->flags.fetch_or(kMissingIdentifier);
    return std::nullopt;
}

std::u16string CLrcReader::GetLanguageText() const {
    const std::shared_ptr<const Catalog> catalog = Current();
    if (!catalog) return u"-";
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) text += '.';
        text += std::to_string(catalog->content[4 + i]);
    }
    if (catalog->flags.load() & kMissingIdentifier) text += " !";
    return std::u16string(text.begin(), text.end());
}

std::filesystem::path LanguageCatalogPath() {
    std::filesystem::path file = platform::ModuleFileOf(reinterpret_cast<const void*>(&LanguageCatalogPath));
    if (file.empty()) return {};
    // The running module's path with its extension swapped, app.bin becoming app.lrc; empty when
    // the path is unknown.
    return file.replace_extension(".lrc");
}

CharsetChecker SetCharsetChecker(CharsetChecker replacement) {
    std::lock_guard guard(checkerLock);
    std::swap(checker, replacement);
    return replacement;
}

bool InstalledFontCovers(std::uint32_t charset) {
    // Without a GUI application the font database is not used and every charset passes.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
    QFontDatabase::WritingSystem system;
    switch (charset) {
        case 1:    // DEFAULT_CHARSET
        case 255:  // OEM_CHARSET
            return !QFontDatabase::families().isEmpty();
        case 0:    // ANSI
        case 162:  // Turkish
        case 186:  // Baltic
        case 238:  // Eastern Europe
            system = QFontDatabase::Latin;
            break;
        case 128: system = QFontDatabase::Japanese; break;
        case 129:  // Hangul
        case 130:  // Johab
            system = QFontDatabase::Korean;
            break;
        case 134: system = QFontDatabase::SimplifiedChinese; break;
        case 136: system = QFontDatabase::TraditionalChinese; break;
        case 161: system = QFontDatabase::Greek; break;
        case 163: system = QFontDatabase::Vietnamese; break;
        case 177: system = QFontDatabase::Hebrew; break;
        case 178: system = QFontDatabase::Arabic; break;
        case 204: system = QFontDatabase::Cyrillic; break;
        case 222: system = QFontDatabase::Thai; break;
        case 2: system = QFontDatabase::Symbol; break;
        // An unlisted charset fails, and with it the catalog.
        default: return false;
    }
    return !QFontDatabase::families(system).isEmpty();
}

std::u16string LoadStringFromApp(std::uint32_t id) {
    // The built-in table only; the catalog is never consulted, and a missing id throws.
    const char16_t* text = FindBuiltInString(id);
    if (!text) BOOST_THROW_EXCEPTION(SystemError(platform::error::kResourceNameNotFound));
    return text;
}

namespace UI {

std::u16string LoadText(std::uint32_t id) {
    // Catalog first, then the built-in table; an id in neither gives an empty string.
    try {
        if (std::optional<std::u16string> text = CLrcReader().Find(id)) return std::move(*text);
    } catch (...) {
        // Out of memory while composing: the table's text stands in.
    }
    const char16_t* text = FindBuiltInString(id);
    return text ? text : u"";
}

std::vector<int> LoadNumberList(std::uint32_t id) {
    // Built-in text only, narrowed before parsing.
    return ParseNumberList(ToAnsi(LoadStringFromApp(id)));
}

std::vector<int> ParseNumberList(const std::string& text) {
    std::vector<int> numbers;
    std::size_t start = 0;
    // Fields split at commas; empty ones are skipped, and the <= lets the last one be parsed:
    // "1,,20," gives {1, 20} and "" gives none. lexical_cast throws on a field that is not a plain
    // int, such as " 3".
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        if (comma > start) numbers.push_back(boost::lexical_cast<int>(text.substr(start, comma - start)));
        start = comma + 1;
    }
    return numbers;
}

}  // namespace UI

}  // namespace Tessel
