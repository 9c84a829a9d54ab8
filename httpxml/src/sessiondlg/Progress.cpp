/*
 * Derives the bar's percentage from the byte counts and passes the user's cancel to the client's
 * callback, under a mutex so that Detach waits for a cancel under way.
 */
#include "sessiondlg/Progress.h"

#include <algorithm>

namespace obxxpars::sessiondlg {
namespace {

// part × 50 / whole without overflow for any pair of 64-bit counts.
std::int64_t Half(std::int64_t part, std::int64_t whole) noexcept {
    if (part <= 0 || whole <= 0) return 0;
    return static_cast<std::int64_t>(static_cast<unsigned __int128>(part) * 50 /
                                     static_cast<unsigned __int128>(whole));
}

}  // namespace

int ProgressPercent(const ProgressCounts& c) noexcept {
    // Sending 3 of 4 gives 3×50/4 = 37; receiving 1 of 2 gives 50 + 25 = 75.
    const std::int64_t percent = c.sending ? Half(c.sent, c.toSend) : 50 + Half(c.received, c.toReceive);
    return static_cast<int>(std::clamp<std::int64_t>(percent, 0, 100));
}

ProgressState::ProgressState(DialogTexts texts, std::function<bool()> cancel)
    : texts_(std::move(texts)), cancel_(std::move(cancel)) {}

bool ProgressState::Cancel() {
    std::lock_guard lock(mutex_);
    return cancel_ ? cancel_() : false;
}

void ProgressState::Detach() noexcept {
    std::lock_guard lock(mutex_);
    cancel_ = nullptr;
}

}  // namespace obxxpars::sessiondlg
