// obxcodec's decoders and conversions on any bytes: every export answers with a result code and a
// block it can free, and what one export encodes, its partner gives back unchanged.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "obxcodec/obxcodec.h"

namespace {

struct CodecFree {
    void operator()(void* block) const { ZebCodecFree(block); }
};
template <class T>
using Owned = std::unique_ptr<T, CodecFree>;

bool ValidCode(int code) {
    switch (code) {
        case obxcodec::kOk:
        case obxcodec::kOutOfMemory:
        case obxcodec::kInvalidPassword:
        case obxcodec::kPasswordTooLong:
        case obxcodec::kPasswordNotAscii:
        case obxcodec::kCryptoFailure:
        case obxcodec::kFailure: return true;
        default: return false;
    }
}

// One export with a signed length; its text, or none when it failed. Every text but Base64's
// ends with a NUL.
template <class In, class Out, class Fn>
bool Run(Fn fn, const std::basic_string<In>& in, std::basic_string<Out>& out, bool terminated = true) {
    Out* block = nullptr;
    std::int32_t length = -1;
    const int code = fn(in.data(), static_cast<std::int32_t>(in.size()), &block, &length);
    Owned<Out> owned(block);
    fuzz::Expect(ValidCode(code), "an export gave an unknown result code");
    if (code != obxcodec::kOk) return false;
    // An empty input gives no block and length 0.
    fuzz::Expect(block != nullptr ? length >= 0 : length == 0, "a successful export gave no block");
    if (!block) {
        out.clear();
        return true;
    }
    fuzz::Expect(!terminated || block[length] == 0, "an output block lacks its terminating NUL");
    out.assign(block, static_cast<std::size_t>(length));
    return true;
}

template <class In, class Out, class Fn>
bool RunUnsigned(Fn fn, const std::basic_string<In>& in, const std::basic_string<In>& key,
                 std::basic_string<Out>& out) {
    Out* block = nullptr;
    std::uint32_t length = 0;
    const int code = fn(in.data(), static_cast<std::uint32_t>(in.size()), key.data(),
                        static_cast<std::uint32_t>(key.size()), &block, &length);
    Owned<Out> owned(block);
    fuzz::Expect(ValidCode(code), "an export gave an unknown result code");
    if (code != obxcodec::kOk) return false;
    fuzz::Expect(block != nullptr || length == 0, "a successful export gave no block");
    out.assign(block ? block : nullptr, block ? length : 0);
    return true;
}

// Well-formed UTF-16 without NUL: the conversions give it back exactly.
bool WellFormed(const std::u16string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The operation, the key's length and the key, then the text.
    if (size < 2) return 0;
    const int operation = data[0] % 8;
    const std::size_t keyLength = std::min<std::size_t>(data[1], size - 2);
    const std::string key(reinterpret_cast<const char*>(data) + 2, keyLength);
    const std::string text(reinterpret_cast<const char*>(data) + 2 + keyLength, size - 2 - keyLength);
    std::u16string wide(text.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i)
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                        static_cast<unsigned char>(text[2 * i + 1]) << 8);
    std::u16string wideKey(key.begin(), key.end());

    std::string narrow, back;
    std::u16string wideOut, wideBack;
    std::basic_string<unsigned char> bytes(text.begin(), text.end()), keyBytes(key.begin(), key.end());
    std::basic_string<unsigned char> cipher, plain;
    switch (operation) {
        case 0:  // the decoder of element texts, and the encoder it undoes
            Run(ZebXMLDecode, text, narrow);
            if (Run(ZebXMLEncode, text, narrow) && Run(ZebXMLDecode, narrow, back))
                fuzz::Expect(back == text, "XMLDecode did not undo XMLEncode");
            break;
        case 1:  // UTF-8 and the ANSI code page
            Run(ZebUTF8ToWCS, text, wideOut);
            Run(ZebMBCSToWCS, text, wideOut);
            Run(ZebUTF8ToMBCS, text, narrow);
            Run(ZebMBCSToUTF8, text, narrow);
            break;
        case 2:  // UTF-16
            if (Run(ZebWCSToUTF8, wide, narrow) && Run(ZebUTF8ToWCS, narrow, wideBack) && WellFormed(wide))
                fuzz::Expect(wideBack == wide, "UTF-16 did not survive UTF-8");
            if (Run(ZebWCSToMBCS, wide, narrow) && Run(ZebMBCSToWCS, narrow, wideBack) && WellFormed(wide))
                fuzz::Expect(wideBack == wide, "UTF-16 did not survive the ANSI code page");
            break;
        case 3:  // Base64 and URL encoding
            Run(ZebBase64Encode, bytes, narrow, false);
            Run(ZebURLEncode, bytes, narrow);
            break;
        case 4:  // the stream cipher
            if (RunUnsigned(ZebMD5Encrypt, bytes, keyBytes, cipher)) {
                fuzz::Expect(cipher.size() == bytes.size(), "the cipher changed the length");
                if (RunUnsigned(ZebMD5Decrypt, cipher, keyBytes, plain))
                    fuzz::Expect(plain == bytes, "MD5Decrypt did not undo MD5Encrypt");
            }
            break;
        case 5:  // scrambled texts as a machine or a file hands them over
            RunUnsigned(ZebPasswordDecryptWithDateA, text, key, narrow);
            RunUnsigned(ZebPasswordDecryptWithStringA, text, key, narrow);
            RunUnsigned(ZebPasswordDecryptWithDateW, wide, wideKey, wideOut);
            RunUnsigned(ZebPasswordDecryptWithStringW, wide, wideKey, wideOut);
            break;
        case 6: {  // passwords: what scrambles, descrambles to itself
            ZebIsValidPasswordA(text.data(), static_cast<std::uint32_t>(text.size()));
            // The key's length picks the variant.
            const auto encrypt = key.size() % 2 == 0 ? ZebPasswordEncryptWithDateA : ZebPasswordEncryptWithStringA;
            const auto decrypt = encrypt == ZebPasswordEncryptWithDateA ? ZebPasswordDecryptWithDateA
                                                                         : ZebPasswordDecryptWithStringA;
            if (RunUnsigned(encrypt, text, key, narrow)) {
                fuzz::Expect(narrow.size() == obxcodec::kScrambledLength, "a scrambled text of another length");
                fuzz::Expect(RunUnsigned(decrypt, narrow, key, back), "a scrambled text does not descramble");
                // A NUL is a valid password unit, but the scrambled text ends the password there.
                fuzz::Expect(back == text.substr(0, text.find('\0')), "descrambling did not give the password back");
            }
            break;
        }
        case 7: {
            ZebIsValidPasswordW(wide.data(), static_cast<std::uint32_t>(wide.size()));
            if (RunUnsigned(ZebPasswordEncryptWithStringW, wide, wideKey, wideOut)) {
                fuzz::Expect(RunUnsigned(ZebPasswordDecryptWithStringW, wideOut, wideKey, wideBack),
                             "a scrambled text does not descramble");
                fuzz::Expect(wideBack == wide.substr(0, wide.find(u'\0')), "descrambling did not give the password back");
            }
            break;
        }
    }
    return 0;
}
