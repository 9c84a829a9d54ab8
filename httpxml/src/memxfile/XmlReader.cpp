/*
 * Builds the document's node tree from XML text in one forward pass. Run empties the root, makes
 * it the document's cursor, then pulls tokens from Next. A start tag appends a node under the
 * cursor and descends into it, taking the text after it from ReadText, or from ReadCData for a
 * leading CDATA section. An empty tag appends without descending, and an end tag must match the
 * cursor's name before climbing to its parent. Malformed input goes through Fail, which logs
 * before throwing, and depth_ moves with the cursor so nesting stays bounded.
 */
#include "memxfile/XmlReader.h"

#include <memory>
#include <string>

#include "debuglog/LibraryLog.h"
#include "httpxml/Errors.h"
#include "httpxml/LogSites.h"
#include "zebcmd/ZebCmd.h"

namespace obxxpars::memxfile {
namespace {

constexpr char kNulMessage[] = "Null character was detected.\r\n";
constexpr char kTagNameMessage[] = "Invalid XML tag name.\r\n";
constexpr char kTagFormatMessage[] = "Invalid XML tag format.\r\n";
constexpr char kNoTagNameMessage[] = "No tag name.\r\n";
constexpr char kDeclarationMessage[] = "Invalid declaration tag.\r\n";
constexpr char kNestingMessage[] = "XML nesting too deep.\r\n";

constexpr std::string_view kCDataOpen = "<![CDATA[";
constexpr std::string_view kCDataClose = "]]>";

// By byte value, never by locale.
bool IsWhiteSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsAsciiLetter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// End comes both at the end of the input and when the input stops inside a tag, so an unterminated
// last tag is dropped rather than refused.
enum class Token { End = 0, Start = 1, EndTag = 2, Empty = 3, Declaration = 4, Other = 5 };

class Reader {
public:
    Reader(CZebCmd& document, std::string_view input)
        : document_(document), input_(input), log_(debuglog::Library()) {}

    // The root is emptied before it becomes the cursor, so each call starts from an empty tree;
    // after a throw the nodes appended so far stay in it.
    void Run() {
        document_.Root().Clear();
        document_.SetCursor(&document_.Root());
        document_.ClearLastError();
        if (log_.Enabled()) log_.Message("---- result ----\r\n");
        for (;;) {
            std::string name, attributes;
            const Token token = Next(name, attributes);
            if (token == Token::End) break;
            switch (token) {
                case Token::Start:
                case Token::Empty: {
                    // With kMaxDepth 256 and the root at depth 0, a start tag at depth 255 still
                    // enters (depth 256), while any start or empty tag at depth 256 fails; empty
                    // tags never raise the depth but are refused there too.
                    if (depth_ >= kMaxDepth) Fail(sites::kNestingTooDeep, kNestingMessage);
                    // Only a start tag takes text: Next skips everything up to the next '<', so
                    // text after an empty tag or an end tag is dropped.
                    std::string text = token == Token::Start ? ReadText() : std::string();
                    AddNode(std::move(name), std::move(attributes), std::move(text), token == Token::Start);
                    break;
                }
                case Token::EndTag: {
                    CXmlNode* cursor = document_.Cursor();
                    // A stray end tag at the root, or a name that EqualNamesIgnoringCase rejects,
                    // is thrown directly, without the log entry that Fail writes.
                    if (cursor == &document_.Root() || !EqualNamesIgnoringCase(name, cursor->Name()))
                        throw XmlError("Unmatched end tag.");
                    document_.SetCursor(cursor->Parent());
                    --depth_;
                    break;
                }
                default: break;  // declarations, comments, document types
            }
        }
        if (log_.Enabled()) log_.Message("----------------\r\n");
        if (document_.Cursor() != &document_.Root()) throw XmlError("Unclosed element.");
        if (document_.Root().ChildCount() == 0) throw XmlError("No element.");
    }

private:
    int Get() { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : -1; }
    int Peek() const { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_]) : -1; }
    bool LookingAt(std::string_view text) const { return input_.substr(pos_, text.size()) == text; }

    // The log gets the message with its line end and the exception without it, so every message
    // constant must end in "\r\n": "No tag name.\r\n" is thrown as "No tag name.".
    [[noreturn]] void Fail(debuglog::Site site, const char* message) {
        log_.ProcessError(site, message);
        std::string_view what(message);
        what.remove_suffix(2);  // its line end
        throw XmlError(std::string(what));
    }

    // Unescaped, and from UTF-8 into the ANSI code page. A reference to NUL ("&#0;") is refused like
    // the byte itself: it would cut the text short for every caller.
    std::string Convert(const std::string& text, debuglog::Site decodeSite, debuglog::Site convertSite,
                        debuglog::Site nulSite) {
        const CodecApi& codec = document_.Codec();
        const std::string decoded = RunTextCodec(codec, codec.xmlDecode, text, decodeSite, "ZebXMLDecode");
        if (decoded.find('\0') != std::string::npos) Fail(nulSite, kNulMessage);
        return RunTextCodec(codec, codec.utf8ToMbcs, decoded, convertSite, "ZebUTF8ToMBCS");
    }

    Token Next(std::string& name, std::string& attributes) {
        for (;;) {
            const int c = Get();
            if (c < 0) return Token::End;
            if (c == 0) Fail(sites::kNulBeforeTag, kNulMessage);
            if (c == '<') break;
        }
        Token token;
        const int first = Get();
        if (first < 0) return Token::End;
        if (IsAsciiLetter(first)) {
            token = Token::Start;
            --pos_;
        } else if (first == '/') {
            token = Token::EndTag;
        } else if (first == '?') {
            token = Token::Declaration;
        } else if (first == '!') {
            token = Token::Other;
        } else if (IsWhiteSpace(first)) {
            Fail(sites::kBadTagFormat, kTagFormatMessage);
        } else {
            Fail(sites::kBadTagStart, kTagNameMessage);
        }

        std::string body;
        bool blank = false;
        // Runs of white space fold to one space and trailing ones vanish, inside quoted values
        // too: "<a  x='1'\n y='2' >" gives the body "a x='1' y='2'".
        for (;;) {
            const int c = Get();
            if (c < 0) return Token::End;
            if (c == 0) Fail(sites::kNulInTag, kNulMessage);
            if (c == '>') break;
            if (IsWhiteSpace(c)) {
                // An empty body here means white space right after "</", "<?" or "<!", as in "</
                // a>".
                if (body.empty()) Fail(sites::kBadTagFormat, kTagFormatMessage);
                blank = true;
                continue;
            }
            if (body.empty() && (token == Token::Start || token == Token::EndTag) && !IsAsciiLetter(c))
                Fail(sites::kBadTagName, kTagNameMessage);
            if (blank) body += ' ';
            blank = false;
            body += static_cast<char>(c);
        }

        if (body.empty()) Fail(sites::kNoTagName, kNoTagNameMessage);
        if (token == Token::Declaration) {
            if (body.back() != '?') Fail(sites::kBadDeclaration, kDeclarationMessage);
            body.pop_back();
        } else if (token == Token::Start && body.back() == '/') {
            token = Token::Empty;
            body.pop_back();
        }
        if (!body.empty())
            body = Convert(body, sites::kTagBodyDecode, sites::kTagBodyConvert, sites::kNulInTag);
        const std::size_t blankAt = body.find(' ');
        if (blankAt == std::string::npos) {
            name = std::move(body);
            attributes.clear();
        } else {
            name = body.substr(0, blankAt);
            attributes = body.substr(blankAt + 1);
        }
        return token;
    }

    // The text right after a start tag, up to the next tag, which stays for the next token.
    std::string ReadText() {
        std::string text;
        bool blank = false;
        for (;;) {
            const int c = Peek();
            if (c < 0) break;
            if (c == '<') {
                // A CDATA section is taken only before any other text; its content returns at
                // once, without unescaping or code page conversion, and whatever follows its "]]>"
                // is skipped by Next.
                if (text.empty() && LookingAt(kCDataOpen)) {
                    pos_ += kCDataOpen.size();
                    return ReadCData();
                }
                break;
            }
            ++pos_;
            if (c == 0) Fail(sites::kNulInText, kNulMessage);
            // Leading white space is dropped, because blank stays false while text is empty, and
            // trailing white space never gets its space: "  a \n b  <" yields "a b".
            if (IsWhiteSpace(c)) {
                blank = !text.empty();
                continue;
            }
            if (blank) text += ' ';
            blank = false;
            text += static_cast<char>(c);
        }
        return text.empty() ? text
                            : Convert(text, sites::kTextDecode, sites::kTextConvert, sites::kNulInText);
    }

    // Verbatim up to "]]>"; a NUL would cut the text short for every caller, so it is refused.
    std::string ReadCData() {
        const std::size_t close = input_.find(kCDataClose, pos_);
        // Without a closing "]]>" the rest of the input becomes the text and reading ends there.
        const std::size_t end = close == std::string_view::npos ? input_.size() : close;
        const std::string_view text = input_.substr(pos_, end - pos_);
        if (text.find('\0') != std::string_view::npos) Fail(sites::kNulInText, kNulMessage);
        pos_ = close == std::string_view::npos ? end : end + kCDataClose.size();
        return std::string(text);
    }

    void AddNode(std::string name, std::string attributes, std::string text, bool enter) {
        const std::int32_t tag = document_.TagOf(name);
        auto node = std::make_unique<CXmlNode>(tag, std::move(name), std::move(attributes), std::move(text));
        CXmlNode* added = document_.Cursor()->Append(std::move(node));
        if (enter) {
            document_.SetCursor(added);
            ++depth_;
        }
        if (!log_.Enabled()) return;
        std::string line = "TAG=" + added->Name() + "(" + debuglog::Decimal(tag) + ")";
        if (!added->Attributes().empty()) line += " ATTR=" + added->Attributes();
        if (!added->Text().empty()) line += " Text=" + added->Text();
        line += "\r\n";
        log_.Message(line, false);
    }

    CZebCmd& document_;
    std::string_view input_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;  // of the cursor; the root is 0
    debuglog::LibraryLog& log_;
};

}  // namespace

void ReadXml(CZebCmd& document, std::string_view input) {
    Reader(document, input).Run();
}

}  // namespace obxxpars::memxfile
