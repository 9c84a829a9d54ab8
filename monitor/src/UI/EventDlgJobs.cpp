/*
 * Runs the event dialog's background preview and save downloads, each on its own thread, and hands
 * their results to the GUI thread. Every job is listed in one process-wide registry from JobBegins
 * until its JobScope ends, so the quit handler can flag them all cancelled and wait, for a bounded
 * time, until the list is empty. PreviewJob downloads into a fresh private folder and opens the
 * file. SaveJob coordinates a second thread, SaveDownloadJob, through the Pimpl's result,
 * firstAnswer and downloadDone while the user picks a path in a file dialog. All GUI work goes
 * through Post, which drops actions once the dialog is gone.
 */
#include "Tessel/UI/EventDlgJobs.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include "EventDlgPimpl.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/ThreadHandoff.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/AppFolders.h"
#include "Tessel/filesystem/unique_entry.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace UI {
namespace {

constexpr const char* kPlace = "event dialog job";
// Phase values given to the client: kFirstRequest for the opening request and kFollowUp for each
// retry in FollowUp.
constexpr std::int32_t kFirstRequest = 7;
constexpr std::int32_t kFollowUp = 8;

std::mutex timingLock;
// Read only as a copy under timingLock, so SetJobTiming may replace it while jobs are running.
JobTiming timing;

std::mutex clockLock;
// When set, MakeRequestID uses it instead of std::time; when empty, the real clock is used.
std::function<std::time_t()> clock;

// Every running job, so that the application can wait for them before it goes.
struct Running {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<EventDlg::Pimpl>> jobs;
};

Running& Jobs() {
    static Running* running = new Running;  // outlives every detached job
    return *running;
}

// The QFileDialog service: a Qt dialog, so that the event dialog can close it when it ends.
class FileDialogService : public SaveFileDialogService {
public:
    // Answers exactly once through the shared answered flag. finished gives the chosen path, or
    // nullopt for a reject or an empty selection, and deleteLater then destroys the dialog, whose
    // destroyed signal finds the flag already set. If the dialog is destroyed first, destroyed
    // answers nullopt.
    void Open(QWidget* parent, const QString& filter, const QString& defaultSuffix, Answer answer) override {
        auto* dialog = new QFileDialog(parent);
        dialog->setObjectName(QStringLiteral("SaveFileDialog"));
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(filter);
        dialog->setDefaultSuffix(defaultSuffix);
        // Window-modal and shown with open(), so Open returns at once and the answer arrives later
        // through finished.
        dialog->setWindowModality(Qt::WindowModal);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, answered](int result) {
            if (*answered) return;
            *answered = true;
            const QStringList files = dialog->selectedFiles();
            if (result == QDialog::Accepted && !files.isEmpty()) {
                answer(files.front());
            } else {
                answer(std::nullopt);
            }
            dialog->deleteLater();
        });
        // Its parent may take it along unanswered.
        QObject::connect(dialog, &QObject::destroyed, [answer, answered] {
            if (*answered) return;
            *answered = true;
            answer(std::nullopt);
        });
        dialog->open();
    }
};

std::mutex serviceLock;
// Null means DefaultService is used; SetSaveFileDialogService swaps it.
SaveFileDialogService* installedService = nullptr;

FileDialogService& DefaultService() {
    static FileDialogService service;
    return service;
}

// At the application's end: no job runs while the process tears down.
void EndJobsAtQuit() {
    SetQuitting(true);
    {
        Running& running = Jobs();
        std::lock_guard lock(running.mutex);
        for (const auto& job : running.jobs)
            job->cancelRequested = true;
    }
    // The wait is bounded by step times CloseWaitSteps(), and its result is ignored: jobs still
    // listed after that keep running.
    WaitForEventDlgJobs(GetJobTiming().step * CloseWaitSteps());
}

// The job's end, on every path: its state, its place among the running jobs.
class JobScope {
public:
    explicit JobScope(std::shared_ptr<EventDlg::Pimpl> pimpl) : pimpl_(std::move(pimpl)) {}
    // State is reset first and JobEnds runs last, so a thread woken by WaitForEventDlgJobs finds
    // the job already Finished and its cancel target released.
    ~JobScope() {
        EventDlg::Pimpl& p = *pimpl_;
        p.cancellable = false;
        {
            std::lock_guard lock(p.mutex);
            p.cancelTarget.reset();
        }
        p.jobState = EventDlg::Pimpl::JobState::Finished;
        p.jobRunning = false;
        JobEnds(pimpl_);
    }
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

private:
    std::shared_ptr<EventDlg::Pimpl> pimpl_;
};

// Whether the job ends without a word and without giving the controls back: the dialog asked it
// to (it is closing), or the quit cut its exchanges (the job's thread joined QuitCanceller).
bool Cancelled(const EventDlg::Pimpl& p) {
    // platform::CurrentCancelled() reads the canceller current on the calling thread, so this must
    // run on the job's own thread to see the quit.
    return p.cancelRequested || platform::CurrentCancelled();
}

// One wait for the machine: `step`, or less once the quit cuts the job's exchanges.
void WaitStep(std::chrono::milliseconds step) {
    struct Wake {
        std::mutex mutex;
        std::condition_variable changed;
        bool cut = false;
    } wake;
    // Declared after wake, so it is destroyed before wake while the callback's reference to wake
    // is still valid.
    platform::Canceller::Registration registration;
    if (const auto canceller = platform::CurrentCanceller()) {
        registration = canceller->Register([&wake] {
            {
                std::lock_guard lock(wake.mutex);
                wake.cut = true;
            }
            wake.changed.notify_all();
        });
    }
    std::unique_lock lock(wake.mutex);
    // The predicate catches a cut that came between Register and the wait. With no canceller this
    // is a plain wait of one step.
    wake.changed.wait_for(lock, step, [&wake] { return wake.cut; });
}

void SetCancelTarget(EventDlg::Pimpl& p, std::shared_ptr<OB::Ombrel> target) {
    std::lock_guard lock(p.mutex);
    p.cancelTarget = std::move(target);
}

// The id is made outside p.mutex and stored under it for other threads.
std::u16string NewRequestId(EventDlg::Pimpl& p) {
    std::u16string id = MakeRequestID();
    std::lock_guard lock(p.mutex);
    p.requestId = id;
    return id;
}

// Returns a reference into p.event, or to a static empty string when the event has no document id,
// so the result must not outlive p.
const std::u16string& DocumentId(const EventDlg::Pimpl& p) {
    static const std::u16string none;
    const auto& id = p.event.GetProperty().GetDocID();
    return id ? *id : none;
}

using MessageBox = void (*)(QWidget*);
using SaveResult = EventDlg::Pimpl::SaveResult;

// The box that tells of a failed save; none for a success or a cancel.
MessageBox FailureMessage(SaveResult result) {
    // Success and Cancelled get no box; NoTemporaryFile shares the SaveFailed box with
    // LocalFailure.
    switch (result) {
        case SaveResult::Inaccessible: return &Message::InaccessibleData;
        case SaveResult::LocalFailure:
        case SaveResult::NoTemporaryFile: return &Message::SaveFailed;
        case SaveResult::Success:
        case SaveResult::Cancelled: break;
    }
    return nullptr;
}

// A box by string id over the dialog, then the controls back; nothing once the job is cancelled
// or the application quits.
void Report(const std::shared_ptr<EventDlg::Pimpl>& pimpl, MessageBox message) {
    if (Cancelled(*pimpl)) return;
    Post(pimpl, [pimpl, message](EventDlg& dialog) {
        // Checked again on the GUI thread, because the dialog may start closing or the quit may
        // begin after the post.
        if (pimpl->cancelRequested || IsQuitting()) return;
        // The box runs its own loop, during which the dialog may be deleted; the QPointer tells
        // whether it still exists.
        const QPointer<EventDlg> self(&dialog);
        message(&dialog);
        if (self && !pimpl->Gone()) dialog.EnableControls();
    });
}

void EnableControlsLater(const std::shared_ptr<EventDlg::Pimpl>& pimpl) {
    if (Cancelled(*pimpl)) return;
    // Skipped once cancelled: a closing dialog or a quit leaves the controls as they are.
    Post(pimpl, [](EventDlg& dialog) { dialog.EnableControls(); });
}

// Cancels the download on the machine with the job's own client; failures are of no use to anyone.
void CancelOnMachine(EventDlg::Pimpl& p, const OB::Ombrel& ombrel, const std::u16string& requestId) {
    // Called after the last try or on a cancel; the cancel target is dropped afterwards in both
    // cases.
    try {
        ombrel.CancelDownloadImage(p.event.GetUser(), DocumentId(p), requestId);
    } catch (...) {
    }
    SetCancelTarget(p, nullptr);
}

enum class Outcome { Document, Inaccessible, LocalFailure, Cancelled };

// The follow-up after a first request that brought no document. `request` makes one follow-up
// request and returns true when again no document came.
Outcome FollowUp(const std::shared_ptr<EventDlg::Pimpl>& pimpl, const OB::Ombrel& ombrel,
                 const std::u16string& requestId, const std::function<bool()>& request, bool save) {
    EventDlg::Pimpl& p = *pimpl;
    // The user may cancel from now on.
    Post(pimpl, [](EventDlg& dialog) { dialog.EnableClose(); });
    const JobTiming pace = GetJobTiming();
    const auto cancelledOr = [&p](Outcome otherwise) { return Cancelled(p) ? Outcome::Cancelled : otherwise; };
    // Example: with tries 3 and waitsPerTry 4, NoAuthority on attempts 1 and 2 waits up to 4 steps
    // each. On attempt 3 it cancels on the machine and gives Inaccessible. With tries of 0 or less
    // the loop is skipped and the result is Inaccessible, or Cancelled.
    for (int attempt = 1; attempt <= pace.tries; ++attempt) {
        // cancellable is true only while a request is in flight; every exit sets it back to false.
        p.cancellable = true;
        try {
            // request() returns true when again no document came, so false here means the document
            // arrived.
            if (!request()) return Outcome::Document;
            p.cancellable = false;
            return Outcome::Inaccessible;
        } catch (const HTTP::NoAuthority&) {
            // The machine still prepares the document.
            if (attempt == pace.tries) {
                p.cancellable = false;
                CancelOnMachine(p, ombrel, requestId);
                return cancelledOr(Outcome::Inaccessible);
            }
            // A cancel is checked after every step, so the machine is told within one step.
            for (int wait = 0; wait < pace.waitsPerTry; ++wait) {
                WaitStep(pace.step);
                if (Cancelled(p)) {
                    p.cancellable = false;
                    CancelOnMachine(p, ombrel, requestId);
                    return Outcome::Cancelled;
                }
            }
        } catch (const HTTP::Error&) {
            p.cancellable = false;
            return cancelledOr(Outcome::Inaccessible);
        } catch (const vantrel::system_error&) {
            // A preview rethrows local errors to PreviewJob's outer handler; a save reports them
            // as LocalFailure.
            if (!save) throw;
            p.cancellable = false;
            return cancelledOr(Outcome::LocalFailure);
        }
    }
    p.cancellable = false;
    return cancelledOr(Outcome::Inaccessible);
}

// A new "~QV" file in the private temporary folder, 0600. Throws when none can be made.
std::string MakeTemporaryFile() {
    // mkstemp replaces the six X's with a unique name and creates the file for its owner only.
    std::string pattern = System::GetTempDir() + "~QVXXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    // The descriptor is closed at once; the empty file stays and holds the name until RemoveFile.
    if (descriptor < 0) BOOST_THROW_EXCEPTION(SystemError(platform::error::kPathNotFound));
    ::close(descriptor);
    return pattern;
}

void RemoveFile(const std::string& path) noexcept {
    // An empty path means no file was made. Errors, including a missing file, are ignored.
    if (path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A preview's own folder: it goes, with any part of a file in it, unless the document arrived
// whole. A download cut off (the quit, a machine gone) leaves nothing behind.
class PreviewFolder {
public:
    explicit PreviewFolder(std::string path) : path_(std::move(path)) {}
    ~PreviewFolder() {
        // Only Keep() spares the folder. Any return or exception before it removes the folder and
        // everything in it.
        if (kept_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    const std::string& Path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

// The coordinator's wait for the user's path: it also ends, as a cancelled dialog, when the
// event dialog goes or the application quits.
class FileAnswer {
public:
    void Set(const std::optional<QString>& path) {
        {
            std::lock_guard lock(mutex_);
            // The first answer wins; later calls, such as destroyed after finished, are ignored.
            if (answered_) return;
            answered_ = true;
            path_ = path;
        }
        changed_.notify_all();
    }

    std::optional<QString> Wait(EventDlg::Pimpl& p, std::chrono::milliseconds step) {
        std::unique_lock lock(mutex_);
        while (!answered_) {
            // Wakes every step to check whether the dialog went or the quit began.
            if (changed_.wait_for(lock, step, [this] { return answered_; })) break;
            // mutex_ is released while p.Gone() and IsQuitting() run, so no other lock is taken
            // under it.
            lock.unlock();
            const bool over = p.Gone() || IsQuitting();
            lock.lock();
            // An answer that arrived while the mutex was unlocked is still returned. Only an
            // unanswered wait gives nullopt, which the caller treats as a cancelled dialog.
            if (over && !answered_) return std::nullopt;
        }
        return path_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    std::optional<QString> path_;
};

void RestoreCursorLater() {
    QCoreApplication* app = QCoreApplication::instance();
    // Does nothing unless the application is a QGuiApplication.
    if (!qobject_cast<QGuiApplication*>(app)) return;
    // Queued to the application object, so the cursor is restored on the GUI thread and not on the
    // job's.
    QMetaObject::invokeMethod(app, [] { QGuiApplication::restoreOverrideCursor(); }, Qt::QueuedConnection);
}

}  // namespace

JobTiming GetJobTiming() {
    std::lock_guard lock(timingLock);
    return timing;
}

void SetJobTiming(const JobTiming& replacement) {
    std::lock_guard lock(timingLock);
    timing = replacement;
}

int CloseWaitSteps() {
    const JobTiming pace = GetJobTiming();
    // An explicit closeSteps wins. Otherwise Receive / 500 + 10 is used; for example, Receive
    // 30000 gives 70 steps.
    if (pace.closeSteps) return *pace.closeSteps;
    return OB::Config::Current(OB::RequestKind::DownloadImage).Receive / 500 + 10;
}

std::u16string MakeRequestID() {
    std::function<std::time_t()> now;
    {
        std::lock_guard lock(clockLock);
        now = clock;
    }
    // Formats ten digits (month, day, hour, minute, second) in UTC. The id is empty when the time
    // cannot be converted or formatted.
    const std::time_t time = now ? now() : std::time(nullptr);
    std::tm utc{};
    if (!::gmtime_r(&time, &utc)) return {};
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%m%d%H%M%S", &utc);
    if (length == 0) return {};
    return std::u16string(text, text + length);
}

void SetRequestIdClock(std::function<std::time_t()> replacement) {
    std::lock_guard lock(clockLock);
    clock = std::move(replacement);
}

// Example: ".tif" gives "TIFF (*.tif)". Matching is exact and case-sensitive, so ".TIF" or ".jpg"
// gets the catch-all filter.
QString SaveFilter(const std::u16string& extension) {
    const char* kind = nullptr;
    if (extension == u".jpeg") kind = "JPEG";
    if (extension == u".pdf") kind = "PDF";
    if (extension == u".tif") kind = "TIFF";
    if (extension == u".xml") kind = "XML";
    if (!kind) return QStringLiteral("Unknown Typeed File (*.*)");
    const QString ext = QString::fromStdU16String(extension);
    return QStringLiteral("%1 (*%2)").arg(QString::fromLatin1(kind), ext);
}

SaveFileDialogService& GetSaveFileDialogService() {
    std::lock_guard lock(serviceLock);
    if (installedService) return *installedService;
    return DefaultService();
}

// Returns the service in effect before, or the default if none was installed. Passing nullptr
// restores the default, because GetSaveFileDialogService falls back to it.
SaveFileDialogService* SetSaveFileDialogService(SaveFileDialogService* service) {
    std::lock_guard lock(serviceLock);
    SaveFileDialogService* previous = installedService ? installedService : &DefaultService();
    installedService = service;
    return previous;
}

int RunningEventDlgJobs() {
    Running& running = Jobs();
    std::lock_guard lock(running.mutex);
    return static_cast<int>(running.jobs.size());
}

bool WaitForEventDlgJobs(std::chrono::milliseconds bound) {
    Running& running = Jobs();
    std::unique_lock lock(running.mutex);
    // Returns false when the bound passes with jobs still listed; the notify in JobEnds wakes it.
    return running.changed.wait_for(lock, bound, [&running] { return running.jobs.empty(); });
}

void TieJobsToApplication() {
    // Once per application object.
    static QPointer<QCoreApplication> tiedTo;
    QCoreApplication* app = QCoreApplication::instance();
    // A QPointer to a destroyed application is null, so a new application gets its own connection,
    // while repeated calls for the same one add none.
    if (app && tiedTo != app) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, &EndJobsAtQuit);
        tiedTo = app;
    }
}

void JobBegins(const std::shared_ptr<EventDlg::Pimpl>& pimpl) {
    Running& running = Jobs();
    std::lock_guard lock(running.mutex);
    running.jobs.push_back(pimpl);
}

void JobEnds(const std::shared_ptr<EventDlg::Pimpl>& pimpl) noexcept {
    Running& running = Jobs();
    {
        std::lock_guard lock(running.mutex);
        const auto found = std::find(running.jobs.begin(), running.jobs.end(), pimpl);
        // Removes only one entry equal to pimpl, so a job listed twice needs two calls.
        if (found != running.jobs.end()) running.jobs.erase(found);
    }
    running.changed.notify_all();
}

void Post(const std::shared_ptr<EventDlg::Pimpl>& pimpl, std::function<void(EventDlg& dialog)> action) {
    QPointer<EventDlg> dialog;
    {
        std::lock_guard lock(pimpl->mutex);
        // A dialog already gone takes no actions. The dialog pointer is copied under p.mutex
        // because this runs on job threads.
        if (pimpl->gone) return;
        dialog = pimpl->dialog;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Paired with ReceivedBy in the queued lambda, which runs before any check, so each post is
    // matched even when its action is dropped.
    detail::PostedBy(pimpl.get());
    QMetaObject::invokeMethod(
        app,
        [pimpl, dialog, action = std::move(action)] {
            detail::ReceivedBy(pimpl.get());
            // Checked again on the GUI thread, because the dialog may have been deleted or marked
            // gone since the post.
            if (!dialog || pimpl->Gone()) return;
            Guard(dialog.data(), [&] { action(*dialog); });
        },
        Qt::QueuedConnection);
}

void PreviewJob(std::shared_ptr<EventDlg::Pimpl> pimpl) {
    // Constructed first so it is destroyed last, after the folder and the client, on every return
    // and after the handler.
    const JobScope scope(pimpl);
    EventDlg::Pimpl& p = *pimpl;
    try {
        p.cancellable = false;
        const auto ombrel = std::make_shared<OB::Ombrel>(p.event.GetMFP());
        SetCancelTarget(p, ombrel);
        // A new private folder for each preview: "<folder>/prev" and the document's extension.
        std::string parent = GetAppTempFolder();
        // A trailing slash is trimmed so that create_unique_directory gets the parent without it.
        if (!parent.empty() && parent.back() == '/') parent.pop_back();
        PreviewFolder folder(vantrel::filesystem::create_unique_directory(parent, "")->string());
        std::u16string path = FromAnsi(folder.Path() + "/prev");
        const std::u16string requestId = NewRequestId(p);
        ombrel->SetMarkRead(p.markRead);
        const auto download = [&](std::int32_t phase) {
            return ombrel->DownloadImage(p.event.GetUser(), path, DocumentId(p), requestId, phase,
                                         OB::Config::Current(OB::RequestKind::DownloadImage));
        };
        bool none = false;
        try {
            // true means no document came yet, and the machine is asked again in FollowUp.
            none = download(kFirstRequest);
        } catch (const HTTP::Error&) {
            // The folder is removed by PreviewFolder on this return.
            Report(pimpl, &Message::InaccessibleData);
            return;
        }
        if (none) {
            // save is false, so a local file error rethrows to the outer handler and gives
            // SaveFailed.
            const Outcome outcome = FollowUp(pimpl, *ombrel, requestId, [&] { return download(kFollowUp); }, false);
            if (outcome == Outcome::Cancelled) return;
            if (outcome != Outcome::Document) {
                Report(pimpl, &Message::InaccessibleData);
                return;
            }
        }
        // Kept before the last cancel check, so a document that arrived whole stays even if the
        // dialog now closes.
        folder.Keep();
        p.cancellable = false;
        SetCancelTarget(p, nullptr);
        if (Cancelled(p)) return;
        Post(pimpl, [path](EventDlg& dialog) {
            // ShellOpen runs on the GUI thread, before the controls come back.
            System::ShellOpen(path);
            dialog.EnableControls();
        });
    } catch (...) {
        // The temporary folder, memory: a local failure.
        ReportException(kPlace);
        Report(pimpl, &Message::SaveFailed);
    }
}

void SaveDownloadJob(std::shared_ptr<EventDlg::Pimpl> pimpl) {
    EventDlg::Pimpl& p = *pimpl;
    // Runs on its own thread under SaveJob, which holds the JobScope. It answers twice:
    // firstAnswer once the machine has the document or has failed, and downloadDone once the
    // temporary file is written or given up.
    bool answered = false;
    // The result first, then the event: the coordinator reads the result once it is woken.
    const auto answer = [&](SaveResult result) {
        p.result = result;
        p.firstAnswer.Set();
        answered = true;
    };
    // done also sets firstAnswer if no answer came yet, so the coordinator's first wait does not
    // hang on an early failure or exception.
    const auto done = [&](SaveResult result) {
        p.result = result;
        SetCancelTarget(p, nullptr);
        if (!answered) p.firstAnswer.Set();
        p.downloadDone.Set();
    };
    try {
        p.cancellable = false;
        auto ombrel = std::make_shared<OB::Ombrel>(p.event.GetMFP());
        SetCancelTarget(p, ombrel);
        {
            std::lock_guard lock(p.mutex);
            // Cleared at the start so the coordinator never reads or removes a file or extension
            // from an earlier save.
            p.temporaryFile.clear();
            p.extension.clear();
        }
        const std::u16string requestId = NewRequestId(p);
        ombrel->SetMarkRead(p.markRead);
        std::u16string extension;
        const auto request = [&](std::int32_t phase) {
            const bool none = ombrel->RequestImage(p.event.GetUser(), DocumentId(p), requestId, phase);
            // The extension is read only after the document came, and is published before the
            // first answer.
            if (!none) extension = ombrel->GetImageExtension();
            return none;
        };
        SaveResult result = SaveResult::Success;
        try {
            // A first request that brings the document leaves result at Success without a
            // follow-up.
            if (request(kFirstRequest)) {
                switch (FollowUp(pimpl, *ombrel, requestId, [&] { return request(kFollowUp); }, true)) {
                    case Outcome::Document: result = SaveResult::Success; break;
                    case Outcome::Inaccessible: result = SaveResult::Inaccessible; break;
                    case Outcome::LocalFailure: result = SaveResult::LocalFailure; break;
                    case Outcome::Cancelled: result = SaveResult::Cancelled; break;
                }
            }
        } catch (const HTTP::Error&) {
            result = SaveResult::Inaccessible;
        } catch (const vantrel::system_error&) {
            result = SaveResult::LocalFailure;
        }
        // A cancel that came while the document was arriving still ends the save as Cancelled.
        if (result == SaveResult::Success && Cancelled(p)) result = SaveResult::Cancelled;
        {
            std::lock_guard lock(p.mutex);
            p.extension = extension;
        }
        answer(result);
        if (result != SaveResult::Success) {
            done(result);
            return;
        }
        p.cancellable = false;
        std::string file;
        try {
            // The file is made only after success, so a failed request leaves no temporary file.
            file = MakeTemporaryFile();
        } catch (...) {
            done(SaveResult::NoTemporaryFile);
            return;
        }
        {
            std::lock_guard lock(p.mutex);
            // Published under p.mutex before the download, so the coordinator can remove it
            // whatever the outcome.
            p.temporaryFile = file;
        }
        // A quitting application's coordinator asks for the cancel: the client goes with the
        // connection, and the coordinator deletes the file.
        if (Cancelled(p)) {
            ombrel.reset();
            done(SaveResult::Cancelled);
            return;
        }
        try {
            ombrel->SaveImage(FromAnsi(file));
        } catch (const HTTP::Error&) {
            result = SaveResult::Inaccessible;
        } catch (const vantrel::system_error&) {
            result = SaveResult::LocalFailure;
        }
        done(result);
    } catch (...) {
        ReportException(kPlace);
        // Any other exception counts as a local failure, and done still wakes both waits.
        done(SaveResult::LocalFailure);
    }
}

void SaveJob(std::shared_ptr<EventDlg::Pimpl> pimpl) {
    // Starts SaveDownloadJob on a second thread and waits for its first answer. On success it
    // opens the file dialog while the download goes on, then copies the finished temporary file to
    // the chosen path.
    const JobScope scope(pimpl);
    EventDlg::Pimpl& p = *pimpl;
    std::thread download;
    // Every branch and the handler join the download thread before the job ends.
    const auto join = [&download] {
        if (download.joinable()) download.join();
    };
    const auto temporaryFile = [&p] {
        std::lock_guard lock(p.mutex);
        return p.temporaryFile;
    };
    try {
        // The download's exchanges join the job's canceller.
        download = std::thread([pimpl, quit = platform::CurrentCanceller()] {
            const platform::CancelScope exchanges(quit);
            SaveDownloadJob(pimpl);
        });
        p.firstAnswer.Wait();
        // Read after the wait; SaveDownloadJob writes it before setting firstAnswer.
        SaveResult result = p.result;
        if (result != SaveResult::Success) {
            join();
            // Joined first, so temporaryFile() returns its final value and nothing writes it
            // afterwards.
            RemoveFile(temporaryFile());
            // The box gives the controls back; a cancel leaves them to the closing dialog.
            if (const MessageBox message = FailureMessage(result)) Report(pimpl, message);
        } else if (IsQuitting()) {
            // No file dialog any more: the download is cancelled and its file goes.
            p.cancelRequested = true;
            // A download that has not yet reached SaveImage stops on cancelRequested; join waits
            // for it in either case.
            join();
            RemoveFile(temporaryFile());
            EnableControlsLater(pimpl);
        } else {
            std::u16string extension;
            {
                std::lock_guard lock(p.mutex);
                extension = p.extension;
            }
            const QString filter = SaveFilter(extension);
            // Example: ".pdf" gives "pdf"; an empty extension stays empty.
            const QString suffix = QString::fromStdU16String(extension).remove(0, extension.empty() ? 0 : 1);
            auto chosen = std::make_shared<FileAnswer>();
            Post(pimpl, [pimpl, chosen, filter, suffix](EventDlg& dialog) {
                // The quit may have begun since the post; answering nullopt at once ends Wait.
                if (IsQuitting()) {
                    chosen->Set(std::nullopt);
                    return;
                }
                GetSaveFileDialogService().Open(&dialog, filter, suffix,
                                                [chosen](const std::optional<QString>& path) { chosen->Set(path); });
            });
            // The download keeps running while the user chooses. nullopt means a cancelled dialog,
            // a dialog gone, or the quit.
            const std::optional<QString> path = chosen->Wait(p, GetJobTiming().step);
            // Waits for the file whether or not a path came, so the file can always be removed.
            p.downloadDone.Wait();
            result = p.result;
            const std::string file = temporaryFile();
            if (result != SaveResult::Success) RemoveFile(file);
            MessageBox message = nullptr;
            // Without a path no box is shown, even for a failed download.
            if (path) {
                message = FailureMessage(result);
                if (result == SaveResult::Success) {
                    std::error_code failed;
                    // Copied, not moved, so the temporary file is removed below in every case;
                    // toStdString gives UTF-8.
                    std::filesystem::copy_file(file, path->toStdString(), std::filesystem::copy_options::overwrite_existing,
                                               failed);
                    if (failed) message = &Message::SaveFailed;
                }
            }
            RemoveFile(file);
            join();
            if (message) {
                Report(pimpl, message);
            } else {
                // Success or a cancelled choice simply gives the controls back.
                EnableControlsLater(pimpl);
            }
        }
    } catch (...) {
        ReportException(kPlace);
        // Joined before removing, so the download can no longer create or publish a file.
        join();
        RemoveFile(temporaryFile());
        Report(pimpl, &Message::SaveFailed);
    }
    // Runs after every branch, including the handler.
    RestoreCursorLater();
}

}  // namespace UI
}  // namespace Tessel
