/*
 * Computes the MD5 digest of a byte range at construction with nettle, and skips the update step
 * for empty input.
 */
#include "MD5.h"

#include <nettle/md5.h>

namespace zebcodec {

MD5::MD5(const void* data, std::size_t size) {
    md5_ctx ctx;
    md5_init(&ctx);
    if (size) md5_update(&ctx, size, static_cast<const std::uint8_t*>(data));
    md5_digest(&ctx, digest_.size(), digest_.data());
}

}  // namespace zebcodec
