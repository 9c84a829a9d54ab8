/*
 * Implements the test helpers declared in test_support.h. They bind the real codec library, build
 * codec tables in which one chosen function fails, and point the library's process-wide log at a
 * temporary folder with a counting tick source and a fixed clock. Text utilities support comparing
 * logs: removing stamps, masking 64-digit hexadecimal runs and splitting at CR LF, plus Dump for
 * trees. LogInFolder's constructor and destructor both reconfigure the shared log, so its lifetime
 * brackets every test that reads the log.
 */
#include "test_support.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "debuglog/LibraryLog.h"
#include "obxcodec/obxcodec.h"

namespace httpxml_test {

// Throws rather than leave a half-bound codec: first if the library fails to load, then if
// BindCodec cannot fill api_. The binding is given its own LibraryLog with an empty path source.
RealCodec::RealCodec() : library_(obxcodec::kLibraryName, obxcodec::kOrdinals) {
    if (!library_.IsLoaded()) throw std::runtime_error("obxcodec.so: " + library_.LoadError());
    debuglog::LibraryLog quiet([] { return std::filesystem::path(); });
    if (!obxxpars::BindCodec(library_, api_, quiet)) throw std::runtime_error("obxcodec.so lacks a function");
}

// Looks the decrypt function up by name on every call. A zero result with an output gives that
// text; anything else gives "<failed N>" with the code, so tests can compare strings either way.
// codecFree is called in both cases.
std::string RealCodec::Unscramble(const std::string& scrambled, const std::string& keyText) const {
    const auto decrypt = library_.Function<obxcodec::PasswordDecryptA>("ZebPasswordDecryptWithDateA");
    char* out = nullptr;
    std::uint32_t outLength = 0;
    const int result = decrypt(scrambled.data(), static_cast<std::uint32_t>(scrambled.size()), keyText.data(),
                               static_cast<std::uint32_t>(keyText.size()), &out, &outLength);
    std::string text =
        result == 0 && out ? std::string(out, outLength) : "<failed " + std::to_string(result) + ">";
    api_.codecFree(out);
    return text;
}

namespace {

// Same signatures as the codec's text and password functions; they ignore their arguments, leave
// the outputs untouched and return Result.
template <int Result>
int FailText(const char*, std::int32_t, char**, std::int32_t*) {
    return Result;
}
template <int Result>
int FailScramble(const char*, std::uint32_t, const char*, std::uint32_t, char**, std::uint32_t*) {
    return Result;
}

}  // namespace

// Copies the real table and replaces one function chosen by name. Any result other than the
// out-of-memory code becomes the generic failure code, so a request for 5 fakes kFailure. An
// unknown name throws invalid_argument.
obxxpars::CodecApi FailingCodec(const obxxpars::CodecApi& real, const std::string& function, int result) {
    obxxpars::CodecApi api = real;
    const bool outOfMemory = result == obxcodec::kOutOfMemory;
    const obxcodec::TextCodec text =
        outOfMemory ? &FailText<obxcodec::kOutOfMemory> : &FailText<obxcodec::kFailure>;
    if (function == "ZebXMLDecode")
        api.xmlDecode = text;
    else if (function == "ZebXMLEncode")
        api.xmlEncode = text;
    else if (function == "ZebUTF8ToMBCS")
        api.utf8ToMbcs = text;
    else if (function == "ZebMBCSToUTF8")
        api.mbcsToUtf8 = text;
    else if (function == "ZebPasswordEncryptWithDateA")
        api.passwordEncryptWithDate =
            outOfMemory ? &FailScramble<obxcodec::kOutOfMemory> : &FailScramble<obxcodec::kFailure>;
    else
        throw std::invalid_argument("no fake for " + function);
    return api;
}

// Fixed broken-down time; tm_year counts from 1900 and tm_mon from 0.
std::tm FixedLocalTime() {
    std::tm t{};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

// Creates an empty log file unless told not to, then moves the module file into the folder so the
// log lives beside it. It installs a tick counter starting at 5000 that advances by one on each
// read, and sets the fixed clock. The counter sits in a shared_ptr captured by the lambda, so it
// outlives this constructor. OpenCheck runs after all three settings.
LogInFolder::LogInFolder(bool createLog) {
    if (createLog) WriteFile(LogPath(), "");
    debuglog::LibraryLog& log = debuglog::Library();
    log.SetModuleFile(folder_ / "obxxpars.so");
    auto tick = std::make_shared<std::uint64_t>(5000);
    log.SetTickSource([tick] { return (*tick)++; });
    log.SetLocalTimeSource(FixedLocalTime);
    log.OpenCheck();
}

// Clears the module file and both sources, then calls OpenCheck again so the shared log no longer
// refers to this folder.
LogInFolder::~LogInFolder() {
    debuglog::LibraryLog& log = debuglog::Library();
    log.SetModuleFile({});
    log.SetTickSource(nullptr);
    log.SetLocalTimeSource(nullptr);
    log.OpenCheck();
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsUpperHex(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'F');
}

// The length of a "[s.mmm] " stamp at `at`, or 0.
std::size_t StampAt(const std::string& text, std::size_t at) {
    // Accepts "[", any blanks, an optional "-", at least one digit, ".", exactly three digits,
    // then "] ". For "[  12.345] x" at 0 it returns 11; any mismatch returns 0.
    std::size_t i = at;
    if (i >= text.size() || text[i++] != '[') return 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i < text.size() && text[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    if (i == digits || i >= text.size() || text[i++] != '.') return 0;
    for (int k = 0; k < 3; ++k)
        if (i >= text.size() || !IsDigit(text[i++])) return 0;
    if (text.compare(i, 2, "] ") != 0) return 0;
    return i + 2 - at;
}

}  // namespace

// Checks for a stamp at every position, not only at line starts, and skips the whole stamp where
// one begins.
std::string WithoutStamps(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t stamp = StampAt(text, i)) {
            i += stamp;
        } else {
            result += text[i++];
        }
    }
    return result;
}

// Measures each maximal run of 0-9 and A-F. A run of exactly 64 becomes one "*", and other runs
// are copied whole, so a 65-digit run stays unmasked. Lower-case digits never count.
std::string MaskScrambled(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t run = 0;
        while (i + run < text.size() && IsUpperHex(text[i + run]))
            ++run;
        if (run == 64) {
            result += '*';
            i += run;
        } else if (run > 0) {
            result.append(text, i, run);
            i += run;
        } else {
            result += text[i++];
        }
    }
    return result;
}

// A trailing CR LF adds no empty last line, two in a row give an empty line between them, and a
// final piece without CR LF is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

}  // namespace httpxml_test

namespace httpxml_test {

// Recursive: attributes and text appear only when non-empty, and children appear in braces,
// separated by commas.
std::string Dump(const obxxpars::CXmlNode& node) {
    std::string text = node.Name() + "(" + std::to_string(node.Tag()) + ")";
    if (!node.Attributes().empty()) text += "[" + node.Attributes() + "]";
    if (!node.Text().empty()) text += "\"" + node.Text() + "\"";
    if (node.ChildCount() != 0) {
        text += "{";
        for (std::size_t i = 0; i < node.ChildCount(); ++i) {
            if (i) text += ',';
            text += Dump(*node.Child(i));
        }
        text += "}";
    }
    return text;
}

// The root itself is not printed, only its children, so an empty document dumps as an empty
// string.
std::string Dump(const obxxpars::CZebCmd& document) {
    std::string text;
    const auto& root = document.Root();
    for (std::size_t i = 0; i < root.ChildCount(); ++i) {
        if (i) text += ',';
        text += Dump(*root.Child(i));
    }
    return text;
}

}  // namespace httpxml_test
