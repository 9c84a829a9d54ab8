#pragma once

#include <ctime>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "httpxml/CodecApi.h"
#include "platform/dynlib.h"
#include "testkit/testkit.h"

namespace httpxml_test {

using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// The built obxcodec.so, bound as the library binds it at start-up.
class RealCodec {
public:
    RealCodec();
    const obxxpars::CodecApi& Api() const noexcept { return api_; }
    const platform::DynLib& Library() const noexcept { return library_; }
    // The scrambled text unscrambled with the same key text.
    std::string Unscramble(const std::string& scrambled, const std::string& keyText) const;

private:
    platform::DynLib library_;
    obxxpars::CodecApi api_;
};

// The real codec, except that the named function fails with `result`.
obxxpars::CodecApi FailingCodec(const obxxpars::CodecApi& real, const std::string& function, int result);

// Points the library's log at an empty obxxpars.log in a temporary folder, with a tick source
// that advances 1 ms per stamp and a fixed local time.
// 05 March 2009 14:07:09, the local time that the test logs show.
std::tm FixedLocalTime();

class LogInFolder {
public:
    explicit LogInFolder(bool createLog = true);
    ~LogInFolder();
    const TempDir& Folder() const noexcept { return folder_; }
    std::filesystem::path LogPath() const { return folder_ / "obxxpars.log"; }
    std::string Text() const { return ReadFile(LogPath()); }

private:
    TempDir folder_;
};

// The log's text with every "[s.mmm] " stamp removed.
std::string WithoutStamps(const std::string& text);

// The text with every run of exactly 64 upper-case hexadecimal digits (a scrambled text) as "*".
std::string MaskScrambled(const std::string& text);

// The log's lines (split at CR LF).
std::vector<std::string> Lines(const std::string& text);

}  // namespace httpxml_test

#include "zebcmd/ZebCmd.h"

namespace httpxml_test {

// The element names of the tests; tags are their indexes.
inline const char* const kNames[] = {"A", "B", "C", "D", "COM", nullptr};
enum Tag : std::int32_t { kA, kB, kC, kD, kCom, kCount };

// A compact picture of a tree: name(tag)[attributes]"text"{children}, siblings joined by ",".
std::string Dump(const obxxpars::CXmlNode& node);
// The top-level elements of a document.
std::string Dump(const obxxpars::CZebCmd& document);

}  // namespace httpxml_test
