#pragma once

// The event dialog's document jobs: preview (download into a new private folder and open the
// file) and save (download into a private temporary file while the user picks a path, then copy
// it there), with their follow-up requests while the machine prepares the document. Jobs run on
// detached threads that hold the dialog's Pimpl; they are counted process-wide, asked to cancel
// and waited for at QCoreApplication::aboutToQuit. Their exchanges join QuitCanceller (Quitting.h):
// the close sequence cuts them as it begins, and a job cut off so ends as a cancelled one, showing
// nothing and leaving no part of a file behind.

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <QString>

class QWidget;

namespace Tessel {
namespace UI {

// The jobs' pacing; tests shorten it.
struct JobTiming {
    std::chrono::milliseconds step{500};  // one wait for the machine, and one step of OnOK's wait
    int waitsPerTry = 10;                 // waits between two follow-up requests
    int tries = 120;                      // follow-up requests
    // OnOK's bound in steps; none: R / 500 + 10, R the download record's receive time-out.
    std::optional<int> closeSteps;
};

JobTiming GetJobTiming();
void SetJobTiming(const JobTiming& timing);
// OnOK's bound in steps.
int CloseWaitSteps();

// The request identifier of a download and of its cancellation: the UTC time as
// "%m%d%H%M%S"; empty when it cannot be formatted.
std::u16string MakeRequestID();
// Tests: the clock of MakeRequestID; an empty function restores the system's.
void SetRequestIdClock(std::function<std::time_t()> clock);

// The save file dialog's filter for a document extension: "JPEG (*.jpeg)", "PDF (*.pdf)",
// "TIFF (*.tif)", "XML (*.xml)", compared exactly; anything else "Unknown Typeed File (*.*)".
QString SaveFilter(const std::u16string& extension);

// The one seam through which the save job asks for a path. GUI thread.
class SaveFileDialogService {
public:
    using Answer = std::function<void(const std::optional<QString>& path)>;

    virtual ~SaveFileDialogService() = default;
    // Opens a save file dialog over `parent`, window-modal, asking before it overwrites a file,
    // and returns at once. `answer` is called once: with the chosen path, or with none when the
    // dialog was cancelled or closed.
    virtual void Open(QWidget* parent, const QString& filter, const QString& defaultSuffix, Answer answer) = 0;
};

SaveFileDialogService& GetSaveFileDialogService();
// Installs `service`, kept alive by the caller while installed; null reinstalls the QFileDialog one.
// Returns the previous one.
SaveFileDialogService* SetSaveFileDialogService(SaveFileDialogService* service);

// Jobs running now, in every dialog.
int RunningEventDlgJobs();
// Waits until no job runs; false when some still run after `bound`.
bool WaitForEventDlgJobs(std::chrono::milliseconds bound);

}  // namespace UI
}  // namespace Tessel
