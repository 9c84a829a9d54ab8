/*
 * Converts between UTF-16 and the multibyte encoding through the obxcodec functions, with one
 * wrapper that checks sizes and results and frees the codec's buffer.
 */
#include "Tessel/Utility/AnsiText.h"

#include <cstdint>
#include <limits>
#include <new>

#include "Tessel/Exceptions.h"
#include "obxcodec/obxcodec.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace {

template <class Out, class In, class Convert>
std::basic_string<Out> Run(const std::basic_string<In>& text, Convert convert) {
    if (text.empty()) return {};
    // The codec takes an int32 length, so longer input is refused as out of memory.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        BOOST_THROW_EXCEPTION(std::bad_alloc());
    Out* out = nullptr;
    std::int32_t length = 0;
    const int result = convert(text.data(), static_cast<std::int32_t>(text.size()), &out, &length);
    struct Release {
        Out* block;
        ~Release() { ZebCodecFree(block); }
    } release{out};
    if (result == obxcodec::kOutOfMemory) BOOST_THROW_EXCEPTION(std::bad_alloc());
    // Any other failure, or a null buffer with a nonzero length, is invalid data.
    if (result != obxcodec::kOk || (!out && length != 0))
        BOOST_THROW_EXCEPTION(SystemError(platform::error::kInvalidData));
    return std::basic_string<Out>(out, static_cast<std::size_t>(length));
}

}  // namespace

std::string ToAnsi(const std::u16string& text) {
    return Run<char>(text, ZebWCSToMBCS);
}

std::u16string FromAnsi(const std::string& text) {
    return Run<char16_t>(text, ZebMBCSToWCS);
}

}  // namespace Tessel
