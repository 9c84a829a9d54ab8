#pragma once

// Writes language catalogs for the tests: a 152-byte header, sections and string records, each
// part with knobs that make it wrong in exactly one way.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lrctest {

inline void Put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void Put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline void Set32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

enum Flags : std::uint16_t { kMnemonic = 1, kColon = 2, kEllipsis = 4, kBlank = 8, kAppendOnly = 16 };

struct Record {
    std::uint32_t id = 0;
    std::u16string text{};
    char16_t mnemonic = 0;
    std::uint16_t flags = 0;
    std::uint16_t kind = 0;
    std::uint16_t m = 2;                 // mnemonic field size
    std::optional<std::uint16_t> t{};    // text field size; default: the text, its 0 unit, no more
    bool terminated = true;              // a 0 unit after the text
};

inline std::string RecordBytes(const Record& r) {
    std::string text;
    for (char16_t c : r.text) Put16(text, c);
    if (r.terminated) Put16(text, 0);
    const std::uint16_t t = r.t.value_or(static_cast<std::uint16_t>(text.size()));
    text.resize(t, '\0');
    if (!r.terminated && t > r.text.size() * 2) {
        // Fill the rest with letters, so that no 0 unit hides in it.
        for (std::size_t i = r.text.size() * 2; i < t; ++i) text[i] = 'x';
    }
    std::string out;
    Put32(out, r.id);
    Put16(out, r.kind);
    Put16(out, r.flags);
    Put16(out, r.m);
    Put16(out, t);
    std::string mnemonic;
    Put16(mnemonic, r.mnemonic);
    mnemonic.resize(r.m, '\0');
    return out + mnemonic + text;
}

struct Section {
    std::uint32_t bit = 1;
    std::uint32_t headerSize = 28;  // 16 for other sections
    std::optional<std::uint32_t> dataSize{};  // default: the data's size
    // String sections only.
    std::uint32_t charset = 0;
    std::uint32_t format = 1;
    std::optional<std::uint32_t> count{};  // default: the records' number
    std::vector<Record> records{};
    std::string data{};  // other sections' data (or raw bytes after the records)
};

inline std::string SectionBytes(const Section& s) {
    std::string data;
    for (const Record& r : s.records) data += RecordBytes(r);
    data += s.data;
    std::string out;
    Put32(out, s.bit);
    Put32(out, s.headerSize);
    Put32(out, s.dataSize.value_or(static_cast<std::uint32_t>(data.size())));
    Put32(out, 0);
    if (s.bit == 1 || s.headerSize >= 28) {
        Put32(out, s.charset);
        Put32(out, s.format);
        Put32(out, s.count.value_or(static_cast<std::uint32_t>(s.records.size())));
    }
    out.resize(s.headerSize, '\0');
    return out + data;
}

struct Catalog {
    unsigned char version[4] = {1, 0, 0, 1};
    std::vector<Section> sections;
    std::optional<std::uint32_t> mask;  // default: the sections' bits
    std::string extraBody;              // bytes after the sections
};

inline std::string CatalogBytes(const Catalog& c) {
    std::string body;
    std::uint32_t mask = 0;
    for (const Section& s : c.sections) {
        body += SectionBytes(s);
        mask |= s.bit;
    }
    body += c.extraBody;
    std::string out = "KXLR";
    for (unsigned char v : c.version) out.push_back(static_cast<char>(v));
    out.resize(136, '\0');
    Put32(out, 152);
    Put32(out, static_cast<std::uint32_t>(body.size()));
    Put32(out, c.mask.value_or(mask));
    Put32(out, 0);
    return out + body;
}

// A string section of the records, for charset `charset`.
inline Catalog StringCatalog(std::vector<Record> records, std::uint32_t charset = 0) {
    Catalog c;
    Section s;
    s.charset = charset;
    s.records = std::move(records);
    c.sections.push_back(std::move(s));
    return c;
}

}  // namespace lrctest
