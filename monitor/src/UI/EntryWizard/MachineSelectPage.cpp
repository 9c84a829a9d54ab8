/*
 * The wizard page that picks the machine to monitor, either from a list found by a SearchAgent or
 * typed by hand. The Record holds the found machines and the field values; DoDataExchange moves
 * them to and from the controls, and MakeMFP combines them with the wizard's current MFP. Validate
 * asks the machine for its settings and stores the resulting MFP in the wizard's property. The
 * security policy it reads decides whether GetNextPageID leads to the user list page or the typed
 * user page.
 */
#include "Tessel/UI/EntryWizard/MachineSelectPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "../EntryConfigLayout.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/EntryWizard/UserInputPage.h"
#include "Tessel/UI/EntryWizard/UserSelectPage.h"
#include "Tessel/UI/EntryWizard/Wizard.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/Utility/SearchAgent.h"
#include "Tessel/config/Config.h"
#include "vantrel/exception.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {
namespace {

using MonitoredEntry::MFP;

enum Control : int {
    kPrompt = 1040,
    kList = 1023,
    kSearch = 1041,
    kManual = 1024,
    kNameLabel = 1033,
    kName = 1034,
    kHostLabel = 1035,
    kHost = 1014,
    kHttpLabel = 1036,
    kHttp = 1015,
    kHttpsLabel = 1037,
    kHttps = 1016,
    kSSL = 1046,
};

// kUndecided holds until Validate succeeds; GetNextPageID treats it like kUserList.
enum NextPage : int { kUserList = 0, kTypedUser = 1, kUndecided = 2 };

}  // namespace

// Shared so that FillList can keep it alive across its wait even if the page is destroyed.
struct MachineSelectPage::Record {
    std::vector<MFP> machines;
    QListWidget* list = nullptr;
    // When set, the list and the Refresh button are disabled and host and ports become editable.
    bool manual = false;
    MonitoredEntry::OptionalText name;
    std::u16string host;
    bool ssl = false;
    MonitoredEntry::OptionalPort http;
    MonitoredEntry::OptionalPort https;
    int next = kUndecided;
};

MachineSelectPage::MachineSelectPage(QWidget* parent)
    : Page(kTemplateId, parent), record_(std::make_shared<Record>()) {
    using namespace sheetlayout;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(AddLabel(this, kPrompt, QStringLiteral("Select a machine.")));
    record_->list = Named(new QListWidget(this), kList);
    record_->list->setSelectionMode(QAbstractItemView::SingleSelection);
    auto* search = AddButton(this, kSearch, QStringLiteral("&Refresh"));
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(record_->list, 1);
    auto* side = new QVBoxLayout;
    side->addWidget(search);
    side->addStretch();
    listRow->addLayout(side);
    layout->addLayout(listRow, 1);
    layout->addWidget(AddCheckBox(this, kManual, QStringLiteral("Specify the machine &manually.")));
    auto* grid = new QGridLayout;
    grid->addWidget(AddLabel(this, kNameLabel, QStringLiteral("Name")), 0, 0);
    grid->addWidget(AddValue(this, kName), 0, 1);
    grid->addWidget(AddLabel(this, kHostLabel, QStringLiteral("Host")), 1, 0);
    grid->addWidget(AddEdit(this, kHost), 1, 1);
    grid->addWidget(AddLabel(this, kHttpLabel, QStringLiteral("HTTP")), 2, 0);
    grid->addLayout(Left(AddNumberEdit(this, kHttp)), 2, 1);
    grid->addWidget(AddLabel(this, kHttpsLabel, QStringLiteral("HTTPS")), 3, 0);
    grid->addLayout(Left(AddNumberEdit(this, kHttps)), 3, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);
    layout->addWidget(AddCheckBox(this, kSSL, QStringLiteral("Use &SSL.")));
    SetPageMargins(this, layout);

    connect(record_->list, &QListWidget::itemSelectionChanged, this,
            [this] { Guard(this, [this] { OnSelectMachine(); }); });
    connect(search, &QPushButton::clicked, this, [this] { Guard(this, [this] { FillList(true); }); });
    connect(GetDlgItem<QCheckBox>(this, kManual), &QCheckBox::clicked, this,
            [this] { Guard(this, [this] { OnManual(); }); });
    connect(GetDlgItem<QCheckBox>(this, kSSL), &QCheckBox::clicked, this,
            [this] { Guard(this, [this] { OnChange(); }); });
    for (const int edit : {kHost, kHttp, kHttps})
        connect(GetDlgItem<QLineEdit>(this, edit), &QLineEdit::textChanged, this,
                [this] { Guard(this, [this] { OnChange(); }); });
}

MachineSelectPage::~MachineSelectPage() = default;

int MachineSelectPage::GetNextPageID() const {
    // Only kTypedUser leads to UserInputPage; kUserList and kUndecided both lead to
    // UserSelectPage.
    return record_->next == kTypedUser ? UserInputPage::kTemplateId : UserSelectPage::kTemplateId;
}

void MachineSelectPage::OnInitDialog() {
    SetItemText(this, kPrompt, 110);
    SetItemText(this, kSearch, 186);
    SetItemText(this, kManual, 164);
    SetItemText(this, kNameLabel, 121);
    SetItemText(this, kHostLabel, 130);
    SetItemText(this, kHttpLabel, 131);
    SetItemText(this, kHttpsLabel, 132);
    SetItemText(this, kSSL, 193);
    ClearFields();
    // SSL starts from the default entry property; ClearFields never changes it.
    record_->ssl = GetDefaultEntryProperty().GetMFP().GetSSL();
    UpdateData(false);
    UpdateButtons();
    // The list fills once the wizard shows, so that the search's wait runs in a visible window.
    QMetaObject::invokeMethod(
        this, [this] { Guard(this, [this] { FillList(false); }); }, Qt::QueuedConnection);
}

void MachineSelectPage::OnActivatePage() {
    UpdateButtons();
}

void MachineSelectPage::DoDataExchange(DataExchange& dx) {
    Record& r = *record_;
    DDX_Check(dx, kManual, r.manual);
    DDX_Text(dx, kName, r.name);
    DDX_Text(dx, kHost, r.host);
    DDX_Text(dx, kHttp, r.http);
    DDX_Text(dx, kHttps, r.https);
    DDX_Check(dx, kSSL, r.ssl);
}

void MachineSelectPage::FillList(bool searchAgain) {
    SearchAgent agent(nullptr, GetDefaultEntryProperty().GetMFP(), GetWizard().GetLibrary());
    const QPointer<Page> self(this);
    const std::shared_ptr<Record> record = record_;
    std::vector<MFP> found;
    bool failed = false;
    try {
        // Off the GUI thread the agent searches on the worker and never shows a window.
        found = RunWhileWaiting(this, [agent, searchAgain]() mutable -> std::vector<MFP> {
            if (searchAgain) agent.NewSearch();
            return agent.Search();
        });
    } catch (const vantrel::communication_failure&) {
        if (!StillActive(self)) return;
        failed = true;
        Message::CommunicationError(this);
    } catch (...) {
        if (!StillActive(self)) return;
        failed = true;
        ReportUnexpectedFailure(this);
    }
    if (!StillActive(self)) return;
    // On any failure the list is emptied rather than left showing the old machines.
    if (failed) found.clear();
    // Emptied and refilled as the list box is: the fields stay as they are.
    const QSignalBlocker blocker(record->list);
    record->list->clear();
    record->machines = std::move(found);
    for (const MFP& machine : record->machines) {
        // A machine without a name is listed by its host.
        const std::u16string& line = machine.GetName() ? *machine.GetName() : machine.GetHost();
        record->list->addItem(QString::fromStdU16String(line));
    }
}

void MachineSelectPage::ClearFields() {
    Record& r = *record_;
    r.name = boost::none;
    r.host.clear();
    // Manual entry starts from ports 80 and 443; list mode leaves the ports unset until a machine
    // is picked.
    if (r.manual) {
        r.http = 80;
        r.https = 443;
    } else {
        r.http = boost::none;
        r.https = boost::none;
    }
}

void MachineSelectPage::UpdateButtons() {
    const bool manual = record_->manual;
    record_->list->setEnabled(!manual);
    GetDlgItem<QPushButton>(this, kSearch)->setEnabled(!manual);
    for (const int edit : {kHost, kHttp, kHttps}) GetDlgItem<QLineEdit>(this, edit)->setReadOnly(!manual);
    // Next is offered only when the last exchange succeeded and the assembled MFP is valid.
    SetWizardButtons(!ExchangeFailed() && MakeMFP().IsValid() ? kNext : 0);
}

MFP MachineSelectPage::MakeMFP() const {
    const Record& r = *record_;
    // Starts from the wizard's current MFP, so fields not set here keep their values.
    MFP mfp = GetEntryProperty().GetMFP();
    mfp.SetName(r.name);
    mfp.SetHost(r.host);
    mfp.SetHTTP(r.http);
    mfp.SetHTTPS(r.https);
    mfp.SetSSL(r.ssl);
    return mfp;
}

void MachineSelectPage::OnSelectMachine() {
    if (IsWriting()) return;
    Record& r = *record_;
    // Reads the controls first so that the manual and SSL settings keep what the user chose; SSL
    // is never taken from the machine.
    UpdateData(true);
    const QList<QListWidgetItem*> selected = r.list->selectedItems();
    const int row = selected.isEmpty() ? -1 : r.list->row(selected.front());
    // No selection, or a row past the end of the machines vector, clears the fields.
    if (row < 0 || static_cast<std::size_t>(row) >= r.machines.size()) {
        ClearFields();
    } else {
        const MFP& machine = r.machines[static_cast<std::size_t>(row)];
        r.name = machine.GetName();
        r.host = machine.GetHost();
        r.http = machine.GetHTTP();
        r.https = machine.GetHTTPS();
    }
    UpdateData(false);
    UpdateButtons();
}

void MachineSelectPage::OnManual() {
    if (IsWriting()) return;
    UpdateData(true);
    // ClearFields runs after the new manual state is read, so it picks the matching ports: turning
    // manual on gives 80 and 443.
    ClearFields();
    UpdateData(false);
    UpdateButtons();
}

void MachineSelectPage::OnChange() {
    if (IsWriting()) return;
    UpdateData(true);
    UpdateButtons();
}

bool MachineSelectPage::Validate() {
    const MFP mfp = MakeMFP();
    const QPointer<Page> self(this);
    int next = kUndecided;
    try {
        const auto settings = RunWhileWaiting(this, [mfp] {
            const OB::Ombrel ombrel(mfp);
            return OB::GetMachineSettings(ombrel);
        });
        // Security policy 0 leads to the user list; any other value leads to the typed user page.
        next = settings->SecurityPolicy == 0 ? kUserList : kTypedUser;
    } catch (const vantrel::communication_failure&) {
        if (!StillActive(self)) return false;
        // With connection checking on, a communication failure keeps the wizard on this page; with
        // it off, the wizard goes on to the typed user page. Other exceptions leave Validate.
        if (Tessel::Config::GetInstance().GetUIConfig().GetCheckConnect()) {
            Message::CommunicationError(this);
            return false;
        }
        next = kTypedUser;
    }
    if (!StillActive(self)) return false;
    // Stored only after the page has survived the wait.
    record_->next = next;
    MonitoredEntry::EntryProperty property = GetEntryProperty();
    property.SetMFP(mfp);
    SetEntryProperty(property);
    return true;
}

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
