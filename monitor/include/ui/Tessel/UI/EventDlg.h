#pragma once

// The event dialog: one logged event of one entry, the number of the entry's unread events, and
// either the document's thumbnail with its actions (preview, print, save, delete) or the event's
// detail lines. The event log viewer opens it window-modal over itself (ShowModal); the pop-up is
// the same dialog with an erase timer (PopupEventDlg).
//
// Its non-window part, the Pimpl, is made before the window, on any thread, and fetches the
// thumbnail there; the window is built around it on the GUI thread. The preview and save jobs
// share the Pimpl and outlive the window when they must: they reach the window only through
// queued calls that are dropped once it has ended.
//
// Every close but the erase timer and the "Event Log Viewer..." button ends with IDOK. The dialog
// ends only after closing the boxes and the file dialog open over it.

#include <cstdint>
#include <memory>

#include <QPointer>

#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/UI/Dialog.h"

class QCloseEvent;

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace UI {

class EventDlg : public Dialog {
public:
    struct Pimpl;

    // Control ids of the template (134).
    enum Control : int {
        kCountLabel = 1124,
        kUnreadIcon = 1125,
        kCount = 1126,
        kLogin = 1127,
        kEventLogViewer = 1128,
        kEventSection = 1129,
        kDetailSection = 1139,
        kDetailGroup = 1081,
        kDetailList = 1138,
        kThumbnailFrame = 1114,
        kPicture = 1080,
        kPreview = 1067,
        kPrint = 1078,
        kSave = 1079,
        kDelete = 1130,
        kMarkRead = 1131,
        kClose = 1,
        // The names of the five fields, then their values, top down.
        kMachineLabel = 1068,
        kUserLabel = 1069,
        kCategoryLabel = 1070,
        kInfoLabel = 1071,
        kTimeLabel = 1072,
        kMachine = 1073,
        kUser = 1074,
        kCategory = 1075,
        kInfo = 1076,
        kTime = 1077,
    };

    // Any thread: the non-window part for the event of (entryId, eventId); the manager is not
    // owned and outlives the dialog.
    static std::shared_ptr<Pimpl> MakePimpl(const MachineEvent::Event& event, MonitoredEntry::EntryManager* manager,
                                            BasicID<long> entryId, BasicID<long> eventId);
    // Any thread, before the window: fetches the event's thumbnail (its own time-out record) and
    // decodes it. A transport failure marks the thumbnail failed; bytes that are no picture give
    // none.
    static void DownloadThumbnail(Pimpl& pimpl);

    // GUI thread: builds and initialises the window around the Pimpl (texts, unread count, entry
    // settings, layout, thumbnail, detail lines). Throws when that fails; nothing is shown then.
    explicit EventDlg(std::shared_ptr<Pimpl> pimpl, QWidget* parent = nullptr);
    ~EventDlg() override;

    // The event log viewer's way in: fetches the thumbnail while `viewer` waits, shows the dialog
    // window-modal over it and returns the end code (IDOK or IDCANCEL).
    static int ShowModal(QWidget* viewer, MonitoredEntry::EntryManager& manager, BasicID<long> entryId,
                         BasicID<long> eventId, const MachineEvent::Event& event);

    const std::shared_ptr<Pimpl>& GetPimpl() const { return pimpl_; }

    // Close, Preview, Print, Save, Delete, the mark-read check box, Login and the viewer button,
    // and the close box.
    void DisableControls();
    void EnableControls();
    // Button 1 and the close box alone: a job that waits for the machine may now be cancelled.
    void EnableClose();

    // Closes what is open over the dialog, cancels a cancellable download on the machine, marks
    // the window gone for the jobs, then ends it.
    void done(int code) override;

protected:
    void OnOK() override;
    void OnCancel() override;
    void closeEvent(QCloseEvent* event) override;

    void OnPreview();
    void OnSave();
    void OnPrint();
    void OnDelete();
    void OnLogin();
    void OnEventLogViewer();
    void OnMarkRead();

    // The dialog waits in OnOK, or is ending: nothing may start a close again.
    bool IsClosing() const { return waiting_ || ending_; }
    // The dialog still exists and has not ended, and the application is not quitting (whose close
    // cut the wait short); check after every nested loop.
    static bool Alive(const QPointer<EventDlg>& dialog);

private:
    void BuildTemplate();
    void OnInitDialog();
    void ShowUnreadCount();
    void ApplyLayout();
    void CreateThumbnail();
    void ShowThumbnailFailure();
    void FillDetailList();
    // The data exchange, then the end.
    void EndDialog(int code);
    void CloseOwnedWindows();
    void StartJob(void (*job)(std::shared_ptr<Pimpl>));

    std::shared_ptr<Pimpl> pimpl_;
    QWidget* detailBand_ = nullptr;
    QWidget* thumbnailBand_ = nullptr;
    bool closeAllowed_ = true;
    bool waiting_ = false;
    bool ending_ = false;
};

}  // namespace UI
}  // namespace Tessel
