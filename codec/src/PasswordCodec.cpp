/*
 * Derives a 32-byte key stream from an MD5 digest of the key material and the caller's key text,
 * then XORs it with a zero-padded password and writes the result as 64 uppercase hex digits;
 * Decrypt reverses this. The String variant adds the suffix and uses stringMix, and the Date
 * variant uses dateMix. Bytes 16 to 31 of the stream repeat bytes 0 to 15, XORed with that one mix
 * byte.
 */
#include "PasswordCodec.h"

#include <cstring>
#include <string>

#include "Exception.h"
#include "MD5.h"

namespace zebcodec {
namespace {

// Accepts either letter case. Any other character gives -1, which Decrypt turns into
// InvalidPassword.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

PasswordCodec::PasswordCodec(const KeyMaterial& keys, Variant variant, const char* keyText,
                             std::size_t keyTextSize) {
    std::string material = keys.prefix;
    if (keyTextSize) material.append(keyText, keyTextSize);
    if (variant == Variant::String) material += keys.suffix;
    const MD5 md5(material.data(), material.size());
    const std::uint8_t mix = variant == Variant::Date ? keys.dateMix : keys.stringMix;
    // Example: if digest byte 0 is 0x12 and mix is 0x0F, then stream_[0] is 0x12 and stream_[16]
    // is 0x1D.
    for (std::size_t i = 0; i < 16; ++i) {
        stream_[i] = md5.digest()[i];
        stream_[16 + i] = md5.digest()[i] ^ mix;
    }
}

Output<char> PasswordCodec::Encrypt(const char* password, std::size_t size) const {
    // A passing check guarantees that size is at most 32, so the memcpy stays inside plain.
    if (CheckPassword(password, size) != 0) ZEBCODEC_THROW(InvalidPassword);
    // The zero padding makes every output 64 digits whatever the password's length.
    unsigned char plain[32] = {};
    if (size) std::memcpy(plain, password, size);
    constexpr char hex[] = "0123456789ABCDEF";
    Block<char> block(65);
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned char b = plain[i] ^ stream_[i];
        block.data()[2 * i] = hex[b >> 4];
        block.data()[2 * i + 1] = hex[b & 15];
    }
    block.data()[64] = '\0';
    return {std::move(block), 64};
}

Output<char> PasswordCodec::Decrypt(const char* scrambled, std::size_t size) const {
    if (size < 2 || size % 2 != 0) ZEBCODEC_THROW(InvalidPassword);
    if (size / 2 > 32) ZEBCODEC_THROW(InvalidPassword);
    char plain[33] = {};
    std::size_t length = 0;
    for (std::size_t i = 0; i < size / 2; ++i) {
        const int high = HexValue(scrambled[2 * i]);
        const int low = HexValue(scrambled[2 * i + 1]);
        if (high < 0 || low < 0) ZEBCODEC_THROW(InvalidPassword);
        plain[i] = static_cast<char>((high << 4 | low) ^ stream_[i]);
    }
    // The first zero byte ends the password. Example: Encrypt of "abc" decodes to 'a', 'b', 'c'
    // and then zeros, so length is 3.
    while (length < size / 2 && plain[length] != '\0')
        ++length;
    // Checking again refuses a decoded byte of 0x80 or above. plain has 33 bytes, so a 32-byte
    // result still has the NUL that the copy of length + 1 takes.
    if (CheckPassword(plain, length) != 0) ZEBCODEC_THROW(InvalidPassword);
    Block<char> block(length + 1);
    std::memcpy(block.data(), plain, length + 1);
    return {std::move(block), length};
}

}  // namespace zebcodec
