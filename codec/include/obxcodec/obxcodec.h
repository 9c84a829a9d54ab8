#pragma once

// obxcodec: encoders, character-set conversions, the password scrambler and the MD5-keyed stream
// cipher. Every function returns a result code; outputs are blocks of this library that the caller
// releases with ZebCodecFree only.

#include <cstdint>

#include "platform/dynlib.h"

#define OBXCODEC_API extern "C" __attribute__((visibility("default")))

namespace obxcodec {

// Result codes.
inline constexpr int kOk = 0;
inline constexpr int kOutOfMemory = 1;
inline constexpr int kInvalidPassword = 30;
inline constexpr int kPasswordTooLong = 31;
inline constexpr int kPasswordNotAscii = 32;
inline constexpr int kCryptoFailure = 100;
inline constexpr int kFailure = 999;

// Longest password the scrambler takes, in bytes or UTF-16 units.
inline constexpr unsigned kMaxPasswordLength = 32;
// Length of a scrambled text in hexadecimal digits.
inline constexpr unsigned kScrambledLength = 64;

}  // namespace obxcodec

// Password scrambler: date variant (key text as given) and string variant.
OBXCODEC_API int ZebPasswordEncryptWithDateA(const char* password, std::uint32_t passwordLen,
                                             const char* keyText, std::uint32_t keyTextLen, char** out,
                                             std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordEncryptWithDateW(const char16_t* password, std::uint32_t passwordLen,
                                             const char16_t* keyText, std::uint32_t keyTextLen,
                                             char16_t** out, std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordEncryptWithStringA(const char* password, std::uint32_t passwordLen,
                                               const char* keyText, std::uint32_t keyTextLen, char** out,
                                               std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordEncryptWithStringW(const char16_t* password, std::uint32_t passwordLen,
                                               const char16_t* keyText, std::uint32_t keyTextLen,
                                               char16_t** out, std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordDecryptWithDateA(const char* scrambled, std::uint32_t scrambledLen,
                                             const char* keyText, std::uint32_t keyTextLen, char** out,
                                             std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordDecryptWithDateW(const char16_t* scrambled, std::uint32_t scrambledLen,
                                             const char16_t* keyText, std::uint32_t keyTextLen,
                                             char16_t** out, std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordDecryptWithStringA(const char* scrambled, std::uint32_t scrambledLen,
                                               const char* keyText, std::uint32_t keyTextLen, char** out,
                                               std::uint32_t* outLen);
OBXCODEC_API int ZebPasswordDecryptWithStringW(const char16_t* scrambled, std::uint32_t scrambledLen,
                                               const char16_t* keyText, std::uint32_t keyTextLen,
                                               char16_t** out, std::uint32_t* outLen);
OBXCODEC_API int ZebIsValidPasswordA(const char* password, std::uint32_t passwordLen);
OBXCODEC_API int ZebIsValidPasswordW(const char16_t* password, std::uint32_t passwordLen);

// Character-set conversions; "MBCS" is the ANSI code page.
OBXCODEC_API int ZebWCSToMBCS(const char16_t* text, std::int32_t len, char** out, std::int32_t* outLen);
OBXCODEC_API int ZebWCSToUTF8(const char16_t* text, std::int32_t len, char** out, std::int32_t* outLen);
OBXCODEC_API int ZebMBCSToWCS(const char* text, std::int32_t len, char16_t** out, std::int32_t* outLen);
OBXCODEC_API int ZebUTF8ToWCS(const char* text, std::int32_t len, char16_t** out, std::int32_t* outLen);
OBXCODEC_API int ZebMBCSToUTF8(const char* text, std::int32_t len, char** out, std::int32_t* outLen);
OBXCODEC_API int ZebUTF8ToMBCS(const char* text, std::int32_t len, char** out, std::int32_t* outLen);

// Encoders. The Base64 text has no terminating NUL.
OBXCODEC_API int ZebBase64Encode(const unsigned char* data, std::int32_t len, char** out,
                                 std::int32_t* outLen);
OBXCODEC_API int ZebURLEncode(const unsigned char* data, std::int32_t len, char** out, std::int32_t* outLen);
OBXCODEC_API int ZebXMLEncode(const char* text, std::int32_t len, char** out, std::int32_t* outLen);
OBXCODEC_API int ZebXMLDecode(const char* text, std::int32_t len, char** out, std::int32_t* outLen);

// Stream cipher keyed by the MD5 digest of `key`; output is bare bytes of the input's length.
OBXCODEC_API int ZebMD5Encrypt(const unsigned char* data, std::uint32_t len, const unsigned char* key,
                               std::uint32_t keyLen, unsigned char** out, std::uint32_t* outLen);
OBXCODEC_API int ZebMD5Decrypt(const unsigned char* data, std::uint32_t len, const unsigned char* key,
                               std::uint32_t keyLen, unsigned char** out, std::uint32_t* outLen);

// Releases a block that this library handed out; null is ignored.
OBXCODEC_API void ZebCodecFree(void* block);

namespace obxcodec {

// Function types, for callers that bind the library at run time.
using PasswordEncryptA = decltype(&ZebPasswordEncryptWithDateA);
using PasswordEncryptW = decltype(&ZebPasswordEncryptWithDateW);
using PasswordDecryptA = decltype(&ZebPasswordDecryptWithDateA);
using PasswordDecryptW = decltype(&ZebPasswordDecryptWithDateW);
using IsValidPasswordA = decltype(&ZebIsValidPasswordA);
using IsValidPasswordW = decltype(&ZebIsValidPasswordW);
using WideToNarrow = decltype(&ZebWCSToMBCS);
using NarrowToWide = decltype(&ZebMBCSToWCS);
using NarrowToNarrow = decltype(&ZebMBCSToUTF8);
using ByteEncoder = decltype(&ZebBase64Encode);
using TextCodec = decltype(&ZebXMLEncode);
using StreamCipher = decltype(&ZebMD5Encrypt);
using CodecFree = decltype(&ZebCodecFree);

inline constexpr const char* kLibraryName = "obxcodec.so";

// The ordinal of every export.
inline constexpr platform::Ordinal kOrdinals[] = {
    {1, "ZebPasswordEncryptWithDateA"},
    {2, "ZebPasswordEncryptWithDateW"},
    {3, "ZebPasswordEncryptWithStringA"},
    {4, "ZebPasswordEncryptWithStringW"},
    {5, "ZebPasswordDecryptWithDateA"},
    {6, "ZebPasswordDecryptWithDateW"},
    {7, "ZebPasswordDecryptWithStringA"},
    {8, "ZebPasswordDecryptWithStringW"},
    {15, "ZebIsValidPasswordA"},
    {16, "ZebIsValidPasswordW"},
    {20, "ZebWCSToMBCS"},
    {21, "ZebWCSToUTF8"},
    {22, "ZebMBCSToWCS"},
    {23, "ZebUTF8ToWCS"},
    {24, "ZebMBCSToUTF8"},
    {25, "ZebUTF8ToMBCS"},
    {40, "ZebBase64Encode"},
    {42, "ZebURLEncode"},
    {44, "ZebXMLEncode"},
    {45, "ZebXMLDecode"},
    {60, "ZebMD5Encrypt"},
    {61, "ZebMD5Decrypt"},
    {100, "ZebCodecFree"},
};

}  // namespace obxcodec
