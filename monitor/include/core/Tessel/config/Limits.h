#pragma once

// The process-wide limits: copied from the loaded configuration at start, read from any thread.
// Every limit is 0 until CopyLimits runs.

#include <atomic>
#include <cstdint>

namespace Tessel {

class Config;

namespace Limits {

// Most entries that ENTRY_MAX may allow. The tray menu sizes its block of login commands by it,
// so that block meets no other command.
inline constexpr std::int32_t kLoginItemCeiling = 100;

extern std::atomic<std::int32_t> ENTRY_MAX;
extern std::atomic<std::int32_t> PORT;
extern std::atomic<std::int32_t> SUBSCRIBE_INTERVAL_MS;
extern std::atomic<std::int32_t> RETRY_SUBSCRIBE_INTERVAL_MS;
extern std::atomic<std::int32_t> MACHINE_MONITOR_INTERVAL_MS;
extern std::atomic<std::int32_t> EVENT_LOG_MAX_LIMIT;
extern std::atomic<std::int32_t> DETECTED_EVENT_QUEUE_SIZE;
// The longest wait for a new entry's first subscription result, ms.
extern std::atomic<std::int32_t> SUBSCRIPTION_WAIT_MS;
extern std::atomic<std::int32_t> REGULAR_CHECK_INTERVAL_MS_MIN;
extern std::atomic<std::int32_t> REGULAR_CHECK_INTERVAL_MS_MAX;
extern std::atomic<std::int32_t> POPUP_EVENT_ERASE_INTERVAL_MS_MIN;
extern std::atomic<std::int32_t> POPUP_EVENT_ERASE_INTERVAL_MS_MAX;

}  // namespace Limits

// Copies every limit from a loaded configuration.
void CopyLimits(const Config& config);

// The configuration snapshot of a start (the main frame's and the install mode's): CopyLimits and
// the device time-out records installed as the current ones.
void TakeConfigSnapshot(const Config& config);

}  // namespace Tessel
