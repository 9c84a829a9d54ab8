/*
 * Keeps an element tree over a caller's name table, built through a cursor that the Open, Close
 * and Add calls move and the Find calls reposition, or filled by parsing. The same object turns
 * its tree, form fields and attached file into one request body: Shape picks the layout, the Build
 * methods compose it into the RequestBody, and ReadBody hands it out in pieces. AppendXml records
 * where the XML text landed in the body, so LogFormOf can mask it for the debug log.
 */
#include "zebcmd/ZebCmd.h"

#include <algorithm>
#include <limits>

#include "debuglog/LibraryLog.h"
#include "httpxml/LogSites.h"
#include "memxfile/XmlReader.h"
#include "memxfile/XmlWriter.h"
#include "zebcmd/ContentKinds.h"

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
        // Digits are prepended from the lowest nibble up; the do-while gives "0" for a zero value.
        digits.insert(digits.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    const std::size_t width = format & 0xF;
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    if (format & 0x100) digits.insert(0, 1, 'x');
    // Example: value 0x1A with format 0x304 gives "1A", padded to width 4 as "001A", then "x001A"
    // and finally "0x001A".
    if (format & 0x200) digits.insert(0, 1, '0');
    return digits;
}

CZebCmd::CZebCmd(const char* const* table, const CodecApi& codec) : table_(table), codec_(codec) {
    // Counting stops at the first null entry; the cap keeps every tag within int32.
    if (table_)
        while (table_[tableCount_] && tableCount_ < std::numeric_limits<std::int32_t>::max())
            ++tableCount_;
    debuglog::Library().OpenCheck();
}

CZebCmd::~CZebCmd() = default;

void CZebCmd::Reset() noexcept {
    FreeBody();
    filePath_.clear();
    fileOffset_ = 0;
    fileLength_ = 0;
    ClearLastError();
    keyText_.clear();
    formFields_.clear();
    // Clearing the root destroys the whole tree, so the cursor, which may have pointed inside it,
    // goes back to the root.
    root_.Clear();
    cursor_ = &root_;
}

CXmlNode* CZebCmd::AddElement(std::int32_t tag, std::string text, bool enter) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    // The node takes its name from the table entry for its tag and starts without attributes.
    CXmlNode* node =
        cursor_->Append(std::make_unique<CXmlNode>(tag, table_[tag], std::string(), std::move(text)));
    // Entering makes later elements children of this one until CloseElement. Example:
    // OpenElement(a), AddTextElement(b, "1"), CloseElement() leaves root > a > b with the cursor
    // back on the root.
    if (enter) cursor_ = node;
    return node;
}

CXmlNode* CZebCmd::OpenElement(std::int32_t tag) {
    return AddElement(tag, {}, true);
}

CXmlNode* CZebCmd::CloseElement() noexcept {
    // At the root there is nothing to close, and the cursor stays put.
    if (cursor_ == &root_) return nullptr;
    CXmlNode* closed = cursor_;
    cursor_ = closed->Parent();
    return closed;
}

CXmlNode* CZebCmd::AddTextElement(std::int32_t tag, const char* text) {
    if (tag < 0 || tag >= tableCount_) return nullptr;
    // A null text is stored as an empty one.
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
        // With tag -1 any element with a name matches; the nameless root is excluded before this
        // test runs.
        return tag == -1 ? !node.Name().empty() : node.Tag() == tag;
    };
    const CXmlNode* node = &from;
    // Without checkFrom the search starts after `from`, descending into its children first.
    if (!checkFrom) node = node->NextInDocument(root_, true);
    for (; node; node = node->NextInDocument(root_, true)) {
        if (node != &root_ && matches(*node)) {
            // The match becomes the cursor, which is where FindNext continues and where further
            // Add calls place new children.
            cursor_ = const_cast<CXmlNode*>(node);
            return cursor_;
        }
    }
    // A failed search leaves the cursor on the root, so a following FindNext returns null at once.
    cursor_ = &root_;
    return nullptr;
}

CXmlNode* CZebCmd::FindFirst(std::int32_t tag) noexcept {
    return Find(tag, root_, false);
}

CXmlNode* CZebCmd::FindNext(std::int32_t tag) noexcept {
    // On the root there is no earlier match to continue from.
    if (cursor_ == &root_) return nullptr;
    return Find(tag, *cursor_, false);
}

bool CZebCmd::Parse(const void* data, std::int32_t size) noexcept {
    return Run(sites::kParse, [&] {
        // A negative size becomes an exception, so it fails through Run like any other parse
        // error.
        if (size < 0) throw std::invalid_argument("negative size of XML text");
        memxfile::ReadXml(*this,
                          std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size)));
    });
}

void CZebCmd::SetFile(const char* path) {
    // A null or empty path keeps the current file.
    if (path && *path) filePath_ = path;
}

void CZebCmd::SetFileRange(std::int32_t offset, std::int32_t length) noexcept {
    if (offset > 0) fileOffset_ = offset;
    if (length > 0) fileLength_ = length;
}

void CZebCmd::AddFormField(const char* name, const char* value) {
    // Null texts become empty; an empty name is left out of the URL-encoded form but still gets
    // its own multipart part.
    formFields_.emplace_back(name ? name : "", value ? value : "");
}

std::int32_t CZebCmd::TagOf(std::string_view name) const noexcept {
    // When the table repeats a name, the first entry wins.
    for (std::int32_t tag = 0; tag < tableCount_; ++tag)
        if (EqualNamesIgnoringCase(name, table_[tag])) return tag;
    return -1;
}

namespace {

constexpr std::string_view kDelimiter = "--------Corvane";
constexpr std::string_view kEscapeLine = "\x1b%12345X\r\n";
constexpr std::string_view kMask = "********";

}  // namespace

CZebCmd::BodyShape CZebCmd::Shape() const noexcept {
    const bool fields = !formFields_.empty();
    const bool elements = root_.ChildCount() > 0;
    const bool file = !filePath_.empty();
    // Fields alone give a URL-encoded body and, with elements or a file, a multipart one. Elements
    // alone give XML and, with a file, multipart. A file alone is sent raw. An empty document is
    // URL-encoded with no text.
    if (fields) return elements || file ? BodyShape::Multipart : BodyShape::UrlEncoded;
    if (elements) return file ? BodyShape::Multipart : BodyShape::Xml;
    return file ? BodyShape::RawFile : BodyShape::UrlEncoded;
}

std::int32_t CZebCmd::BodyKind() const noexcept {
    switch (Shape()) {
        case BodyShape::Xml: return kKindXml;
        case BodyShape::UrlEncoded: return kKindUrlEncoded;
        case BodyShape::Multipart: return kKindMultipart;
        // A raw file is named by the kind KindOfFile gives for its path.
        case BodyShape::RawFile: return KindOfFile(filePath_);
    }
    return kKindNone;
}

void CZebCmd::FreeBody() noexcept {
    // The XML position and log form describe the freed body, so they go with it; otherwise
    // LogFormOf would mask bytes of the next body.
    body_.Free();
    xmlOffset_ = 0;
    xmlLength_ = 0;
    xmlLogForm_.reset();
}

template <class Work>
bool CZebCmd::Build(debuglog::Site site, Work&& work) noexcept {
    // Freeing first means a failing build never leaves parts of the previous body; rewinding after
    // the work makes reads start at the first byte.
    FreeBody();
    const bool built = Run(site, [&] {
        work();
        body_.Rewind();
    });
    if (!built) FreeBody();
    return built;
}

void CZebCmd::AppendXml(std::string& stream) {
    // The start is taken before writing, so the recorded range covers only the XML text even when
    // part heads precede it.
    const std::size_t start = stream.size();
    memxfile::WriteXml(*this, stream);
    xmlOffset_ = static_cast<std::int64_t>(start);
    xmlLength_ = static_cast<std::int64_t>(stream.size() - start);
    // The masked form is made only while the log is on; without it LogFormOf shows the XML range
    // as the asterisk mask.
    if (debuglog::Library().Enabled()) {
        std::string logForm;
        memxfile::WriteXmlLogForm(*this, logForm);
        xmlLogForm_ = std::move(logForm);
    }
}

std::string CZebCmd::UrlEncodedForm() const {
    const auto encode = [this](const std::string& text) {
        // Each text is converted from the multibyte code page to UTF-8 and then URL-encoded, both
        // through the codec's functions.
        const std::string utf8 =
            RunTextCodec(codec_, codec_.mbcsToUtf8, text, sites::kFormToUtf8, "ZebMBCSToUTF8");
        return RunByteEncoder(codec_, codec_.urlEncode, utf8, sites::kFormUrlEncode, "ZebURLEncode");
    };
    std::string text;
    for (const auto& [name, value] : formFields_) {
        // A name that is empty, or that cannot be converted or encoded, drops its field; a value
        // that fails gives an empty value after "=".
        if (name.empty()) continue;
        std::string encodedName, encodedValue;
        try {
            encodedName = encode(name);
        } catch (const CodecError&) {
            continue;
        }
        try {
            encodedValue = encode(value);
        } catch (const CodecError&) {
            encodedValue.clear();
        }
        if (!text.empty()) text += '&';
        text += encodedName;
        text += '=';
        text += encodedValue;
    }
    return text;
}

void CZebCmd::ComposeMultipart() {
    // Each field becomes a part with its value in the head stream, then comes the XML part, then
    // the file part's head; the file's bytes follow the head when the body is read, and the tail
    // closes with the final delimiter.
    std::string& head = body_.Head();
    const auto partHead = [&head](std::string_view name) {
        head += kDelimiter;
        head += "\r\nContent-Disposition: form-data; name=\"";
        head += name;
        head += "\"\r\n";
    };
    for (const auto& [name, value] : formFields_) {
        partHead(name);
        head += "\r\n";
        head += value;
        head += "\r\n";
    }
    if (root_.ChildCount() > 0) {
        partHead("datafile");
        head += "Content-Type: application/xml\r\n\r\n";
        AppendXml(head);
    }
    if (!filePath_.empty()) {
        partHead("binfile");
        head += "Content-Type: ";
        head += MimeOfKind(KindOfFile(filePath_));
        head += "\r\n\r\n";
        // The range is read later through the RequestBody, so only the part head is written here.
        body_.OpenFile(filePath_, fileOffset_, fileLength_);
    }
    std::string& tail = body_.Tail();
    tail += "\r\n";
    tail += kDelimiter;
    tail += "--";
}

void CZebCmd::ComposeBody() {
    switch (Shape()) {
        case BodyShape::Xml: AppendXml(body_.Head()); break;
        case BodyShape::UrlEncoded: {
            std::string text = UrlEncodedForm();
            // An empty form leaves no head stream at all, so the body's size stays 0.
            if (!text.empty()) body_.Head() = std::move(text);
            break;
        }
        case BodyShape::Multipart: ComposeMultipart(); break;
        case BodyShape::RawFile: body_.OpenFile(filePath_, fileOffset_, fileLength_); break;
    }
}

bool CZebCmd::BuildXml() noexcept {
    return Build(sites::kBuildXml, [&] { AppendXml(body_.Head()); });
}

bool CZebCmd::BuildBody() noexcept {
    return Build(sites::kBuildBody, [&] { ComposeBody(); });
}

bool CZebCmd::BuildUsbRequest(std::int32_t method, std::string_view path, bool escape) noexcept {
    return Build(sites::kBuildUsbRequest, [&] {
        // Only method 0 composes a body; any other method builds just the request line.
        if (method == 0) ComposeBody();
        std::string text;
        if (escape) text += kEscapeLine;
        // Method 1 writes GET and every other value writes POST, though only 0 carries a body.
        text += method == 1 ? "GET" : "POST";
        text += ' ';
        text += path;
        text += " USB\r\n";
        if (method == 0) {
            text += "Content-Length: ";
            // The size is taken before the request line and the escape lines are added, so it
            // counts the composed body alone.
            text += debuglog::Decimal(body_.Size());
            text += "\r\n\r\n";
        }
        std::string& head = body_.Head();
        head.insert(0, text);
        // Prepending the line moves the XML text by its length, and LogFormOf needs the new
        // position.
        if (xmlLength_ > 0) xmlOffset_ += static_cast<std::int64_t>(text.size());
        // With escape, the request is framed by the escape line at both ends.
        if (escape) body_.Tail() += kEscapeLine;
    });
}

bool CZebCmd::ReadBody(char* out, std::size_t size, std::size_t& got) noexcept {
    got = 0;
    ClearLastError();
    // A zero-byte read succeeds without touching the body.
    if (size == 0) return true;
    const bool read = Run(sites::kReadBody, [&] { got = body_.Read(out, size); });
    // A failed read frees the body so nothing is read on from a broken position.
    if (!read) FreeBody();
    return read;
}

std::string CZebCmd::LogFormOf(std::int64_t offset, std::string_view piece) const {
    std::string shown(piece);
    const std::int64_t end = offset + static_cast<std::int64_t>(piece.size());
    const std::int64_t from = std::max(offset, xmlOffset_);
    const std::int64_t to = std::min(end, xmlOffset_ + xmlLength_);
    // Pieces that miss the XML range, and bodies without XML, come back unchanged.
    if (xmlLength_ == 0 || from >= to) return shown;
    const auto at = static_cast<std::size_t>(from - offset);
    const auto count = static_cast<std::size_t>(to - from);
    const bool whole = from == xmlOffset_ && to == xmlOffset_ + xmlLength_;
    // Example: XML at 100 for 50 bytes and a 100-byte piece at offset 120 give from 120 and to
    // 150, so piece bytes 0 to 29 become the mask. Only a piece holding the whole range gets the
    // recorded log form, and only when one was made.
    shown.replace(at, count, whole && xmlLogForm_ ? std::string_view(*xmlLogForm_) : kMask);
    return shown;
}

}  // namespace obxxpars
