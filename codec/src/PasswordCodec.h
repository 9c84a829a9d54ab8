#pragma once

#include <cstddef>

#include "Encoders.h"
#include "KeyMaterial.h"

namespace zebcodec {

// Result of the validity check: 0, 31 (longer than 32 units) or 32 (a unit of 0x80 or above).
template <class Unit>
int CheckPassword(const Unit* password, std::size_t length) {
    if (length > 32) return 31;
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(password[i])) >= 0x80)
            return 32;
    return 0;
}

// The password scrambler shared with the machines: the password, padded with zeros to 32 bytes,
// XORed with a key stream made from the MD5 digest of the key material, as 64 hexadecimal digits.
class PasswordCodec {
public:
    enum class Variant { Date, String };

    PasswordCodec(const KeyMaterial& keys, Variant variant, const char* keyText, std::size_t keyTextSize);

    // Throws InvalidPassword for a password that fails the validity check.
    Output<char> Encrypt(const char* password, std::size_t size) const;
    // Throws InvalidPassword for a malformed scrambled text or a result that is no valid password.
    Output<char> Decrypt(const char* scrambled, std::size_t size) const;

private:
    unsigned char stream_[32];
};

}  // namespace zebcodec
