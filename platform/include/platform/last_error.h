#pragma once

#include <cstdint>

// The thread's "last error": one cell per thread, shared by every module of the process, since
// several libraries read and write it.
#define PLATFORM_LASTERROR_API __attribute__((visibility("default")))

namespace platform {

PLATFORM_LASTERROR_API std::uint32_t GetLastError() noexcept;
PLATFORM_LASTERROR_API void SetLastError(std::uint32_t code) noexcept;

}  // namespace platform
