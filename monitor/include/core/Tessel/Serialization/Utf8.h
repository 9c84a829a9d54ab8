#pragma once

// The one conversion between UTF-8 and the wide text of the entry database's archives: the codecvt
// facet that Boost's own wide XML archives imbue, so that every file they wrote reads the same.
// The facet passes a surrogate encoded on its own as that unit, which is how older files hold
// characters outside the BMP.

#include <string>

namespace Tessel {
namespace Serialization {

// A whole document. Throws boost::archive::archive_exception: output_stream_error for a value that
// is no code point, input_stream_error for bytes that are not UTF-8.
std::string EncodeUtf8(const std::wstring& text);
std::wstring DecodeUtf8(const std::string& bytes);

// A narrow text of the model, in either direction: what is not a valid character (malformed or
// overlong UTF-8, a surrogate, a value beyond U+10FFFF) becomes U+FFFD.
std::wstring WidenUtf8(const std::string& text);
std::string NarrowUtf8(const std::wstring& wide);

}  // namespace Serialization
}  // namespace Tessel
