#pragma once

// Every exit code of Tessel2, and the rule that makes the process's code from them.

#include <cstdint>

namespace Tessel {
namespace ExitCode {

inline constexpr std::int32_t kSuccess = 0;
// An unexpected failure during start-up or inside a run mode (no window system included).
inline constexpr std::int32_t kStartFailed = 10;
// Normal mode: another instance holds the single-instance lock.
inline constexpr std::int32_t kBusy = 11;
// Install mode: the options are invalid.
inline constexpr std::int32_t kInvalidOptions = 13;
// Install mode: the entry database holds ENTRY_MAX entries already.
inline constexpr std::int32_t kEntryLimit = 20;
// Install and uninstall modes: the running instance did not release the lock.
inline constexpr std::int32_t kNotReleased = 21;
// Install mode: an entry of the same host exists.
inline constexpr std::int32_t kDuplicateHost = 21;
// Install mode: the entry built from the options is invalid.
inline constexpr std::int32_t kInvalidEntry = 22;
// The entry database could not be saved at the end.
inline constexpr std::int32_t kSaveFailed = 30;
// No code was set, and the message loop ended with a non-zero value.
inline constexpr std::int32_t kLoopFailed = 100;

// The stored code when one was set, else 100 when the loop's value is not 0, else 0.
constexpr int ProcessExitCode(std::int32_t stored, int loopValue) noexcept {
    if (stored != kSuccess) return stored;
    return loopValue != 0 ? kLoopFailed : kSuccess;
}

}  // namespace ExitCode
}  // namespace Tessel
