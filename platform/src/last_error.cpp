/*
 * Keeps one error code per thread, starting at zero, which only the calling thread reads and sets.
 */
#include "platform/last_error.h"

namespace platform {
namespace {
thread_local std::uint32_t tLastError = 0;
}

std::uint32_t GetLastError() noexcept {
    return tLastError;
}

void SetLastError(std::uint32_t code) noexcept {
    tLastError = code;
}

}  // namespace platform
