#pragma once

// The event dialog's non-window part, shared by the dialog, its jobs and the pop-up presenter.
// The window may end while a job still runs: the job then holds the Pimpl alone, learns from the
// "gone" mark that nothing of the window may be touched, and reaches the GUI thread only through
// Post, which drops its call once the window is gone.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <QImage>
#include <QPointer>

#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/OB/Image.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/EventDlg.h"

namespace Tessel {
namespace UI {

// An auto-reset event: Wait takes the signal it returns on.
class AutoResetEvent {
public:
    void Set() {
        {
            std::lock_guard lock(mutex_);
            set_ = true;
        }
        changed_.notify_all();
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        set_ = false;
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return set_; });
        set_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

struct EventDlg::Pimpl {
    enum class JobState { Idle, Running, Finished };
    // How the save job's download ended.
    enum class SaveResult { Success, Inaccessible, LocalFailure, NoTemporaryFile, Cancelled };

    explicit Pimpl(const MachineEvent::Event& shown) : event(shown) {}

    // Fixed once made.
    const MachineEvent::Event event;
    MonitoredEntry::EntryManager* manager = nullptr;
    BasicID<long> entryId;
    BasicID<long> eventId;

    // The opener's thread before the window, the GUI thread after.
    std::unique_ptr<OB::MemoryImage> thumbnail;
    QImage picture;  // the decoded thumbnail; null when none could be decoded
    bool thumbnailFailed = false;

    // GUI thread.
    QPointer<EventDlg> dialog;
    std::int32_t eraseTime = 0;
    bool deleteConfirmation = true;
    bool dropPending = false;
    bool erased = false;

    // Any thread: the dialog's check box sets it, each device client of a job copies it.
    std::atomic<bool> markRead{false};

    // The jobs. The mutex guards the four fields after it.
    std::mutex mutex;
    bool gone = false;
    std::shared_ptr<OB::Ombrel> cancelTarget;  // the running download's client; its job's thread uses it
    std::u16string requestId;
    std::string temporaryFile;
    std::u16string extension;

    std::atomic<bool> jobRunning{false};
    std::atomic<JobState> jobState{JobState::Idle};
    std::atomic<SaveResult> result{SaveResult::Success};
    std::atomic<bool> cancellable{false};
    std::atomic<bool> cancelRequested{false};
    AutoResetEvent firstAnswer;
    AutoResetEvent downloadDone;

    bool Gone() {
        std::lock_guard lock(mutex);
        return gone;
    }
};

// Any thread: runs `action` on the GUI thread with the dialog, unless the dialog has gone by then.
void Post(const std::shared_ptr<EventDlg::Pimpl>& pimpl, std::function<void(EventDlg& dialog)> action);

// The jobs' bodies (each on a thread of its own).
void PreviewJob(std::shared_ptr<EventDlg::Pimpl> pimpl);
void SaveJob(std::shared_ptr<EventDlg::Pimpl> pimpl);
void SaveDownloadJob(std::shared_ptr<EventDlg::Pimpl> pimpl);

// GUI thread: at the application's aboutToQuit the quitting flag is set, every running job is
// asked to cancel, and the jobs are waited for, at most OnOK's bound.
void TieJobsToApplication();

// Counts a job in before its thread begins (GUI thread), and out at its end.
void JobBegins(const std::shared_ptr<EventDlg::Pimpl>& pimpl);
void JobEnds(const std::shared_ptr<EventDlg::Pimpl>& pimpl) noexcept;

}  // namespace UI
}  // namespace Tessel
