#pragma once

#include <cstddef>

#include "Encoders.h"

namespace zebcodec {

// RC4 keyed the way the stored passwords were written: the first 5 bytes of the MD5 digest of the
// key (a 40-bit key) followed by 11 zero bytes of salt. No IV, no padding, no integrity check, so
// encryption and decryption are the same operation and the output has the input's length.
class MD5Codec {
public:
    MD5Codec(const unsigned char* key, std::size_t keySize);

    Output<unsigned char> Encrypt(const unsigned char* data, std::size_t size) const;
    Output<unsigned char> Decrypt(const unsigned char* data, std::size_t size) const;

private:
    Output<unsigned char> Apply(const unsigned char* data, std::size_t size, std::size_t minimum) const;

    unsigned char rc4Key_[16];
};

}  // namespace zebcodec
