/*
 * The wizard's last page. On Finish, Validate appends the collected entry property to the
 * EntryManager unless a duplicate exists. If the check box is ticked, it then waits for the new
 * entry's subscription result and opens the machine's notification items web page. Failures are
 * reported and end the wizard with IDCANCEL; any other refusal from Validate leaves the wizard
 * open on this page.
 */
#include "Tessel/UI/EntryWizard/CommitPage.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <boost/optional.hpp>

#include "../EntryConfigLayout.h"
#include "Tessel/Exceptions.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/EntryWizard/Wizard.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/UI/Wait.h"

namespace Tessel {
namespace UI {
namespace EntryWizard {
namespace {

using MonitoredEntry::EntryManager;

enum Control : int { kPrompt = 1038, kNotificationItems = 1039 };

}  // namespace

CommitPage::CommitPage(QWidget* parent) : Page(kTemplateId, parent) {
    using namespace sheetlayout;
    auto* layout = new QVBoxLayout(this);
    auto* prompt = AddLabel(this, kPrompt, QStringLiteral("The monitored user will be added."));
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    auto* notificationItems = AddCheckBox(this, kNotificationItems, QStringLiteral("&Select the monitored event items."));
    layout->addWidget(notificationItems);
    layout->addStretch();
    SetPageMargins(this, layout);
    setFinalPage(true);

    connect(notificationItems, &QCheckBox::clicked, this, [this] {
        Guard(this, [this] {
            // Skipped while values are being written into the controls, so writing the check state
            // does not read it straight back.
            if (!IsWriting()) UpdateData(true);
        });
    });
}

CommitPage::~CommitPage() = default;

void CommitPage::OnInitDialog() {
    SetItemText(this, kPrompt, 105);
    SetItemText(this, kNotificationItems, 194);
    UpdateData(false);
}

void CommitPage::OnActivatePage() {
    SetWizardButtons(kBack | kFinish);
}

void CommitPage::DoDataExchange(DataExchange& dx) {
    DDX_Check(dx, kNotificationItems, notificationItems_);
}

bool CommitPage::Validate() {
    const MonitoredEntry::EntryProperty property = GetEntryProperty();
    EntryManager& manager = GetEntryManager();
    const QPointer<Wizard> wizard(&GetWizard());
    const QPointer<Page> self(this);
    // A failure closes the wizard once it is reported: nothing was added, or the entry is in and
    // only what follows the append failed.
    const auto closeAfter = [&wizard](auto report) {
        report();
        if (wizard) wizard->done(IDCANCEL);
        return false;
    };

    boost::optional<BasicID<long>> id;
    try {
        EntryManager::Transaction transaction(manager);
        // The duplicate search and the append run in the same transaction and are stored by one
        // Commit.
        if (transaction.Search(MonitoredEntry::Conditions::Duplicate<MonitoredEntry::EntryProperty>(property))->empty()) {
            id = transaction.Append(property);
            transaction.Commit();
        }
    } catch (const MonitoredEntry::OverLimitEntryCount&) {
        // The count grew since the wizard opened.
        return closeAfter([this] { Message::Show(this, 120, MessageIcon::Critical); });
    } catch (...) {
        return closeAfter([this] { ReportUnexpectedFailure(this); });
    }

    // No id means a duplicate was found: if the user confirms message 182 the wizard closes,
    // otherwise the page stays open for changes.
    if (!id) {
        if (Message::Affirmation(this, 182) && wizard) wizard->done(IDCANCEL);
        return false;
    }
    // When the box is unticked, Finish completes with the entry already added.
    if (!notificationItems_) return true;
    try {
        // Only a monitored entry gets a subscriber whose result could end the wait.
        if (property.GetMonitoring()) {
            const WaitCursor cursor;
            try {
                MonitoredEntry::WaitForSubscriptionResult(manager, *id, WaitingPause(this));
            } catch (...) {
                // The page opens whatever became of the subscription.
            }
        }
        // The page or wizard may be gone after the wait; returning false then does nothing more.
        if (!StillActive(self)) return false;
        const OB::Ombrel ombrel(property.GetMFP());
        ombrel.OpenWebPage(property.GetUser(), OB::Ombrel::kNotificationItemsPage);
    } catch (...) {
        return closeAfter([this] { ReportUnexpectedFailure(this); });
    }
    return true;
}

}  // namespace EntryWizard
}  // namespace UI
}  // namespace Tessel
