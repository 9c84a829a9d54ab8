#pragma once

#include <string>
#include <string_view>

#include "debuglog/LibraryLog.h"
#include "obxcodec/obxcodec.h"
#include "platform/dynlib.h"

namespace obxxpars {

// The eight functions of obxcodec that the library uses. The core calls the codec only through
// this, so that tests can hand it failing fakes.
struct CodecApi {
    obxcodec::TextCodec xmlDecode = nullptr;
    obxcodec::TextCodec xmlEncode = nullptr;
    obxcodec::ByteEncoder urlEncode = nullptr;
    obxcodec::ByteEncoder base64Encode = nullptr;
    obxcodec::PasswordEncryptA passwordEncryptWithDate = nullptr;
    obxcodec::NarrowToNarrow utf8ToMbcs = nullptr;
    obxcodec::NarrowToNarrow mbcsToUtf8 = nullptr;
    obxcodec::CodecFree codecFree = nullptr;
};

// Binds the eight functions by name, in the order of the start-up. The first one missing is
// written to the log as a system error with its name and line, and binding stops there.
bool BindCodec(const platform::DynLib& library, CodecApi& api, debuglog::LibraryLog& log);

// Runs a text codec function over `text` and returns a copy of its output, whose block is released
// at once. A non-zero result is logged as a codec error at `site` under `name` and thrown.
std::string RunTextCodec(const CodecApi& api, obxcodec::TextCodec function, std::string_view text,
                         debuglog::Site site, const char* name);

// The same for an encoder of bytes (Base64, URL encoding).
std::string RunByteEncoder(const CodecApi& api, obxcodec::ByteEncoder function, std::string_view bytes,
                           debuglog::Site site, const char* name);

// The 64 hexadecimal digits of `text` scrambled with `keyText`, logged and thrown like the above.
std::string ScrambleWithDate(const CodecApi& api, std::string_view text, std::string_view keyText,
                             debuglog::Site site, const char* name);

}  // namespace obxxpars
