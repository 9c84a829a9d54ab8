/*
 * A dialog that lists the monitored entries, with buttons to switch monitoring, open the
 * notification items web page, add an entry through the wizard, remove one, and open the detail
 * settings sheet. It builds its widgets by hand in dialog units, points the list at an
 * EntryListSource over the EntryManager, and attaches as a view of the manager so that
 * OnModelChanged refreshes the list and buttons. Handlers read the model under a ScopedLock or
 * change it in an EntryManager::Transaction, and first check again that the selected ID still
 * exists. The Pimpl is shared so that handlers can keep it alive across modal waits that may
 * destroy the dialog.
 */
#include "Tessel/UI/EntryManagerDlg.h"

#include <vector>

#include <QGroupBox>
#include <QItemSelectionModel>
#include <QPointer>
#include <QPushButton>

#include "Tessel/Exceptions.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/UI/EntryConfigSheet.h"
#include "Tessel/UI/EntryListCtrl.h"
#include "Tessel/UI/EntryWizard/Wizard.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/ProcessWide.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/config/Limits.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::EntryManager;

constexpr int kProgramIcon = 128;
constexpr int kGroup = -1;
constexpr int kList = 1082;
constexpr int kSwitch = 1055;
constexpr int kNotificationItems = 1054;
constexpr int kAdd = 1083;
constexpr int kRemove = 1053;
constexpr int kDetailSettings = 1052;

// Column order in the list; the widths from number list 106 are taken in the same order.
constexpr const char* kColumns[] = {"MFPNameColumn", "StatusColumn", "UserNameColumn", "EnableNoticeColumn"};

// A window may act after a wait or a box only while it exists and the program is not closing.
bool StillActive(const QPointer<EntryManagerDlg>& dialog) {
    return dialog && !IsQuitting();
}

}  // namespace

// Held by shared_ptr so that OnAdd and OnDetailSettings can copy it and keep the library and
// source valid while a modal child runs.
struct EntryManagerDlg::Pimpl {
    Pimpl(EntryManager& manager, const SearchAgent::Library& library) : library(library), source(manager) {}

    SearchAgent::Library library;
    EntryListSource source;
    EntryListCtrl* list = nullptr;
};

EntryManagerDlg::EntryManagerDlg() : EntryManagerDlg(UI::GetEntryManager()) {}

EntryManagerDlg::EntryManagerDlg(EntryManager& manager, const SearchAgent::Library& library)
    : View(&manager, kTemplateId), pimpl_(std::make_shared<Pimpl>(manager, library)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);

    // The template: 383 x 203 dialog units, the list in a group box, five buttons and Close.
    const DialogUnits units(font());
    setFixedSize(units.X(383), units.Y(203));
    auto* group = new QGroupBox(this);
    group->setObjectName(QString::number(kGroup));
    group->setGeometry(units.Rect(6, 6, 372, 168));
    pimpl_->list = new EntryListCtrl(this);
    pimpl_->list->setObjectName(QString::number(kList));
    pimpl_->list->setGeometry(units.Rect(12, 18, 360, 108));
    const auto addButton = [&](int id, const char* placeholder, int x, int y) {
        auto* button = new QPushButton(QString::fromLatin1(placeholder), this);
        button->setObjectName(QString::number(id));
        button->setAutoDefault(false);
        button->setGeometry(units.Rect(x, y, 116, 16));
        return button;
    };
    auto* switchButton = addButton(kSwitch, "Change &Status", 134, 132);
    auto* notificationItems = addButton(kNotificationItems, "&Notification items...", 256, 132);
    auto* add = addButton(kAdd, "&Add...", 12, 153);
    auto* remove = addButton(kRemove, "&Remove", 134, 153);
    auto* detail = addButton(kDetailSettings, "&Detail Settings...", 256, 153);
    auto* close = addButton(IDOK, "&Close", 256, 180);
    close->setDefault(true);

    // Each handler runs inside Guard; only Close calls accept directly.
    connect(switchButton, &QPushButton::clicked, this, [this] { Guard(this, [this] { OnSwitchMonitoring(); }); });
    connect(notificationItems, &QPushButton::clicked, this,
            [this] { Guard(this, [this] { OnNotificationItems(); }); });
    connect(add, &QPushButton::clicked, this, [this] { Guard(this, [this] { OnAdd(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { Guard(this, [this] { OnRemove(); }); });
    connect(detail, &QPushButton::clicked, this, [this] { Guard(this, [this] { OnDetailSettings(); }); });
    connect(close, &QPushButton::clicked, this, [this] { accept(); });
    connect(pimpl_->list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { Guard(this, [this] { UpdateButtons(); }); });

    // The initialisation proper: title, icon, texts, the list's columns and rows, the buttons.
    setWindowTitle(QString::fromStdU16String(LoadText(126)));
    SetWindowIcon(this, kProgramIcon);
    SetItemText(this, kSwitch, 191);
    SetItemText(this, kNotificationItems, 188);
    SetItemText(this, kAdd, 187);
    SetItemText(this, kRemove, 190);
    SetItemText(this, kDetailSettings, 189);
    SetItemText(this, IDOK, 192);
    EntryListCtrl& list = *pimpl_->list;
    list.SetSource(&pimpl_->source);
    const std::vector<int> widths = LoadNumberList(106);
    // A missing width entry gives width 0: if only three numbers are loaded, the fourth column
    // gets 0.
    for (std::size_t i = 0; i < std::size(kColumns); ++i)
        list.AddColumn(EntryListCtrl::CreateColumn(manager, kColumns[i], i < widths.size() ? widths[i] : 0));
    list.Refresh();
    UpdateButtons();
    // Attach is last, after the list has its source and columns, which OnModelChanged uses.
    Attach();
}

EntryManagerDlg::~EntryManagerDlg() {
    Detach();
}

void EntryManagerDlg::OnOK() {
    Close(IDOK);
}

void EntryManagerDlg::OnCancel() {
    Close(IDCANCEL);
}

// Detaches from the model before ending, so no change notice reaches a closing dialog; deleteLater
// frees it once control returns to the event loop.
void EntryManagerDlg::Close(int code) {
    Detach();
    done(code);
    deleteLater();
}

void EntryManagerDlg::OnModelChanged() {
    pimpl_->list->Refresh();
    UpdateButtons();
}

void EntryManagerDlg::UpdateButtons() {
    // The selected key may name an entry removed meanwhile, hence the Exists check under the lock.
    const auto selected = pimpl_->list->GetSelectedKey();
    bool monitored = false;
    if (selected) {
        EntryManager& manager = pimpl_->source.GetEntryManager();
        const ScopedLock<const EntryManager> lock(manager);
        const auto& db = manager.GetEntryDB();
        monitored = db.Exists(*selected) && db.GetEntry(*selected).GetProperty().GetMonitoring();
    }
    // Switch, remove and detail need only a selection; notification items also needs the entry to
    // be monitored; add and close stay enabled.
    for (const int id : {kSwitch, kRemove, kDetailSettings})
        GetDlgItem<QPushButton>(this, id)->setEnabled(selected.has_value());
    GetDlgItem<QPushButton>(this, kNotificationItems)->setEnabled(monitored);
    GetDlgItem<QPushButton>(this, kAdd)->setEnabled(true);
    GetDlgItem<QPushButton>(this, IDOK)->setEnabled(true);
}

void EntryManagerDlg::OnSwitchMonitoring() {
    // Enabled again on every way out, a refused store included.
    struct Reenable {
        QPointer<QPushButton> button;
        ~Reenable() {
            if (button) button->setEnabled(true);
        }
    } reenable{GetDlgItem<QPushButton>(this, kSwitch)};
    // Disabled while the switch and the wait run, so the button cannot be clicked again until they
    // end.
    reenable.button->setEnabled(false);

    const auto selected = pimpl_->list->GetSelectedKey();
    if (!selected) return;
    EntryManager& manager = pimpl_->source.GetEntryManager();
    {
        EntryManager::Transaction transaction(manager);
        // Returning here leaves the transaction uncommitted.
        if (!manager.GetEntryDB().Exists(*selected)) return;
        const MonitoredEntry::EntryPtr copy = manager.GetEntryDB().CopyEntry(*selected);
        MonitoredEntry::EntryProperty property = copy->GetProperty();
        // Toggled on the copy; the stored entry changes only through the transaction's SetEntry
        // and Commit.
        property.SetMonitoring(!property.GetMonitoring());
        copy->SetProperty(property);
        if (property.GetMonitoring()) {
            // The other monitored entries of the host go off first: storing this one before them
            // would be refused as a duplicate.
            std::vector<BasicID<long>> conflicts;
            {
                // The search uses the copy, which already has monitoring on. Its result is
                // released at the end of this block, before any SetEntry.
                const auto found = transaction.Search(MonitoredEntry::Conditions::Duplicate<MonitoredEntry::Entry>(*copy));
                for (const MonitoredEntry::Entry& entry : *found) conflicts.push_back(entry.GetID());
            }
            for (const BasicID<long> id : conflicts) {
                // An ID found by the search may be gone by now, so it is skipped.
                if (!manager.GetEntryDB().Exists(id)) continue;
                const MonitoredEntry::EntryPtr other = manager.GetEntryDB().CopyEntry(id);
                MonitoredEntry::EntryProperty otherProperty = other->GetProperty();
                otherProperty.SetMonitoring(false);
                other->SetProperty(otherProperty);
                transaction.SetEntry(other);
            }
        }
        // The state is reset whether monitoring was turned on or off, so the wait below starts
        // from kNotYetKnown.
        property.SetSubscriptionState(MonitoredEntry::EntryProperty::kNotYetKnown);
        copy->SetProperty(property);
        transaction.SetEntry(copy);
        transaction.Commit();
    }

    // Also after switching off: the stopped subscriber's unsubscription ends the wait.
    const WaitCursor cursor;
    try {
        MonitoredEntry::WaitForSubscriptionResult(manager, *selected, WaitingPause(this));
    } catch (...) {
        // The result is shown by the list; a vanished entry or a failed read changes nothing here.
    }
}

void EntryManagerDlg::OnNotificationItems() {
    const auto selected = pimpl_->list->GetSelectedKey();
    if (!selected) return;
    EntryManager& manager = pimpl_->source.GetEntryManager();
    MonitoredEntry::EntryProperty property;
    {
        const ScopedLock<const EntryManager> lock(manager);
        if (!manager.GetEntryDB().Exists(*selected)) return;
        // The property is copied and the lock released before the web page opens, so the model is
        // not locked while it does.
        property = manager.GetEntryDB().GetEntry(*selected).GetProperty();
    }
    const OB::Ombrel ombrel(property.GetMFP());
    ombrel.OpenWebPage(property.GetUser(), OB::Ombrel::kNotificationItemsPage);
}

void EntryManagerDlg::OnAdd() {
    EntryManager& manager = pimpl_->source.GetEntryManager();
    std::size_t count = 0;
    {
        const ScopedLock<const EntryManager> lock(manager);
        count = manager.GetEntryDB().size();
    }
    // ENTRY_MAX is read atomically once. At the limit the wizard is not opened: with ENTRY_MAX 10
    // and 10 entries, message 120 is shown.
    if (static_cast<long long>(count) >= Limits::ENTRY_MAX.load()) {
        Message::Show(this, 120, MessageIcon::Critical);
        return;
    }
    // The record outlives a dialog destroyed while the wizard runs.
    const std::shared_ptr<Pimpl> pimpl = pimpl_;
    const QPointer<EntryManagerDlg> self(this);
    // The wizard is a child of this dialog, so the QPointer turns null if it is deleted with its
    // parent.
    const QPointer<EntryWizard::Wizard> wizard = new EntryWizard::Wizard(manager, this, pimpl->library);
    struct Release {
        const QPointer<EntryWizard::Wizard>& wizard;
        // Deletes the wizard on every exit, including an exception from DoModal; a null pointer
        // makes the delete a no-op.
        ~Release() { delete wizard.data(); }
    } release{wizard};
    wizard->DoModal();
    // The buttons are updated only if the dialog survived the wizard and the program is not
    // quitting.
    if (StillActive(self)) UpdateButtons();
}

void EntryManagerDlg::OnRemove() {
    const auto selected = pimpl_->list->GetSelectedKey();
    if (!selected) return;
    const QPointer<EntryManagerDlg> self(this);
    const bool yes = Message::Affirmation(this, 115);
    // The box can outlive the dialog; if it closed or the program is quitting, nothing more
    // happens.
    if (!yes || !StillActive(self)) return;
    EntryManager& manager = pimpl_->source.GetEntryManager();
    {
        EntryManager::Transaction transaction(manager);
        if (!manager.GetEntryDB().Exists(*selected)) return;
        manager.GetEntryDB().Remove(*selected);
        transaction.Commit();
    }
    // Refreshed directly as well as through any model change notice.
    pimpl_->list->Refresh();
    UpdateButtons();
}

void EntryManagerDlg::OnDetailSettings() {
    const auto selected = pimpl_->list->GetSelectedKey();
    if (!selected) return;
    // The copy keeps the library and source alive while the sheet is open, even if the dialog is
    // destroyed.
    const std::shared_ptr<Pimpl> pimpl = pimpl_;
    ShowEntryConfigSheet(pimpl->source.GetEntryManager(), *selected, this, pimpl->library);
}

void ShowEntryManagerDlg() {
    SingletonWnd<EntryManagerDlg>::Show();
}

}  // namespace UI
}  // namespace Tessel
