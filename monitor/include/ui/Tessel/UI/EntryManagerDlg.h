#pragma once

// The entry manager dialog: the list of entries with their monitoring switch, adding, removing
// and editing them. A parentless window with its own taskbar entry, one at a time, following every
// change of the entry model by itself. Its wizard and settings sheet are modal to it only.

#include <memory>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/SingletonWnd.h"
#include "Tessel/UI/View.h"
#include "Tessel/Utility/SearchAgent.h"

namespace Tessel {
namespace UI {

class EntryManagerDlg : public View<Dialog>, public SingletonWnd<EntryManagerDlg> {
public:
    struct Pimpl;

    static constexpr int kTemplateId = 132;

    // Over the published entry manager (GetEntryManager), as Show makes it.
    EntryManagerDlg();
    // Over `manager`; `library` is the search agent's, for the wizard and the settings sheet. Sets
    // the texts, the list and the buttons and attaches to the manager; throws when that fails, and
    // the dialog is then not shown.
    explicit EntryManagerDlg(MonitoredEntry::EntryManager& manager,
                             const SearchAgent::Library& library = SearchAgent::Linked());
    ~EntryManagerDlg() override;

protected:
    void OnOK() override;
    void OnCancel() override;
    void OnModelChanged() override;

private:
    void UpdateButtons();
    void OnSwitchMonitoring();
    void OnNotificationItems();
    void OnAdd();
    void OnRemove();
    void OnDetailSettings();
    void Close(int code);

    std::shared_ptr<Pimpl> pimpl_;
};

// Opens the entry manager dialog, or raises the open one.
void ShowEntryManagerDlg();

}  // namespace UI
}  // namespace Tessel
