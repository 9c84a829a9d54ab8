// Request bodies built from documents, and the content-kind table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_support.h"
#include "zebcmd/ContentKinds.h"

namespace {

using namespace httpxml_test;
using obxxpars::CZebCmd;

// Every XML body starts with this declaration, and an element's text follows it ending in CRLF,
// for example "<A>t</A>\r\n".
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
constexpr char kKeyText[] = "09140320090507";

// Byte i has the value i, so any range can be checked by position: offset 10 with length 20 gives
// the bytes 10 through 29.
std::string Bytes100() {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// The delimiter is "--" plus the boundary "------Corvane" from MimeOfKind(101), which gives eight
// dashes. A part is that delimiter, its name, an optional Content-Type, and an empty line. A part
// with no type, such as a form field, has no Content-Type line.
std::string PartHead(const std::string& name, const std::string& type = {}) {
    std::string head = "--------Corvane\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n";
    if (!type.empty()) head += "Content-Type: " + type + "\r\n";
    return head + "\r\n";
}

// log_ captures what the library logs so tests can search it, codec_ supplies the real codec's
// functions, and folder_ holds the files the documents attach.
class Bodies : public ::testing::Test {
protected:
    // The whole body, read in pieces of `piece` bytes until a read gives nothing.
    std::string ReadAll(CZebCmd& doc, std::size_t piece = 1 << 16) {
        // Reads until a read returns nothing. The guard stops after 100000 reads, so a body that
        // never ends fails the test instead of hanging it. A failed read is reported, and the
        // bytes read so far are returned.
        std::string all;
        std::vector<char> buffer(piece);
        for (int guard = 0; guard < 100000; ++guard) {
            std::size_t got = 0;
            if (!doc.ReadBody(buffer.data(), buffer.size(), got)) {
                ADD_FAILURE() << "read failed with " << doc.LastError();
                break;
            }
            if (got == 0) break;
            all.append(buffer.data(), got);
        }
        return all;
    }

    std::string File(const std::string& name, std::string_view bytes) {
        const auto path = folder_ / name;
        WriteFile(path, bytes);
        return path.string();
    }

    LogInFolder log_;
    RealCodec codec_;
    TempDir folder_;
};

// Type lookups ignore case but need the exact text: a trailing space or a charset parameter gives
// 0. The multipart type matches only with its boundary, and unknown kinds (0, 99, -1) map back to
// octet-stream.
TEST(ContentKinds, LookUpTypesExtensionsAndKinds) {
    using namespace obxxpars;
    const std::pair<const char*, std::int32_t> mimes[] = {
        {"application/octet-stream", 1},
        {"TEXT/XML", 2},
        {"application/xml", 2},
        {"Image/Tiff", 5},
        {"text/xml ", 0},
        {"text/xml; charset=UTF-8", 0},
        {"", 0},
        {"application/x-www-form-urlencoded", 100},
        {"multipart/form-data; boundary=------Corvane", 101}};
    for (const auto& [mime, kind] : mimes)
        EXPECT_EQ(KindOfMime(mime), kind) << mime;

    // Only the part after the last dot of the final path element counts, case ignored. "a.tar.pdf"
    // gives 6, while "/dir.xml/file", "noext" and "trailing." give 0.
    const std::pair<const char*, std::int32_t> files[] = {
        {"scan.TIF", 5},  {"/in/a.tiff", 5}, {"a.bin", 0},    {"x.JPE", 7},
        {"page.htm", 3},  {"a.tar.pdf", 6},  {"noext", 0},    {"/dir.xml/file", 0},
        {"trailing.", 0}, {"r.Xml", 2},      {"note.txt", 4}, {"p.png", 8},
        {"", 0}};
    for (const auto& [file, kind] : files)
        EXPECT_EQ(KindOfFile(file), kind) << file;

    const std::pair<std::int32_t, const char*> types[] = {
        {0, "application/octet-stream"},
        {1, "application/octet-stream"},
        {2, "application/xml"},
        {3, "text/html"},
        {5, "image/tiff"},
        {7, "image/jpeg"},
        {99, "application/octet-stream"},
        {-1, "application/octet-stream"},
        {101, "multipart/form-data; boundary=------Corvane"}};
    for (const auto& [kind, type] : types)
        EXPECT_EQ(MimeOfKind(kind), type) << kind;
}

// Form fields x elements x attached file, with the exact bytes each combination sends.
TEST_F(Bodies, EachCombinationBuildsItsKindWithExactBytes) {
    // Each row adds fields, an element and a file, then checks the kind and every byte. One source
    // alone gives its own kind: 100 for fields, 2 for XML, and the file's extension kind for a
    // file. Any two together give 101.
    const std::string tif = File("scan.TIF", "TIFFDATA");
    const std::string xml = std::string(kDeclaration) + "<A>t</A>\r\n";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> fields;
        bool element;
        bool file;
        std::int32_t kind;
        std::string bytes;
    };
    // In the url-encoded form, spaces become '+', reserved and non-ASCII bytes become %XX, and an
    // unnamed field is dropped. In multipart the same unnamed field is kept as a part with an
    // empty name, the element goes in "datafile", the file goes in "binfile", and the body ends
    // with the closing delimiter and no CRLF.
    const Case cases[] = {
        {"fields", {{"a", "1"}, {"b", "x y"}}, false, false, 100, "a=1&b=x+y"},
        {"unnamed field left out", {{"", "v"}, {"c", "2"}}, false, false, 100, "c=2"},
        {"encoded names and values",
         {{"k&=", "\xC3\xA9/"}, {"e", ""}},
         false,
         false,
         100,
         "k%26%3D=%C3%A9%2F&e="},
        {"nothing", {}, false, false, 100, ""},
        {"element", {}, true, false, 2, xml},
        {"raw file", {}, false, true, 5, "TIFFDATA"},
        {"element and file",
         {},
         true,
         true,
         101,
         PartHead("datafile", "application/xml") + xml + PartHead("binfile", "image/tiff") + "TIFFDATA" +
             "\r\n--------Corvane--"},
        {"fields and element",
         {{"a", "1 2"}, {"", "n"}},
         true,
         false,
         101,
         PartHead("a") + "1 2\r\n" + PartHead("") + "n\r\n" + PartHead("datafile", "application/xml") + xml +
             "\r\n--------Corvane--"},
        {"fields and file",
         {{"a", "1"}},
         false,
         true,
         101,
         PartHead("a") + "1\r\n" + PartHead("binfile", "image/tiff") + "TIFFDATA\r\n--------Corvane--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZebCmd doc(kNames, codec_.Api());
        for (const auto& [name, value] : c.fields)
            doc.AddFormField(name, value);
        if (c.element) doc.AddTextElement(kA, "t");
        if (c.file) doc.SetFile(tif.c_str());
        // The kind is known from the contents before anything is built.
        EXPECT_EQ(doc.BodyKind(), c.kind);
        ASSERT_TRUE(doc.BuildBody()) << doc.LastError();
        EXPECT_EQ(doc.BodySize(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(ReadAll(doc), c.bytes);
        // After a full read, a body with a file is 8 bytes shorter, because the file part counts
        // only its unread bytes. In the "raw file" row the size goes from 8 to 0, while XML, form
        // and multipart text keep their full length.
        EXPECT_EQ(doc.BodySize(), static_cast<std::int64_t>(c.bytes.size()) - (c.file ? 8 : 0))
            << "the streams keep their full length, the file counts what is left";
    }
}

// BuildXml sends only the elements; the form field and the attached file are ignored. The read in
// 5-byte pieces checks that pieces join up across the declaration.
TEST_F(Bodies, XmlBodyIsTheDocumentsTextWhateverElseItHolds) {
    CZebCmd doc(kNames, codec_.Api());
    doc.AddFormField("a", "1");
    doc.SetFile(File("a.bin", "xx").c_str());
    doc.AddTextElement(kA, "t");
    ASSERT_TRUE(doc.BuildXml());
    const std::string xml = std::string(kDeclaration) + "<A>t</A>\r\n";
    EXPECT_EQ(doc.BodySize(), static_cast<std::int64_t>(xml.size()));
    EXPECT_EQ(ReadAll(doc, 5), xml);
}

// A length of 0 means up to the end, and a length past the end is cut at the end. An offset at or
// past the end gives an empty body, and negative values leave the whole file.
TEST_F(Bodies, FileRangesAreCutFromTheFile) {
    const std::string path = File("hundred.bin", Bytes100());
    const std::string all = Bytes100();
    struct Case {
        std::int32_t offset, length;
        std::string bytes;
    };
    const Case cases[] = {
        {0, 0, all},
        {10, 20, all.substr(10, 20)},
        {10, 0, all.substr(10)},
        {10, 200, all.substr(10)},
        {0, 30, all.substr(0, 30)},
        {99, 0, all.substr(99)},
        {100, 0, ""},
        {150, 5, ""},
        {-5, -1, all},  // negatives count as not set
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.length);
        CZebCmd doc(kNames, codec_.Api());
        doc.SetFile(path.c_str());
        doc.SetFileRange(c.offset, c.length);
        ASSERT_TRUE(doc.BuildBody());
        EXPECT_EQ(doc.BodySize(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(ReadAll(doc, 7), c.bytes);
    }
}

// After 8 of the 20 bytes are read, 12 remain. Building again starts over at the range start, so
// the size goes back to 20 and the whole range is read.
TEST_F(Bodies, ARebuildAfterAPartialReadSendsTheWholeRange) {
    CZebCmd doc(kNames, codec_.Api());
    doc.SetFile(File("hundred.bin", Bytes100()).c_str());
    doc.SetFileRange(10, 20);
    ASSERT_TRUE(doc.BuildBody());
    char buffer[8];
    std::size_t got = 0;
    ASSERT_TRUE(doc.ReadBody(buffer, sizeof buffer, got));
    EXPECT_EQ(got, sizeof buffer);
    EXPECT_EQ(doc.BodySize(), 12);

    ASSERT_TRUE(doc.BuildBody());
    EXPECT_EQ(doc.BodySize(), 20);
    EXPECT_EQ(ReadAll(doc), Bytes100().substr(10, 20));
}

// Reading in 3-byte pieces still joins into exactly BodySize bytes, with the file's bytes directly
// before the closing delimiter.
TEST_F(Bodies, SmallPiecesReturnTheBodyInOrderThenNothing) {
    CZebCmd doc(kNames, codec_.Api());
    doc.AddFormField("f", "v");
    doc.AddTextElement(kB, "text");
    doc.SetFile(File("hundred.bin", Bytes100()).c_str());
    ASSERT_TRUE(doc.BuildBody());
    const auto size = static_cast<std::size_t>(doc.BodySize());
    const std::string whole = ReadAll(doc, 3);
    EXPECT_EQ(whole.size(), size);
    EXPECT_NE(whole.find(Bytes100() + "\r\n--------Corvane--"), std::string::npos);

    char buffer[4];
    // got starts at 99 to show that a read after the end really sets it to 0. A zero-size buffer
    // also succeeds with 0.
    std::size_t got = 99;
    EXPECT_TRUE(doc.ReadBody(buffer, sizeof buffer, got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(doc.ReadBody(buffer, 0, got));
    EXPECT_EQ(got, 0u);
}

// The request line is the method, the path and "USB". Method 0 is a POST with Content-Length and
// the XML, 1 is a GET with no body, and any other value is a POST with no body. With escape, the
// string esc opens and closes the whole text.
TEST_F(Bodies, UsbRequestsFrameTheBodyForEveryMethod) {
    const std::string esc = "\x1b%12345X\r\n";
    const std::string xml = std::string(kDeclaration) + "<A>t</A>\r\n";
    struct Case {
        std::int32_t method;
        bool escape;
        std::string bytes;
    };
    const Case cases[] = {
        {0, true,
         esc + "POST /x USB\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml + esc},
        {0, false, "POST /x USB\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml},
        {1, true, esc + "GET /x USB\r\n" + esc},
        {1, false, "GET /x USB\r\n"},
        {2, true, esc + "POST /x USB\r\n" + esc},
        {2, false, "POST /x USB\r\n"},
        {-1, false, "POST /x USB\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.method << "," << c.escape);
        CZebCmd doc(kNames, codec_.Api());
        doc.AddTextElement(kA, "t");
        ASSERT_TRUE(doc.BuildUsbRequest(c.method, "/x", c.escape));
        EXPECT_EQ(doc.BodySize(), static_cast<std::int64_t>(c.bytes.size()));
        EXPECT_EQ(ReadAll(doc, 5), c.bytes);
    }

    // A raw file behind the request text, the range length in Content-Length.
    CZebCmd doc(kNames, codec_.Api());
    doc.SetFile(File("hundred.bin", Bytes100()).c_str());
    doc.SetFileRange(90, 0);
    ASSERT_TRUE(doc.BuildUsbRequest(0, "/scan", true));
    EXPECT_EQ(ReadAll(doc),
              esc + "POST /scan USB\r\nContent-Length: 10\r\n\r\n" + Bytes100().substr(90) + esc);
}

// A missing file or folder and a folder given as the file each fail both builds with the code
// shown, whether or not an element comes before the file part. The failed build leaves no body
// behind.
TEST_F(Bodies, FilesThatCannotBeReadFailTheBuildAndLeaveNothing) {
    TempDir folder;
    struct Case {
        const char* name;
        std::string path;
        std::uint32_t code;
    };
    const Case cases[] = {
        {"missing", (folder / "missing.bin").string(), 2},
        {"missing folder", (folder / "no" / "x.bin").string(), 2},
        {"folder", folder.Path().string(), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool withElement : {false, true}) {
            CZebCmd doc(kNames, codec_.Api());
            if (withElement) doc.AddTextElement(kA, "t");
            doc.SetFile(c.path.c_str());
            EXPECT_FALSE(doc.BuildBody());
            EXPECT_EQ(doc.LastError(), c.code);
            EXPECT_EQ(doc.BodySize(), 0) << "the partly built body is freed";
            EXPECT_EQ(ReadAll(doc), "");
            EXPECT_FALSE(doc.BuildUsbRequest(0, "/x", true));
            EXPECT_EQ(doc.LastError(), c.code);
            EXPECT_EQ(doc.BodySize(), 0);
        }
    }
    const std::string log = WithoutStamps(log_.Text());
    // Opening a missing file and opening a folder are logged under different zebcmd site tags.
    EXPECT_NE(log.find("zebcmd(264) : obxxpars::FileError Error(2)\r\nMessage: Cannot open the file "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("zebcmd(340) : obxxpars::FileError Error(5)"), std::string::npos) << log;

    // Skipped when running as root, because root can still open a file with mode 0.
    if (::geteuid() != 0) {
        const std::string locked = File("locked.bin", "x");
        ::chmod(locked.c_str(), 0);
        CZebCmd doc(kNames, codec_.Api());
        doc.SetFile(locked.c_str());
        EXPECT_FALSE(doc.BuildBody());
        EXPECT_EQ(doc.LastError(), 5u);
    }
}

// Cutting the file to 10 bytes after the build leaves 92 promised bytes missing after the first 8.
// The second read fails with 38, frees the body and logs a FileError.
TEST_F(Bodies, AFileThatShrinksAfterTheBuildFailsTheRead) {
    const std::string path = File("hundred.bin", Bytes100());
    CZebCmd doc(kNames, codec_.Api());
    doc.SetFile(path.c_str());
    ASSERT_TRUE(doc.BuildBody());
    ASSERT_EQ(::truncate(path.c_str(), 10), 0);
    char buffer[64];
    std::size_t got = 0;
    EXPECT_TRUE(doc.ReadBody(buffer, 8, got));
    EXPECT_FALSE(doc.ReadBody(buffer, sizeof buffer, got));
    EXPECT_EQ(doc.LastError(), 38u);
    EXPECT_EQ(doc.BodySize(), 0) << "a failed read frees the body";
    EXPECT_NE(WithoutStamps(log_.Text()).find("zebcmd(193) : obxxpars::FileError Error(38)"),
              std::string::npos);
}

// FailingCodec makes ZebMBCSToUTF8 return 999, which the XML builds turn into 13. BuildBody fails
// the same way because the element still needs converting.
TEST_F(Bodies, CodecFailuresFailXmlBodiesAndDropFormFields) {
    // A text that cannot be converted fails the XML body with 13 and frees it.
    const obxxpars::CodecApi failing = FailingCodec(codec_.Api(), "ZebMBCSToUTF8", 999);
    CZebCmd doc(kNames, failing);
    doc.AddTextElement(kA, "t");
    EXPECT_FALSE(doc.BuildXml());
    EXPECT_EQ(doc.LastError(), 13u);
    EXPECT_EQ(doc.BodySize(), 0);
    EXPECT_FALSE(doc.BuildBody());
    EXPECT_EQ(doc.LastError(), 13u);

    // Form fields that cannot be converted are left out, the body still builds.
    CZebCmd form(kNames, failing);
    form.AddFormField("a", "1");
    EXPECT_TRUE(form.BuildBody());
    EXPECT_EQ(form.BodySize(), 0);
    const std::string log = WithoutStamps(log_.Text());
    EXPECT_NE(log.find("zebcmd(860) : ZebMBCSToUTF8 Error(999)"), std::string::npos) << log;
    EXPECT_NE(log.find("zebcmd(222) : obxxpars::CodecError Error(0)"), std::string::npos) << log;

    // A marked text without a key text never goes out readable.
    CZebCmd secret(kNames, codec_.Api());
    secret.AddTextElement(kB, "pw")->SetScrambled(true);
    EXPECT_FALSE(secret.BuildBody());
    EXPECT_EQ(secret.LastError(), 13u);
}

// LogFormOf takes the body offset where a piece starts and masks whatever part of the scrambled
// element's text falls inside that piece. Here the masked text appears as eight asterisks.
TEST_F(Bodies, TheLogFormMasksScrambledTextsWhereverTheyLie) {
    CZebCmd doc(kNames, codec_.Api());
    doc.SetKeyText(kKeyText);
    doc.AddTextElement(kA, "user");
    doc.AddTextElement(kB, "secret")->SetScrambled(true);
    doc.SetFile(File("a.txt", "FILE").c_str());
    ASSERT_TRUE(doc.BuildBody());
    const std::string body = ReadAll(doc);
    const std::string shown = doc.LogFormOf(0, body);
    EXPECT_EQ(MaskScrambled(body).find("<B>*</B>") != std::string::npos, true);
    // Everything but the text between <B> and </B> is shown as it is.
    EXPECT_EQ(shown, body.substr(0, body.find("<B>") + 3) + "********" + body.substr(body.find("</B>")));
    // A piece that holds part of the text shows that part masked.
    EXPECT_EQ(
        doc.LogFormOf(0, body.substr(0, body.find("<B>") + 10)).find(body.substr(body.find("<B>") + 3, 7)),
        std::string::npos);
    // Pieces after the text are shown as they are.
    const std::int64_t after = static_cast<std::int64_t>(body.find("FILE"));
    EXPECT_EQ(doc.LogFormOf(after, "FILE"), "FILE");

    // The same inside a USB request.
    ASSERT_TRUE(doc.BuildUsbRequest(0, "/x", true));
    const std::string usb = ReadAll(doc);
    EXPECT_EQ(doc.LogFormOf(0, usb).find(body.substr(body.find("<B>") + 3, 64)), std::string::npos);
    EXPECT_NE(doc.LogFormOf(0, usb).find("<B>********</B>"), std::string::npos);
}

// FreeBody drops only the built body, so a rebuild works. Reset also empties the document, which
// then reports the form kind 100, the same as the "nothing" row above.
TEST_F(Bodies, ResetAndFreeReleaseTheBody) {
    CZebCmd doc(kNames, codec_.Api());
    doc.AddTextElement(kA, "t");
    doc.SetFile(File("a.bin", "data").c_str());
    ASSERT_TRUE(doc.BuildBody());
    EXPECT_GT(doc.BodySize(), 0);
    doc.FreeBody();
    EXPECT_EQ(doc.BodySize(), 0);
    ASSERT_TRUE(doc.BuildBody());
    doc.Reset();
    EXPECT_EQ(doc.BodySize(), 0);
    EXPECT_EQ(doc.BodyKind(), 100);
    EXPECT_EQ(ReadAll(doc), "");
}

}  // namespace
