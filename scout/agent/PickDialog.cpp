/*
 * Shows the machine-picking dialog and runs it in a local event loop until the dialog finishes.
 * Its lambdas share the searching and finished flags, the outcome and the shown records, where row
 * i of the list is shown[i]. A search starts from a zero-delay timer and again from the button.
 * Because Search spins its own event loop on this thread, the dialog can finish while a search is
 * running. The finished handler therefore marks the dialog finished and cancels the shared
 * canceller, so the search returns promptly and its results are ignored.
 */
#include "PickDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "AgentSearch.h"

namespace scoutagent {
namespace {

QString FromField(std::u16string_view text) {
    // Uses the given length, so the text needs no terminating NUL.
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString DisplayName(const scout::CMfpAddr& record) {
    // Falls back to the NetBIOS name when the machine name is empty.
    const std::u16string_view name = scout::GetMfpText(record, scout::MfpText::MachineName);
    return FromField(name.empty() ? scout::GetMfpText(record, scout::MfpText::NetBIOSName) : name);
}

}  // namespace

PickOutcome PickMachine(QWidget* owner) {
    QDialog dialog(owner);
    dialog.setObjectName(QStringLiteral("IDD_MFPSEARCH"));
    dialog.setWindowTitle(QStringLiteral("Select a machine"));
    // Window-modal and shown with open(), so only the owner window is blocked while the local loop
    // below waits.
    dialog.setWindowModality(Qt::WindowModal);

    auto* list = new QTreeWidget(&dialog);
    list->setObjectName(QStringLiteral("IDC_MFPLIST"));
    list->setColumnCount(4);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("IPv4 address"), QStringLiteral("HTTP"),
                           QStringLiteral("HTTPS")});
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->header()->setStretchLastSection(false);

    auto* again = new QPushButton(QStringLiteral("Search again"), &dialog);
    again->setObjectName(QStringLiteral("IDC_RESEARCH"));
    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("IDCANCEL"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(again);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    layout->addLayout(buttons);

    PickOutcome outcome;
    // Kept parallel to the list rows, since pick turns the current row into an index.
    std::vector<scout::CMfpAddr> shown;
    // searching blocks a nested search while Search's event loop is running, and finished stops
    // work after the dialog ends.
    bool searching = false, finished = false;
    // A dialog closed during a search (by its owner, or by a program that is ending) does not wait
    // for the search's end.
    const auto searchCut = platform::Canceller::Make();

    const auto updateButtons = [&] {
        again->setEnabled(!searching);
        // OK needs a current item that is also selected.
        ok->setEnabled(!searching && list->currentItem() && list->currentItem()->isSelected());
    };
    const auto search = [&] {
        if (searching || finished) return;
        searching = true;
        // Rows and records are cleared together so they stay in step.
        list->clear();
        shown.clear();
        updateButtons();
        SearchOutcome found = Search(searchCut);
        searching = false;
        // The dialog ended during the search: its outcome is already settled and must not change.
        if (finished) return;
        if (found.cut) {
            dialog.reject();  // closed or the application is ending: nothing picked, no failure to tell
            return;
        }
        if (found.status == SearchOutcome::kFailed || found.status == SearchOutcome::kSystemFailure) {
            outcome.kind =
                found.status == SearchOutcome::kFailed ? PickOutcome::kFailed : PickOutcome::kSystemFailure;
            outcome.lastError = found.lastError;
            dialog.reject();
            return;
        }
        shown = std::move(found.found);
        for (const scout::CMfpAddr& record : shown) {
            auto* item = new QTreeWidgetItem(list);
            item->setText(0, DisplayName(record));
            item->setText(1, FromField(scout::GetMfpText(record, scout::MfpText::IPv4)));
            item->setText(2, QString::number(record.HTTPPort));
            item->setText(3, QString::number(record.HTTPSPort));
        }
        updateButtons();
    };
    const auto pick = [&] {
        const int row = list->currentItem() ? list->indexOfTopLevelItem(list->currentItem()) : -1;
        // Ignored during a search, when the list is empty, and when there is no valid current row.
        if (searching || row < 0 || static_cast<std::size_t>(row) >= shown.size()) return;
        outcome.kind = PickOutcome::kPicked;
        outcome.record = shown[static_cast<std::size_t>(row)];
        dialog.accept();
    };

    // Using the dialog as context drops these connections once the dialog is destroyed.
    QObject::connect(again, &QPushButton::clicked, &dialog, search);
    QObject::connect(ok, &QPushButton::clicked, &dialog, pick);
    QObject::connect(list, &QTreeWidget::itemDoubleClicked, &dialog, pick);
    QObject::connect(list, &QTreeWidget::itemSelectionChanged, &dialog, updateButtons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    QEventLoop loop;
    // accept and reject both emit finished. Cancelling here cuts short any search still waiting.
    QObject::connect(&dialog, &QDialog::finished, &loop, [&] {
        finished = true;
        searchCut->Cancel();
        loop.quit();
    });
    updateButtons();
    dialog.open();
    // Zero delay starts the first search after the loop below has begun, with the dialog already
    // shown.
    QTimer::singleShot(0, &dialog, search);
    loop.exec();
    return outcome;
}

}  // namespace scoutagent
