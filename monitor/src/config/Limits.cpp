/*
 * Keeps process-wide copies of the configured limits in atomic integers, each zero until the first
 * snapshot. TakeConfigSnapshot copies every limit from a Config and then publishes that Config's
 * OB time-outs as the current set. Each store is atomic on its own, so a reader running during a
 * snapshot can see some limits already new and others still old.
 */
#include "Tessel/config/Limits.h"

#include "Tessel/config/Config.h"

namespace Tessel {
namespace Limits {

// Zero here means no snapshot has been taken yet.
std::atomic<std::int32_t> ENTRY_MAX{0};
std::atomic<std::int32_t> PORT{0};
std::atomic<std::int32_t> SUBSCRIBE_INTERVAL_MS{0};
std::atomic<std::int32_t> RETRY_SUBSCRIBE_INTERVAL_MS{0};
std::atomic<std::int32_t> MACHINE_MONITOR_INTERVAL_MS{0};
std::atomic<std::int32_t> EVENT_LOG_MAX_LIMIT{0};
std::atomic<std::int32_t> DETECTED_EVENT_QUEUE_SIZE{0};
std::atomic<std::int32_t> SUBSCRIPTION_WAIT_MS{0};
std::atomic<std::int32_t> REGULAR_CHECK_INTERVAL_MS_MIN{0};
std::atomic<std::int32_t> REGULAR_CHECK_INTERVAL_MS_MAX{0};
std::atomic<std::int32_t> POPUP_EVENT_ERASE_INTERVAL_MS_MIN{0};
std::atomic<std::int32_t> POPUP_EVENT_ERASE_INTERVAL_MS_MAX{0};

}  // namespace Limits

void CopyLimits(const Config& config) {
    using namespace Limits;
    ENTRY_MAX = config.GetEntryMax();
    PORT = config.GetPort();
    SUBSCRIBE_INTERVAL_MS = config.GetSubscribeInterval();
    RETRY_SUBSCRIBE_INTERVAL_MS = config.GetRetrySubscribeInterval();
    MACHINE_MONITOR_INTERVAL_MS = config.GetMachineMonitorInterval();
    EVENT_LOG_MAX_LIMIT = config.GetEventLogMaxLimit();
    DETECTED_EVENT_QUEUE_SIZE = config.GetDetectedEventQueueSize();
    SUBSCRIPTION_WAIT_MS = config.GetSubscriptionWait();
    // A range is split into two atomics, so a concurrent reader can briefly pair a new minimum
    // with an old maximum.
    REGULAR_CHECK_INTERVAL_MS_MIN = config.GetCheckIntervalRange().lower();
    REGULAR_CHECK_INTERVAL_MS_MAX = config.GetCheckIntervalRange().upper();
    POPUP_EVENT_ERASE_INTERVAL_MS_MIN = config.GetEraseTimeRange().lower();
    POPUP_EVENT_ERASE_INTERVAL_MS_MAX = config.GetEraseTimeRange().upper();
}

void TakeConfigSnapshot(const Config& config) {
    CopyLimits(config);
    // Published after the limits, so OB readers switch over last.
    config.GetOBConfig().SetCurrent();
}

}  // namespace Tessel
