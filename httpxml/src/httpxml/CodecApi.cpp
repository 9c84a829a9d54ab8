/*
 * Binds the codec library's exported functions into a CodecApi and wraps calls to them. Each
 * wrapper checks that the input length fits the codec's length type, calls through the function
 * pointer (a null pointer counts as a failed call), and puts the output block under a CodecBlock
 * so it is released through codecFree whatever happens next. A non-zero result is logged and
 * thrown as a CodecError; otherwise a copy of the output is returned. The codec allocates every
 * output block, and only codecFree releases it.
 */
#include "httpxml/CodecApi.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

#include "httpxml/Errors.h"
#include "httpxml/LogSites.h"
#include "platform/last_error.h"

namespace obxxpars {
namespace {

// Releases a codec block as soon as its content has been copied.
class CodecBlock {
public:
    // Keeps a reference to the api, so the CodecApi must outlive the guard. A null block, or no
    // codecFree bound, makes the destructor do nothing.
    CodecBlock(const CodecApi& api, char* block) : api_(api), block_(block) {}
    CodecBlock(const CodecBlock&) = delete;
    CodecBlock& operator=(const CodecBlock&) = delete;
    ~CodecBlock() {
        if (block_ && api_.codecFree) api_.codecFree(block_);
    }

private:
    const CodecApi& api_;
    char* block_;
};

// Refuses texts that the codec's length type cannot express. For int32 anything over 2147483647
// bytes throws std::length_error, which CurrentFailure maps to kBadArguments.
template <class Length>
Length CheckedLength(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<Length>::max()))
        throw std::length_error("text too long for the codec");
    return static_cast<Length>(text.size());
}

// Writes the codec error line at `site` first and then throws, so the log names the site and the
// caller's handler still sees the failure.
[[noreturn]] void Fail(debuglog::Site site, const char* name, int result) {
    debuglog::Library().CodecError(site, name, result);
    throw CodecError(name, result);
}

}  // namespace

bool BindCodec(const platform::DynLib& library, CodecApi& api, debuglog::LibraryLog& log) {
    // Binding fills a local copy, so `api` keeps its old contents unless all eight functions are
    // found.
    CodecApi bound;
    // A missing name is logged with the thread's last error at its own site. The && chain below
    // stops at the first false, so later functions are neither bound nor logged.
    const auto bind = [&](auto& slot, const char* name, const debuglog::Site& site) {
        slot = library.Function<std::remove_reference_t<decltype(slot)>>(name);
        if (!slot) log.SystemError(site, platform::GetLastError(), name);
        return slot != nullptr;
    };
    const bool complete =
        bind(bound.xmlDecode, "ZebXMLDecode", sites::kBindXmlDecode) &&
        bind(bound.xmlEncode, "ZebXMLEncode", sites::kBindXmlEncode) &&
        bind(bound.urlEncode, "ZebURLEncode", sites::kBindUrlEncode) &&
        bind(bound.base64Encode, "ZebBase64Encode", sites::kBindBase64Encode) &&
        bind(bound.passwordEncryptWithDate, "ZebPasswordEncryptWithDateA", sites::kBindPasswordEncrypt) &&
        bind(bound.utf8ToMbcs, "ZebUTF8ToMBCS", sites::kBindUtf8ToMbcs) &&
        bind(bound.mbcsToUtf8, "ZebMBCSToUTF8", sites::kBindMbcsToUtf8) &&
        bind(bound.codecFree, "ZebCodecFree", sites::kBindCodecFree);
    if (complete) api = bound;
    return complete;
}

std::string RunTextCodec(const CodecApi& api, obxcodec::TextCodec function, std::string_view text,
                         debuglog::Site site, const char* name) {
    const std::int32_t length = CheckedLength<std::int32_t>(text);
    // Empty input returns empty without calling the codec.
    if (length == 0) return {};
    char* out = nullptr;
    std::int32_t outLength = 0;
    // A null function pointer takes the same log-and-throw path as a non-zero result.
    const int result = function ? function(text.data(), length, &out, &outLength) : obxcodec::kFailure;
    // The guard is made before the result check, so the block is also freed when Fail throws.
    const CodecBlock owned(api, out);
    if (result != obxcodec::kOk) Fail(site, name, result);
    // A null block or a non-positive length gives an empty string.
    return out && outLength > 0 ? std::string(out, static_cast<std::size_t>(outLength)) : std::string();
}

std::string RunByteEncoder(const CodecApi& api, obxcodec::ByteEncoder function, std::string_view bytes,
                           debuglog::Site site, const char* name) {
    const std::int32_t length = CheckedLength<std::int32_t>(bytes);
    if (length == 0) return {};
    char* out = nullptr;
    std::int32_t outLength = 0;
    const int result =
        function ? function(reinterpret_cast<const unsigned char*>(bytes.data()), length, &out, &outLength)
                 : obxcodec::kFailure;
    const CodecBlock owned(api, out);
    if (result != obxcodec::kOk) Fail(site, name, result);
    return out && outLength > 0 ? std::string(out, static_cast<std::size_t>(outLength)) : std::string();
}

std::string ScrambleWithDate(const CodecApi& api, std::string_view text, std::string_view keyText,
                             debuglog::Site site, const char* name) {
    // Unlike the two wrappers above, empty text still calls the function, and both lengths are
    // unsigned 32-bit.
    const std::uint32_t length = CheckedLength<std::uint32_t>(text);
    const std::uint32_t keyLength = CheckedLength<std::uint32_t>(keyText);
    char* out = nullptr;
    std::uint32_t outLength = 0;
    const int result =
        api.passwordEncryptWithDate
            ? api.passwordEncryptWithDate(text.data(), length, keyText.data(), keyLength, &out, &outLength)
            : obxcodec::kFailure;
    const CodecBlock owned(api, out);
    if (result != obxcodec::kOk) Fail(site, name, result);
    // Any non-null block is copied with outLength, even when that is 0.
    return out ? std::string(out, outLength) : std::string();
}

}  // namespace obxxpars
