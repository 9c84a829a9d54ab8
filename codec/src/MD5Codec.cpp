/*
 * Derives a 40-bit RC4 key from the first five bytes of the MD5 digest of the key. Encrypt and
 * Decrypt both XOR the data with the same keystream from a fresh context, so each undoes the
 * other. They differ only in the smallest block they allocate.
 */
#include "MD5Codec.h"

#include <nettle/arcfour.h>

#include <cstring>

#include "MD5.h"

namespace zebcodec {

namespace {
constexpr std::size_t kKeyBytes = 5;  // 40 bits
}

MD5Codec::MD5Codec(const unsigned char* key, std::size_t keySize) {
    const MD5 md5(key, keySize);
    std::memset(rc4Key_, 0, sizeof rc4Key_);
    std::memcpy(rc4Key_, md5.digest().data(), kKeyBytes);
}

Output<unsigned char> MD5Codec::Encrypt(const unsigned char* data, std::size_t size) const {
    return Apply(data, size, 32);
}

Output<unsigned char> MD5Codec::Decrypt(const unsigned char* data, std::size_t size) const {
    return Apply(data, size, 1);
}

Output<unsigned char> MD5Codec::Apply(const unsigned char* data, std::size_t size,
                                      std::size_t minimum) const {
    // The block holds at least `minimum` bytes, but the reported length is always `size`.
    // Encrypting empty input still allocates 32 bytes and returns length 0.
    Block<unsigned char> block(size > minimum ? size : minimum);
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, sizeof rc4Key_, rc4Key_);
    // A fresh context on each call makes the keystream restart at its beginning for every input.
    if (size) arcfour_crypt(&ctx, size, block.data(), data);
    return {std::move(block), size};
}

}  // namespace zebcodec
