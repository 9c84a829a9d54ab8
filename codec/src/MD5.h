#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zebcodec {

// The RFC 1321 digest of a byte string.
class MD5 {
public:
    using Digest = std::array<std::uint8_t, 16>;

    MD5(const void* data, std::size_t size);
    const Digest& digest() const noexcept { return digest_; }

private:
    Digest digest_{};
};

}  // namespace zebcodec
