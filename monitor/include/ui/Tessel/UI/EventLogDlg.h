#pragma once

// The event log viewer: the entries at the left, the selected entry's machine and user at the top
// right, its logged events below them. From it the user wakes the entry's event monitor at once
// (Refresh), opens the machine's login page, marks all of the entry's events read, and opens one
// event in the event dialog, window-modal over the viewer. It follows the entry model as a view.
//
// A parentless top-level dialog with its own taskbar entry, opened through SingletonWnd; OK, Cancel,
// Esc and the close box destroy it. Every action runs through the guard: a failure shows the
// guard's box and the window stays usable. An entry or event that vanished between the selection
// and an action makes the action do nothing.

#include <functional>
#include <memory>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/SingletonWnd.h"
#include "Tessel/UI/View.h"

namespace Tessel {
namespace UI {

class EntryListCtrl;
class EventListCtrl;

class EventLogDlg : public View<Dialog>, public SingletonWnd<EventLogDlg> {
public:
    struct Pimpl;

    // Control ids of the template (135).
    enum Control : int {
        kTemplate = 135,
        kEntryList = 1050,
        kRefresh = 1051,
        kEventList = 1066,
        kMachineLabel = 1100,
        kUserLabel = 1101,
        kMachine = 1102,
        kUser = 1103,
        kLogin = 1115,
        kAllConfirm = 1116,
        kClose = 1,
    };

    // On the published entry manager (throws Tessel::SystemError when none is published).
    EventLogDlg();
    // Builds and initialises the window, attached to `manager`, which outlives it. Throws when that
    // fails (an icon that does not load, say); nothing is shown then.
    explicit EventLogDlg(MonitoredEntry::EntryManager& manager);
    ~EventLogDlg() override;

    EntryListCtrl& GetEntryList() const;
    EventListCtrl& GetEventList() const;

    // The actions, as their buttons and the double click run them (each inside the guard).
    void OnRefresh();
    void OnLogin();
    void OnAllConfirm();
    // Opens the selected event: 0 once its dialog has closed, 1 when no event was opened.
    int OnDblclkEventList();

    // Tests: runs before each event of All Confirm, outside the model lock, where another thread's
    // change may land; an empty function removes it. GUI thread only.
    static void SetAllConfirmStepHook(std::function<void()> hook);

protected:
    void OnOK() override;
    void OnCancel() override;
    void OnModelChanged() override;

private:
    void BuildTemplate();
    void OnInitDialog();
    void Connect();
    void DoDataExchange(bool save);
    // After a selection change and after every model change: the selected entry's buttons,
    // texts and events.
    void ShowSelectedEntry();
    void Destroy(int code);

    std::shared_ptr<Pimpl> pimpl_;
};

// Opens the event log viewer, or raises the open one.
void ShowEventLogDlg();

}  // namespace UI
}  // namespace Tessel
