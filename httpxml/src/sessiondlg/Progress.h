#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace obxxpars::sessiondlg {

// What the bar of the progress dialog shows: half for sending, half for receiving. A fraction
// counts 0 while either of its numbers is 0; the result stays within 0 to 100.
struct ProgressCounts {
    bool sending = true;
    std::int64_t toSend = 0, sent = 0;
    std::int64_t toReceive = 0, received = 0;
};
int ProgressPercent(const ProgressCounts& counts) noexcept;

// The texts of the dialog, UTF-8.
struct DialogTexts {
    std::string title;
    std::string message;
    std::string cancelCaption;  // empty: no usable cancel button
};

// The state that one exchange's watchdog and its dialog share, kept alive by whichever of them
// ends last. The dialog reads only this, never the client.
class ProgressState {
public:
    // `cancel` runs when the user cancels, until Detach; it reports whether it closed a session.
    ProgressState(DialogTexts texts, std::function<bool()> cancel);

    const DialogTexts& Texts() const noexcept { return texts_; }

    void SetPercent(int percent) noexcept { percent_.store(percent); }
    int Percent() const noexcept { return percent_.load(); }

    // The exchange is over: a dialog closes, one not shown yet never appears.
    void End() noexcept { ended_.store(true); }
    bool Ended() const noexcept { return ended_.load(); }

    // The user's cancel; false when there was nothing to cancel (the session is closed already or
    // the client detached).
    bool Cancel();
    // From now on a cancel does nothing; waits for one under way.
    void Detach() noexcept;

private:
    const DialogTexts texts_;
    std::atomic<int> percent_{0};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;  // over cancel_
    std::function<bool()> cancel_;
};

}  // namespace obxxpars::sessiondlg
