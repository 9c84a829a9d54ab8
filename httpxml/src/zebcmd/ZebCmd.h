#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "debuglog/LogFile.h"
#include "httpxml/CodecApi.h"
#include "httpxml/Handle.h"
#include "zebcmd/RequestBody.h"
#include "zebcmd/XmlNode.h"

namespace obxxpars {

// An XML command document: a tree of elements over the caller's table of element names, built
// element by element or filled by parsing, plus what a request body is made of.
class CZebCmd : public ZebHandle {
public:
    // `table` is a null-terminated array of element names whose index is the tag; it is kept by
    // reference and must outlive the document. Null means no table.
    CZebCmd(const char* const* table, const CodecApi& codec);
    ~CZebCmd() override;

    // Everything but the user value and the table back to its initial state.
    void Reset() noexcept;

    // Builder. A tag outside the table gives null and changes nothing.
    CXmlNode* OpenElement(std::int32_t tag);
    CXmlNode* CloseElement() noexcept;
    CXmlNode* AddTextElement(std::int32_t tag, const char* text);
    CXmlNode* AddDecimalElement(std::int32_t tag, std::int32_t value);
    CXmlNode* AddHexElement(std::int32_t tag, std::uint32_t value, std::uint32_t format);

    // Search in document order; tag -1 finds any named element. Not found: the cursor goes back
    // to the root.
    CXmlNode* FindFirst(std::int32_t tag) noexcept;
    CXmlNode* FindNext(std::int32_t tag) noexcept;

    // Replaces the tree with the parsed text. False with the last error set on failure, the part
    // built so far left in place.
    bool Parse(const void* data, std::int32_t size) noexcept;

    void SetFile(const char* path);
    // Zero or negative values keep the previous one.
    void SetFileRange(std::int32_t offset, std::int32_t length) noexcept;
    void AddFormField(const char* name, const char* value);
    void SetUserData(std::int32_t value) noexcept { userData_ = value; }
    std::int32_t UserData() const noexcept { return userData_; }

    // The text that scrambles marked element texts when the document is written.
    const std::string& KeyText() const noexcept { return keyText_; }
    void SetKeyText(std::string keyText) { keyText_ = std::move(keyText); }

    const std::string& FilePath() const noexcept { return filePath_; }
    std::int64_t FileOffset() const noexcept { return fileOffset_; }
    std::int64_t FileLength() const noexcept { return fileLength_; }
    const std::vector<std::pair<std::string, std::string>>& FormFields() const noexcept {
        return formFields_;
    }

    CXmlNode& Root() noexcept { return root_; }
    const CXmlNode& Root() const noexcept { return root_; }
    CXmlNode* Cursor() const noexcept { return cursor_; }
    void SetCursor(CXmlNode* node) noexcept { cursor_ = node; }

    std::int32_t TableCount() const noexcept { return tableCount_; }
    // The tag of an element name: the first table entry equal to it, ASCII letters compared
    // without case; -1 when none is.
    std::int32_t TagOf(std::string_view name) const noexcept;

    const CodecApi& Codec() const noexcept { return codec_; }

    // Request bodies. A build frees the previous body first and, on failure, what it made; each
    // build opens the attached file anew over its whole range.
    enum class BodyShape { Xml, UrlEncoded, Multipart, RawFile };
    BodyShape Shape() const noexcept;
    // The content kind that names the body in a request.
    std::int32_t BodyKind() const noexcept;
    bool BuildXml() noexcept;
    bool BuildBody() noexcept;
    // `path` is not empty.
    bool BuildUsbRequest(std::int32_t method, std::string_view path, bool escape) noexcept;
    void FreeBody() noexcept;
    // The next bytes of the body; `got` is below `size` only at its end. A failure records the last
    // error and frees the body.
    bool ReadBody(char* out, std::size_t size, std::size_t& got) noexcept;
    std::int64_t BodySize() const noexcept { return body_.Size(); }
    // The form fields as "name=value&...", UTF-8 and URL-encoded; fields whose name is empty or
    // cannot be encoded are left out.
    std::string UrlEncodedForm() const;
    // A piece of the body that starts `offset` bytes into it, as the debug log may show it: the
    // document's text with every scrambled element text masked.
    std::string LogFormOf(std::int64_t offset, std::string_view piece) const;

private:
    CXmlNode* AddElement(std::int32_t tag, std::string text, bool enter);
    CXmlNode* Find(std::int32_t tag, const CXmlNode& from, bool checkFrom) noexcept;
    template <class Work>
    bool Build(debuglog::Site site, Work&& work) noexcept;
    void ComposeBody();
    void ComposeMultipart();
    void AppendXml(std::string& stream);

    const char* const* table_;
    std::int32_t tableCount_ = 0;
    const CodecApi& codec_;
    std::string filePath_;
    std::int64_t fileOffset_ = 0;
    std::int64_t fileLength_ = 0;
    std::string keyText_;
    std::vector<std::pair<std::string, std::string>> formFields_;
    CXmlNode root_;
    CXmlNode* cursor_ = &root_;
    std::int32_t userData_ = 0;
    RequestBody body_;
    // Where the document's text lies in the body, and its masked form when the log was on.
    std::int64_t xmlOffset_ = 0;
    std::int64_t xmlLength_ = 0;
    std::optional<std::string> xmlLogForm_;
};

// Upper-case hexadecimal text of `value`: at least (format & 0xF) digits, "x" in front when
// format bit 0x100 is set and "0" before that when bit 0x200 is set.
std::string FormatHex(std::uint32_t value, std::uint32_t format);

// ASCII letters compared without case, every other byte exactly.
bool EqualNamesIgnoringCase(std::string_view a, std::string_view b) noexcept;

}  // namespace obxxpars
