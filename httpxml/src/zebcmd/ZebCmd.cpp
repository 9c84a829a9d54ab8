#include "zebcmd/ZebCmd.h"

#include <limits>

#include "debuglog/LibraryLog.h"
#include "httpxml/LogSites.h"
#include "memxfile/XmlReader.h"

namespace obxxpars {
namespace {

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool EqualNamesIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

std::string FormatHex(std::uint32_t value, std::uint32_t format) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    const std::size_t width = format & 0xF;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (format & 0x100) digits.insert(0, 1, 'x');
    if (format & 0x200) digits.insert(0, 1, '0');
    return digits;
}

CZebCmd::CZebCmd(const char* const* table, const CodecApi& codec) : table_(table), codec_(codec) {
    if (table_)
        while (table_[tableCount_] && tableCount_ < std::numeric_limits<std::int32_t>::max())
            ++tableCount_;
    debuglog::Library().OpenCheck();
}

CZebCmd::~CZebCmd() = default;

void CZebCmd::Reset() noexcept {
    filePath_.clear();
    fileOffset_ = 0;
    fileLength_ = 0;
    ClearLastError();
    keyText_.clear();
    formFields_.clear();
    root_.Clear();
    cursor_ = &root_;
}

CXmlNode* CZebCmd::AddElement(std::int32_t tag, std::string text, bool enter) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    CXmlNode* node =
        cursor_->Append(std::make_unique<CXmlNode>(tag, table_[tag], std::string(), std::move(text)));
    if (enter) cursor_ = node;
    return node;
}

CXmlNode* CZebCmd::OpenElement(std::int32_t tag) {
    return AddElement(tag, {}, true);
}

CXmlNode* CZebCmd::CloseElement() noexcept {
    if (cursor_ == &root_) return nullptr;
    CXmlNode* closed = cursor_;
    cursor_ = closed->Parent();
    return closed;
}

CXmlNode* CZebCmd::AddTextElement(std::int32_t tag, const char* text) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    return AddElement(tag, text ? text : "", false);
}

CXmlNode* CZebCmd::AddDecimalElement(std::int32_t tag, std::int32_t value) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    return AddElement(tag, debuglog::Decimal(value), false);
}

CXmlNode* CZebCmd::AddHexElement(std::int32_t tag, std::uint32_t value, std::uint32_t format) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    return AddElement(tag, FormatHex(value, format), false);
}

CXmlNode* CZebCmd::Find(std::int32_t tag, const CXmlNode& from, bool checkFrom) noexcept {
    const auto matches = [tag](const CXmlNode& node) {
        return tag == -1 ? !node.Name().empty() : node.Tag() == tag;
    };
    const CXmlNode* node = &from;
    if (!checkFrom) node = node->NextInDocument(root_, true);
    for (; node; node = node->NextInDocument(root_, true)) {
        if (node != &root_ && matches(*node)) {
            cursor_ = const_cast<CXmlNode*>(node);
            return cursor_;
        }
    }
    cursor_ = &root_;
    return nullptr;
}

CXmlNode* CZebCmd::FindFirst(std::int32_t tag) noexcept {
    return Find(tag, root_, false);
}

CXmlNode* CZebCmd::FindNext(std::int32_t tag) noexcept {
    if (cursor_ == &root_) return nullptr;
    return Find(tag, *cursor_, false);
}

bool CZebCmd::Parse(const void* data, std::int32_t size) noexcept {
    return Run(sites::kParse, [&] {
        if (size < 0) throw std::invalid_argument("negative size of XML text");
        memxfile::ReadXml(*this,
                          std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)));
    });
}

void CZebCmd::SetFile(const char* path) {
    if (path && *path) filePath_ = path;
}

void CZebCmd::SetFileRange(std::int32_t offset, std::int32_t length) noexcept {
    if (offset > 0) fileOffset_ = offset;
    if (length > 0) fileLength_ = length;
}

void CZebCmd::AddFormField(const char* name, const char* value) {
    formFields_.emplace_back(name ? name : "", value ? value : "");
}

std::int32_t CZebCmd::TagOf(std::string_view name) const noexcept {
    for (std::int32_t tag = 0; tag < tableCount_; ++tag)
        if (EqualNamesIgnoringCase(name, table_[tag])) return tag;
    return -1;
}

}  // namespace obxxpars
