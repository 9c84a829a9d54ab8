/*
 * A page that shows an entry's user. The name and account are display values, and the password is
 * an editable masked field. Load copies the user into members, DoDataExchange moves those members
 * to and from the controls, AreValidValues checks only the password, and Store writes only the
 * password back into the entry's property.
 */
#include "Tessel/UI/EntryConfigUserDlg.h"

#include <QGridLayout>
#include <QLineEdit>

#include "EntryConfigLayout.h"
#include "Tessel/UI/Utility.h"

namespace Tessel {
namespace UI {
namespace {

enum Control : int {
    kNameLabel = 1091,
    kName = 1092,
    kAccountLabel = 1093,
    kAccount = 1094,
    kPasswordLabel = 1095,
    kPassword = 1063,
};

}  // namespace

EntryConfigUserDlg::EntryConfigUserDlg(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent)
    : EntryConfigPage(kTemplateId, manager, id, parent) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(sheetlayout::AddLabel(this, kNameLabel, QStringLiteral("User")), 0, 0);
    grid->addWidget(sheetlayout::AddValue(this, kName), 0, 1);
    grid->addWidget(sheetlayout::AddLabel(this, kAccountLabel, QStringLiteral("Account")), 1, 0);
    grid->addWidget(sheetlayout::AddValue(this, kAccount), 1, 1);
    grid->addWidget(sheetlayout::AddLabel(this, kPasswordLabel, QStringLiteral("Password")), 2, 0);
    // Its text is never put in a tooltip or an accessible name.
    auto* password = sheetlayout::AddEdit(this, kPassword);
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(password, 2, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    sheetlayout::SetPageMargins(this, grid);

    WatchText(kPassword);
}

EntryConfigUserDlg::~EntryConfigUserDlg() = default;

void EntryConfigUserDlg::OnInitDialog() {
    SetItemText(this, kNameLabel, 122);
    SetItemText(this, kAccountLabel, 108);
    SetItemText(this, kPasswordLabel, 109);
}

void EntryConfigUserDlg::Load(const MonitoredEntry::EntryProperty& property) {
    const MonitoredEntry::User& user = property.GetUser();
    name_ = user.GetName();
    account_ = user.GetID();
    // The password is held as plain text for the exchange; Store wraps it in a new Password.
    password_ = user.GetPassword().GetText();
}

void EntryConfigUserDlg::DoDataExchange(DataExchange& dx) {
    DDX_Text(dx, kName, name_);
    DDX_Text(dx, kAccount, account_);
    DDX_Text(dx, kPassword, password_);
}

// Name and account are not checked, since Store never writes them.
bool EntryConfigUserDlg::AreValidValues() const {
    return MonitoredEntry::Password::IsValidText(password_);
}

// Reads the entry's current property and user, replaces just the password and sets both back, so
// the user's name and ID and every other property field stay as the entry has them.
void EntryConfigUserDlg::Store(MonitoredEntry::Entry& entry) const {
    MonitoredEntry::EntryProperty property = entry.GetProperty();
    MonitoredEntry::User user = property.GetUser();
    user.SetPassword(MonitoredEntry::Password(password_));
    property.SetUser(user);
    entry.SetProperty(property);
}

}  // namespace UI
}  // namespace Tessel
