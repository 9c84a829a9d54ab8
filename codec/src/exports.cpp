// The library's boundary: argument checks, the out-parameter rules and the mapping of every
// failure to a result code. Nothing is thrown across it.
#include <new>
#include <string>
#include <type_traits>

#include "Exception.h"
#include "MD5Codec.h"
#include "PasswordCodec.h"
#include "obxcodec/obxcodec.h"
#include "zebcodec/Charset.h"

using namespace obxcodec;
using zebcodec::Output;

namespace {

// Runs work and turns each exception into a result code, so nothing escapes the noexcept boundary.
// Any code that work returns itself passes through unchanged, and WidePassword relies on this to
// return a narrow call's failure as is.
template <class F>
int Guard(F&& work) noexcept {
    try {
        return work();
    } catch (const zebcodec::InvalidPassword&) {
        return kInvalidPassword;
    } catch (const zebcodec::MD5Exception&) {
        return kCryptoFailure;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (...) {
        // The catch-all comes last. Any exception not named above becomes kFailure.
        return kFailure;
    }
}

// Input that cannot be read safely: refused before anything is touched.
template <class T, class Len>
bool BadInput(const T* data, Len length) {
    // Only a signed length can be negative. The if constexpr keeps this test out of unsigned
    // instantiations, where it could never be true.
    if constexpr (std::is_signed_v<Len>)
        if (length < 0) return true;
    // A null pointer is accepted only with length 0, so empty input may arrive as nullptr. The
    // memory behind a non-null pointer is not examined.
    return !data && length != 0;
}

// Also requires both out-parameter pointers to be non-null. The value already in *out is never
// read.
template <class T, class Len, class Out, class OutLen>
bool BadArguments(const T* data, Len length, Out** out, OutLen* outLen) {
    return BadInput(data, length) || !out || !outLen;
}

// Encoders and conversions: outLen is cleared first, empty input gives no block.
template <class In, class Out, class Convert>
int RunTextCodec(const In* in, std::int32_t length, Out** out, std::int32_t* outLen, Convert convert) {
    // Bad arguments return before anything is written. After this check, *outLen is zeroed before
    // any work, so a throw from convert leaves it at 0 and never reaches HandOver.
    if (BadArguments(in, length, out, outLen)) return kFailure;
    *outLen = 0;
    // Empty input succeeds at once, with *outLen 0 and *out unwritten, so the caller has no block
    // to release.
    if (length == 0) return kOk;
    return Guard([&] {
        // length is known to be non-negative here, so the cast to size_t keeps its value.
        auto result = convert(in, static_cast<std::size_t>(length));
        result.block.HandOver(out, result.length, outLen);
        return kOk;
    });
}

int EncryptPasswordA(zebcodec::PasswordCodec::Variant variant, const char* password, std::uint32_t length,
                     const char* keyText, std::uint32_t keyTextLength, char** out, std::uint32_t* outLen) {
    // The key text follows the same rule, so it may be null when its length is 0.
    if (BadArguments(password, length, out, outLen) || BadInput(keyText, keyTextLength)) return kFailure;
    *outLen = 0;
    // Validity is checked before any key stream is built. The raw check codes 31 and 32 both
    // collapse to kInvalidPassword here.
    if (zebcodec::CheckPassword(password, length) != 0) return kInvalidPassword;
    return Guard([&] {
        // A new codec, and so a new MD5 digest, is built on each call from KeyMaterial::Current()
        // and the key text.
        const zebcodec::PasswordCodec codec(zebcodec::KeyMaterial::Current(), variant, keyText,
                                            keyTextLength);
        auto result = codec.Encrypt(password, length);
        result.block.HandOver(out, result.length, outLen);
        return kOk;
    });
}

int DecryptPasswordA(zebcodec::PasswordCodec::Variant variant, const char* scrambled, std::uint32_t length,
                     const char* keyText, std::uint32_t keyTextLength, char** out, std::uint32_t* outLen) {
    if (BadArguments(scrambled, length, out, outLen) || BadInput(keyText, keyTextLength)) return kFailure;
    *outLen = 0;
    // There is no early check here. Malformed hex and invalid decoded passwords come back as
    // InvalidPassword thrown by Decrypt, which Guard maps to kInvalidPassword.
    return Guard([&] {
        const zebcodec::PasswordCodec codec(zebcodec::KeyMaterial::Current(), variant, keyText,
                                            keyTextLength);
        auto result = codec.Decrypt(scrambled, length);
        result.block.HandOver(out, result.length, outLen);
        return kOk;
    });
}

// A wide text as UTF-8; empty input gives an empty text.
std::string ToUtf8(const char16_t* text, std::uint32_t units) {
    // The early return means a null text with length 0 never reaches WideToUtf8.
    if (units == 0) return {};
    const Output<char> utf8 = zebcodec::WideToUtf8(text, units);
    return std::string(utf8.block.data(), utf8.length);
}

// Converts the wide arguments to UTF-8, calls an exported narrow function, and converts its result
// back to UTF-16. Because narrow is a full export, its own argument checks and its own Guard run
// again on the UTF-8 copies.
template <class NarrowCall>
int WidePassword(const char16_t* text, std::uint32_t length, const char16_t* keyText,
                 std::uint32_t keyTextLength, char16_t** out, std::uint32_t* outLen, NarrowCall narrow) {
    return Guard([&] {
        const std::string narrowText = ToUtf8(text, length);
        const std::string narrowKey = ToUtf8(keyText, keyTextLength);
        char* result = nullptr;
        std::uint32_t resultLength = 0;
        const int code =
            narrow(narrowText.data(), static_cast<std::uint32_t>(narrowText.size()), narrowKey.data(),
                   static_cast<std::uint32_t>(narrowKey.size()), &result, &resultLength);
        // A narrow failure code is returned unchanged. The release guard below is set up only
        // after a success.
        if (code != kOk) return code;
        // The narrow call has handed over its block; it is ours to release on every path.
        struct Release {
            char* block;
            // The destructor runs whether Utf8ToWide returns or throws, so the narrow block is
            // freed on each path through the rest of the lambda.
            ~Release() { ZebCodecFree(block); }
        } release{result};
        // An empty narrow result gives kOk with *outLen still 0 from the macro and *out unwritten.
        // The narrow block is still freed.
        if (resultLength == 0) return kOk;
        // Example: a 64-digit scrambled text comes back as 64 UTF-16 units.
        auto wide = zebcodec::Utf8ToWide(result, resultLength);
        wide.block.HandOver(out, wide.length, outLen);
        return kOk;
    });
}

}  // namespace

// The four narrow password exports differ only in variant and direction. Each one forwards its
// arguments unchanged.
OBXCODEC_API int ZebPasswordEncryptWithDateA(const char* password, std::uint32_t passwordLen,
                                             const char* keyText, std::uint32_t keyTextLen, char** out,
                                             std::uint32_t* outLen) {
    return EncryptPasswordA(zebcodec::PasswordCodec::Variant::Date, password, passwordLen, keyText,
                            keyTextLen, out, outLen);
}

OBXCODEC_API int ZebPasswordEncryptWithStringA(const char* password, std::uint32_t passwordLen,
                                               const char* keyText, std::uint32_t keyTextLen, char** out,
                                               std::uint32_t* outLen) {
    return EncryptPasswordA(zebcodec::PasswordCodec::Variant::String, password, passwordLen, keyText,
                            keyTextLen, out, outLen);
}

OBXCODEC_API int ZebPasswordDecryptWithDateA(const char* scrambled, std::uint32_t scrambledLen,
                                             const char* keyText, std::uint32_t keyTextLen, char** out,
                                             std::uint32_t* outLen) {
    return DecryptPasswordA(zebcodec::PasswordCodec::Variant::Date, scrambled, scrambledLen, keyText,
                            keyTextLen, out, outLen);
}

OBXCODEC_API int ZebPasswordDecryptWithStringA(const char* scrambled, std::uint32_t scrambledLen,
                                               const char* keyText, std::uint32_t keyTextLen, char** out,
                                               std::uint32_t* outLen) {
    return DecryptPasswordA(zebcodec::PasswordCodec::Variant::String, scrambled, scrambledLen, keyText,
                            keyTextLen, out, outLen);
}

// Builds the four wide password exports. CheckFirst is true only for encryption, where a unit of
// 0x80 or above is refused as kInvalidPassword before any conversion. Since every accepted unit is
// below 0x80, its UTF-8 form is one byte per unit. Decryption skips this check because the narrow
// decrypt validates its hex input.
#define ZEB_WIDE_PASSWORD(Name, Narrow, CheckFirst)                                                     \
    OBXCODEC_API int Name(const char16_t* text, std::uint32_t textLen, const char16_t* keyText,         \
                          std::uint32_t keyTextLen, char16_t** out, std::uint32_t* outLen) {            \
        if (BadArguments(text, textLen, out, outLen) || BadInput(keyText, keyTextLen)) return kFailure; \
        *outLen = 0;                                                                                    \
        if (CheckFirst && ZebIsValidPasswordW(text, textLen) != kOk) return kInvalidPassword;           \
        return WidePassword(text, textLen, keyText, keyTextLen, out, outLen, Narrow);                   \
    }

// Each narrow export is passed to WidePassword as a plain function pointer.
ZEB_WIDE_PASSWORD(ZebPasswordEncryptWithDateW, ZebPasswordEncryptWithDateA, true)
ZEB_WIDE_PASSWORD(ZebPasswordEncryptWithStringW, ZebPasswordEncryptWithStringA, true)
ZEB_WIDE_PASSWORD(ZebPasswordDecryptWithDateW, ZebPasswordDecryptWithDateA, false)
ZEB_WIDE_PASSWORD(ZebPasswordDecryptWithStringW, ZebPasswordDecryptWithStringA, false)

#undef ZEB_WIDE_PASSWORD

OBXCODEC_API int ZebIsValidPasswordA(const char* password, std::uint32_t passwordLen) {
    // Returns CheckPassword's raw code rather than kInvalidPassword. Example: 33 ASCII bytes give
    // 31, and a byte of 0xE9 gives 32. Null with a nonzero length gives kFailure instead.
    if (BadInput(password, passwordLen)) return kFailure;
    return zebcodec::CheckPassword(password, passwordLen);
}

OBXCODEC_API int ZebIsValidPasswordW(const char16_t* password, std::uint32_t passwordLen) {
    if (BadInput(password, passwordLen)) return kFailure;
    return zebcodec::CheckPassword(password, passwordLen);
}

// All text conversions go through RunTextCodec and share its int32 lengths and its empty-input
// rule.
OBXCODEC_API int ZebWCSToMBCS(const char16_t* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::WideToAnsi);
}

OBXCODEC_API int ZebWCSToUTF8(const char16_t* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::WideToUtf8);
}

OBXCODEC_API int ZebMBCSToWCS(const char* text, std::int32_t len, char16_t** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::AnsiToWide);
}

OBXCODEC_API int ZebUTF8ToWCS(const char* text, std::int32_t len, char16_t** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::Utf8ToWide);
}

// There is no direct route from ANSI to UTF-8. The UTF-16 intermediate lives only inside the
// lambda, and only the final block is handed over.
OBXCODEC_API int ZebMBCSToUTF8(const char* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, [](const char* in, std::size_t size) {
        const Output<char16_t> wide = zebcodec::AnsiToWide(in, size);
        return zebcodec::WideToUtf8(wide.block.data(), wide.length);
    });
}

// The same route in reverse. Bytes that are not valid UTF-8 are replaced during the UTF-16 step,
// before the ANSI conversion sees them.
OBXCODEC_API int ZebUTF8ToMBCS(const char* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, [](const char* in, std::size_t size) {
        const Output<char16_t> wide = zebcodec::Utf8ToWide(in, size);
        return zebcodec::WideToAnsi(wide.block.data(), wide.length);
    });
}

// The Base64 and URL encoders take raw bytes and produce text.
OBXCODEC_API int ZebBase64Encode(const unsigned char* data, std::int32_t len, char** out,
                                 std::int32_t* outLen) {
    return RunTextCodec(data, len, out, outLen, zebcodec::Base64Encode);
}

OBXCODEC_API int ZebURLEncode(const unsigned char* data, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(data, len, out, outLen, zebcodec::URLEncode);
}

OBXCODEC_API int ZebXMLEncode(const char* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::XMLEncode);
}

OBXCODEC_API int ZebXMLDecode(const char* text, std::int32_t len, char** out, std::int32_t* outLen) {
    return RunTextCodec(text, len, out, outLen, zebcodec::XMLDecode);
}

namespace {

// The cipher leaves both out-parameters as they were unless it succeeds.
template <class Apply>
int RunCipher(const unsigned char* data, std::uint32_t len, const unsigned char* key, std::uint32_t keyLen,
              unsigned char** out, std::uint32_t* outLen, Apply apply) {
    // Unlike RunTextCodec, this path neither zeroes *outLen nor stops early on empty data. A
    // failure therefore leaves both out-parameters as the caller set them, and zero-length data
    // still passes through the codec and HandOver.
    if (BadArguments(data, len, out, outLen) || BadInput(key, keyLen)) return kFailure;
    return Guard([&] {
        // The cipher key is derived again from key on every call. A null key with length 0 reaches
        // the codec.
        const zebcodec::MD5Codec codec(key, keyLen);
        auto result = apply(codec, data, len);
        result.block.HandOver(out, result.length, outLen);
        return kOk;
    });
}

}  // namespace

// The two cipher exports differ only in which codec member the lambda calls.
OBXCODEC_API int ZebMD5Encrypt(const unsigned char* data, std::uint32_t len, const unsigned char* key,
                               std::uint32_t keyLen, unsigned char** out, std::uint32_t* outLen) {
    return RunCipher(
        data, len, key, keyLen, out, outLen,
        [](const zebcodec::MD5Codec& c, const unsigned char* d, std::size_t n) { return c.Encrypt(d, n); });
}

OBXCODEC_API int ZebMD5Decrypt(const unsigned char* data, std::uint32_t len, const unsigned char* key,
                               std::uint32_t keyLen, unsigned char** out, std::uint32_t* outLen) {
    return RunCipher(
        data, len, key, keyLen, out, outLen,
        [](const zebcodec::MD5Codec& c, const unsigned char* d, std::size_t n) { return c.Decrypt(d, n); });
}

// Releases every block handed out by these exports. Because it calls std::free, handed-over blocks
// must be allocated compatibly with malloc, and a null pointer is accepted.
OBXCODEC_API void ZebCodecFree(void* block) {
    std::free(block);
}
