#include "Tessel/UI/EventLogDlg.h"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/optional.hpp>

#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>

#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MachineEvent/MarkRead.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/UI/DDX/DDX_Text.h"
#include "Tessel/UI/EntryListCtrl.h"
#include "Tessel/UI/EventDlg.h"
#include "Tessel/UI/EventListCtrl.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/ProcessWide.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::EntryManager;

constexpr int kProgramIcon = 128;
constexpr int kNoId = -1;
// The column widths of the entry list and of the event list.
constexpr std::uint32_t kEntryWidths = 111;
constexpr std::uint32_t kEventWidths = 127;
// The event list opens sorted by its time column: the newest event first.
constexpr std::size_t kTimeColumn = 2;

template <class Widget>
Widget* Place(Widget* widget, int id, const DialogUnits& units, int x, int y, int width, int height) {
    widget->setObjectName(QString::number(id));
    widget->setGeometry(units.Rect(x, y, width, height));
    return widget;
}

std::function<void()>& AllConfirmStepHook() {
    static std::function<void()> hook;
    return hook;
}

QLabel* AddText(QWidget* dialog, int id, const DialogUnits& units, int x, int y, int width) {
    auto* label = Place(new QLabel(dialog), id, units, x, y, width, 10);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

}  // namespace

struct EventLogDlg::Pimpl {
    explicit Pimpl(EventLogDlg& dialog, EntryManager& manager)
        : owner(dialog), entrySource(manager), eventSource(manager) {}

    EventLogDlg& owner;
    EntryListCtrl* entryList = nullptr;
    EntryListSource entrySource;
    EventListCtrl* eventList = nullptr;
    EventListSource eventSource;
    boost::optional<std::u16string> machineText;
    boost::optional<std::u16string> userText;
    // The showing step runs; the selection change that its own selection fires does nothing.
    bool showing = false;

    EntryManager& Manager() const { return entrySource.GetEntryManager(); }
};

EventLogDlg::EventLogDlg() : EventLogDlg(UI::GetEntryManager()) {}

EventLogDlg::EventLogDlg(EntryManager& manager)
    : View(&manager, kTemplate), pimpl_(std::make_shared<Pimpl>(*this, manager)) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildTemplate();
    OnInitDialog();
    Attach();
    // Last: a failed construction leaves no handler that a child's destruction could reach.
    Connect();
}

EventLogDlg::~EventLogDlg() {
    Detach();
    // The lists read their sources, which go with the Pimpl, until they are gone; and the
    // selection's end while they go must not run the showing step on this half-destroyed dialog.
    Pimpl& p = *pimpl_;
    QObject::disconnect(p.entryList->selectionModel(), nullptr, this, nullptr);
    QObject::disconnect(p.eventList, nullptr, this, nullptr);
    delete p.eventList;
    delete p.entryList;
}

EntryListCtrl& EventLogDlg::GetEntryList() const {
    return *pimpl_->entryList;
}

EventListCtrl& EventLogDlg::GetEventList() const {
    return *pimpl_->eventList;
}

void EventLogDlg::BuildTemplate() {
    Pimpl& p = *pimpl_;
    // 580 x 254 dialog units: the entries at the left; the machine and the user in a frame at the
    // top right, the entry's buttons below it, then its events; Close at the bottom right.
    const DialogUnits units(font());
    setFixedSize(units.X(580), units.Y(254));
    p.entryList = Place(new EntryListCtrl(this), kEntryList, units, 7, 7, 190, 240);
    Place(new QGroupBox(this), kNoId, units, 204, 3, 369, 36);
    AddText(this, kMachineLabel, units, 212, 12, 60);
    AddText(this, kMachine, units, 276, 12, 290);
    AddText(this, kUserLabel, units, 212, 25, 60);
    AddText(this, kUser, units, 276, 25, 290);
    Place(new QPushButton(this), kLogin, units, 204, 45, 70, 14);
    Place(new QPushButton(this), kAllConfirm, units, 278, 45, 90, 14);
    Place(new QPushButton(this), kRefresh, units, 503, 45, 70, 14);
    p.eventList = Place(new EventListCtrl(this), kEventList, units, 204, 65, 369, 162);
    Place(new QPushButton(this), kClose, units, 503, 233, 70, 14)->setDefault(true);
}

void EventLogDlg::Connect() {
    Pimpl& p = *pimpl_;
    const auto guarded = [this](void (EventLogDlg::*action)()) {
        return [this, action] { Guard(this, [this, action] { (this->*action)(); }); };
    };
    connect(GetDlgItem<QPushButton>(this, kRefresh), &QPushButton::clicked, this, guarded(&EventLogDlg::OnRefresh));
    connect(GetDlgItem<QPushButton>(this, kLogin), &QPushButton::clicked, this, guarded(&EventLogDlg::OnLogin));
    connect(GetDlgItem<QPushButton>(this, kAllConfirm), &QPushButton::clicked, this,
            guarded(&EventLogDlg::OnAllConfirm));
    connect(GetDlgItem<QPushButton>(this, kClose), &QPushButton::clicked, this, [this] { accept(); });
    connect(p.entryList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            guarded(&EventLogDlg::ShowSelectedEntry));
    connect(p.eventList, &QAbstractItemView::doubleClicked, this,
            [this] { Guard(this, [this] { OnDblclkEventList(); }); });
}

void EventLogDlg::OnInitDialog() {
    Pimpl& p = *pimpl_;
    setWindowTitle(QString::fromStdU16String(LoadText(155)));
    SetWindowIcon(this, kProgramIcon);
    SetItemText(this, kMachineLabel, 121);
    SetItemText(this, kUserLabel, 122);
    SetItemText(this, kRefresh, 186);
    SetItemText(this, kLogin, 195);
    SetItemText(this, kAllConfirm, 196);
    SetItemText(this, kClose, 192);

    EntryManager& manager = p.Manager();
    p.entryList->SetSource(&p.entrySource);
    const std::vector<int> entryWidths = LoadNumberList(kEntryWidths);
    const char* const entryColumns[] = {"UnreadIconColumn", "MFPNameColumn", "StatusColumn"};
    for (std::size_t i = 0; i < std::size(entryColumns); ++i)
        if (auto column = EntryListCtrl::CreateColumn(manager, entryColumns[i], entryWidths.at(i)))
            p.entryList->AddColumn(column);

    p.eventList->SetSource(&p.eventSource);
    const std::vector<int> eventWidths = LoadNumberList(kEventWidths);
    const char* const eventColumns[] = {"UnreadIconColumn", "EventNameColumn", "TimeColumn", "InfoColumn"};
    for (std::size_t i = 0; i < std::size(eventColumns); ++i)
        if (auto column = EventListCtrl::CreateColumn(manager, eventColumns[i], eventWidths.at(i)))
            p.eventList->AddColumn(column);
    p.eventList->SetSortColumn(kTimeColumn);

    // The entry list's refresh may select a row: the showing step follows in any case.
    {
        p.showing = true;
        const auto reset = qScopeGuard([&p] { p.showing = false; });
        p.entryList->Refresh();
    }
    ShowSelectedEntry();
}

void EventLogDlg::DoDataExchange(bool save) {
    DataExchange dx(this, save);
    DDX_Text(dx, kMachine, pimpl_->machineText);
    DDX_Text(dx, kUser, pimpl_->userText);
}

void EventLogDlg::ShowSelectedEntry() {
    Pimpl& p = *pimpl_;
    if (p.showing) return;
    p.showing = true;
    const auto reset = qScopeGuard([&p] { p.showing = false; });
    EntryManager& manager = p.Manager();
    DoDataExchange(true);

    std::optional<BasicID<long>> selected = p.entryList->GetSelectedKey();
    if (!selected) {
        bool single = false;
        {
            const ScopedLock<EntryManager> lock(manager);
            single = manager.GetEntryDB().size() == 1;
        }
        const auto keys = p.entryList->GetKeys();
        if (single && keys && !keys->empty()) {
            // The only entry is shown without a click, monitored or not.
            selected = keys->front();
            p.entryList->selectionModel()->select(p.entryList->model()->index(0, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
            p.entryList->setFocus();
        } else {
            for (int id : {kRefresh, kLogin, kAllConfirm})
                GetDlgItem<QWidget>(this, id)->setEnabled(false);
            p.eventSource.SetSelectedEntry(std::nullopt);
            p.machineText = boost::none;
            p.userText = boost::none;
            DoDataExchange(false);
            p.eventList->Refresh();
            return;
        }
    }
    p.eventSource.SetSelectedEntry(selected);
    {
        const ScopedLock<EntryManager> lock(manager);
        const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
        // Gone: the entry list's next refresh selects another row, which shows that one.
        if (!db.Exists(*selected)) return;
        const MonitoredEntry::Entry& entry = db.GetEntry(*selected);
        const MonitoredEntry::EntryProperty& property = entry.GetProperty();
        GetDlgItem<QWidget>(this, kRefresh)->setEnabled(property.GetMonitoring());
        GetDlgItem<QWidget>(this, kLogin)->setEnabled(property.GetMonitoring());
        GetDlgItem<QWidget>(this, kAllConfirm)->setEnabled(entry.ReadEventLog().CountUnread() > 0);
        p.machineText = GetDisplayName(property.GetMFP());
        p.userText = GetDisplayName(property.GetUser());
    }
    DoDataExchange(false);
    p.eventList->Refresh();
}

void EventLogDlg::OnModelChanged() {
    Pimpl& p = *pimpl_;
    {
        p.showing = true;
        const auto reset = qScopeGuard([&p] { p.showing = false; });
        p.entryList->Refresh();
    }
    ShowSelectedEntry();
}

void EventLogDlg::OnRefresh() {
    Pimpl& p = *pimpl_;
    const std::optional<BasicID<long>> selected = p.entryList->GetSelectedKey();
    if (!selected) return;
    std::optional<MonitoredEntry::Distinction> distinction;
    {
        const ScopedLock<EntryManager> lock(p.Manager());
        const MonitoredEntry::EntryDB& db = p.Manager().GetEntryDB();
        if (!db.Exists(*selected)) return;
        distinction.emplace(db.GetEntry(*selected).GetProperty());
    }
    // New events come back through the model change; a machine that does not answer is the
    // monitor's concern.
    if (Monitor::EventSignalObserver* observer = GetEventSignalObserver())
        observer->Notify(Monitor::UpdateSignal(*distinction));
}

void EventLogDlg::OnLogin() {
    Pimpl& p = *pimpl_;
    const std::optional<BasicID<long>> selected = p.entryList->GetSelectedKey();
    if (!selected) return;
    std::optional<MonitoredEntry::EntryProperty> property;
    {
        const ScopedLock<EntryManager> lock(p.Manager());
        const MonitoredEntry::EntryDB& db = p.Manager().GetEntryDB();
        if (!db.Exists(*selected)) return;
        property = db.GetEntry(*selected).GetProperty();
    }
    // The opener starts outside the model lock.
    OB::Ombrel(property->GetMFP()).OpenWebPage(property->GetUser(), OB::Ombrel::kLoginPage);
}

void EventLogDlg::OnAllConfirm() {
    Pimpl& p = *pimpl_;
    const std::optional<BasicID<long>> selected = p.entryList->GetSelectedKey();
    if (!selected) return;
    EntryManager& manager = p.Manager();
    std::unique_ptr<EventListSource::KeyVectorType> keys;
    {
        const ScopedLock<EntryManager> lock(manager);
        if (!manager.GetEntryDB().Exists(*selected)) return;
        keys = p.eventSource.GetKeys();
    }
    // One transaction per event; an entry or event that vanished ends the loop, and the button is
    // then left to the next model change.
    for (const EventKey& key : *keys) {
        if (AllConfirmStepHook()) AllConfirmStepHook()();
        const ScopedLock<EntryManager> lock(manager);
        if (!p.eventSource.Exists(key)) return;
        if (!manager.GetEntryDB().GetEntry(key.first).ReadEventLog().GetEvent(key.second).GetRead())
            MachineEvent::MarkEventRead(manager, key.first, key.second);
    }
    GetDlgItem<QWidget>(this, kAllConfirm)->setEnabled(false);
}

int EventLogDlg::OnDblclkEventList() {
    Pimpl& p = *pimpl_;
    const std::optional<EventKey> key = p.eventList->GetSelectedKey();
    if (!key) return 1;
    EntryManager& manager = p.Manager();
    std::optional<MachineEvent::Event> event;
    {
        const ScopedLock<EntryManager> lock(manager);
        if (!p.eventSource.Exists(*key)) return 1;
        const MonitoredEntry::Entry& entry = manager.GetEntryDB().GetEntry(key->first);
        const MonitoredEntry::EntryProperty& property = entry.GetProperty();
        event.emplace(property.GetMFP(), property.GetUser(), entry.ReadEventLog().GetEvent(key->second).GetProperty());
    }
    // Read before the dialog shows, so that it counts this event read already.
    MachineEvent::MarkEventRead(manager, key->first, key->second);
    // The dialog fetches its thumbnail while the viewer waits, then runs window-modal over it;
    // the viewer may be gone when it returns, and nothing here touches it afterwards.
    EventDlg::ShowModal(this, manager, key->first, key->second, *event);
    return 0;
}

void EventLogDlg::SetAllConfirmStepHook(std::function<void()> hook) {
    AllConfirmStepHook() = std::move(hook);
}

void EventLogDlg::OnOK() {
    Destroy(IDOK);
}

void EventLogDlg::OnCancel() {
    Destroy(IDCANCEL);
}

void EventLogDlg::Destroy(int code) {
    Detach();
    done(code);
    deleteLater();
}

void ShowEventLogDlg() {
    SingletonWnd<EventLogDlg>::Show();
}

}  // namespace UI
}  // namespace Tessel
