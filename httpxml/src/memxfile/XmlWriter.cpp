/*
 * Appends the document tree as UTF-8 XML to a caller's string: a declaration line, then a
 * depth-first walk from the root. Each named node is written as its start tag with the stored
 * attribute text, its own text, its children, then its end tag. Names and attribute texts go out
 * as stored, without conversion or escaping. Element texts pass through conversion to UTF-8 and
 * escaping, and texts of scrambled nodes are scrambled with the document's key text, or masked in
 * the log form.
 */
#include "memxfile/XmlWriter.h"

#include "debuglog/LibraryLog.h"
#include "httpxml/Errors.h"
#include "httpxml/LogSites.h"
#include "zebcmd/ZebCmd.h"

namespace obxxpars::memxfile {
namespace {

constexpr char kMissingKeyMessage[] = "Missing key text for a scrambled element.\r\n";
constexpr char kMask[] = "********";

class Writer {
public:
    Writer(const CZebCmd& document, std::string& stream, bool logForm)
        : document_(document), codec_(document.Codec()), stream_(stream), logForm_(logForm) {}

    void Run() {
        stream_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
        WriteNode(document_.Root());
        stream_ += "\r\n";
    }

private:
    void WriteNode(const CXmlNode& node) {
        // A node without a name adds only its text and children, with no tag around them.
        const bool named = !node.Name().empty();
        if (named) {
            stream_ += '<';
            stream_ += node.Name();
            if (!node.Attributes().empty()) {
                stream_ += ' ';
                stream_ += node.Attributes();
            }
            stream_ += '>';
        }
        WriteText(node);
        for (const auto& child : node.Children())
            WriteNode(*child);
        if (named) {
            stream_ += "</";
            stream_ += node.Name();
            stream_ += '>';
        }
    }

    void WriteText(const CXmlNode& node) {
        const std::string& text = node.Text();
        const std::string& key = document_.KeyText();
        if (!node.Scrambled()) {
            if (!text.empty()) stream_ += Escape(ToUtf8(text));
            return;
        }
        // An empty scrambled text still goes out, masked or scrambled, whenever a key text exists.
        if (text.empty() && key.empty()) return;
        if (logForm_) {
            stream_ += kMask;
            return;
        }
        // Without a key the text would go out readable: a password on the wire.
        if (key.empty()) {
            debuglog::Library().ProcessError(sites::kMissingKeyText, kMissingKeyMessage);
            throw XmlError("Missing key text for a scrambled element.");
        }
        // The text is converted to UTF-8 before scrambling, and the scrambled result is then
        // escaped like any other text.
        const std::string scrambled =
            ScrambleWithDate(codec_, ToUtf8(text), key, sites::kWriteScramble, "ZebPasswordEncryptWithDate");
        stream_ += Escape(scrambled);
    }

    std::string ToUtf8(const std::string& text) {
        return RunTextCodec(codec_, codec_.mbcsToUtf8, text, sites::kWriteToUtf8, "ZebMBCSToUTF8");
    }

    std::string Escape(const std::string& text) {
        return RunTextCodec(codec_, codec_.xmlEncode, text, sites::kWriteEscape, "ZebXMLEncode");
    }

    const CZebCmd& document_;
    const CodecApi& codec_;
    std::string& stream_;
    bool logForm_;
};

}  // namespace

void WriteXml(const CZebCmd& document, std::string& stream) {
    Writer(document, stream, false).Run();
}

void WriteXmlLogForm(const CZebCmd& document, std::string& stream) {
    Writer(document, stream, true).Run();
}

}  // namespace obxxpars::memxfile
