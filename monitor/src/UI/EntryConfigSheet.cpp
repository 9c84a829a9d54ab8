#include "Tessel/UI/EntryConfigSheet.h"

#include <array>
#include <exception>
#include <utility>

#include <QDialogButtonBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/UI/EntryConfigMFPDlg.h"
#include "Tessel/UI/EntryConfigSettingDlg.h"
#include "Tessel/UI/EntryConfigUserDlg.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

constexpr int kProgramIcon = 128;
// The tab control's id in a property sheet.
constexpr int kTabControl = 12320;

}  // namespace

struct EntryConfigSheet::Pimpl {
    explicit Pimpl(BasicID<long> id) : id(id) {}

    BasicID<long> id;
    std::vector<std::uint32_t> titles{200, 201, 202};
    QTabWidget* tabs = nullptr;
    std::array<EntryConfigPage*, 3> pages{};
    // A commit's failure, thrown by DoModal once the loop has ended.
    std::exception_ptr failure;
    // A page found the entry gone.
    bool erased = false;
};

EntryConfigSheet::EntryConfigSheet(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent,
                                   const SearchAgent::Library& library)
    : Dialog(kTitleId, parent), pimpl_(std::make_shared<Pimpl>(id)) {
    Pimpl& p = *pimpl_;
    p.tabs = new QTabWidget(this);
    p.tabs->setObjectName(QString::number(kTabControl));
    // The pages in the order machine, user, settings; the settings page throws for an empty range.
    p.pages[0] = new EntryConfigMFPDlg(manager, id, library, p.tabs);
    p.pages[1] = new EntryConfigUserDlg(manager, id, p.tabs);
    p.pages[2] = new EntryConfigSettingDlg(manager, id, p.tabs);
    for (EntryConfigPage* page : p.pages) p.tabs->addTab(page, QString());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QString::number(IDOK));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QString::number(IDCANCEL));
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { accept(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(p.tabs);
    layout->addWidget(buttons);
    // Grows when a page's texts need more room than the pages before it.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    // The initialisation: title, icon and the tabs' texts.
    setWindowTitle(QString::fromStdU16String(LoadText(kTitleId)));
    SetWindowIcon(this, kProgramIcon);
    for (int tab = 0; tab < p.tabs->count() && tab < static_cast<int>(p.titles.size()); ++tab)
        p.tabs->setTabText(tab, QString::fromStdU16String(LoadText(p.titles[tab])));

    // A page initialises when its tab is first shown.
    connect(p.tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (!isVisible()) return;
        Guard(this, [this, index] {
            if (EntryConfigPage* page = GetPage(index)) page->Initialize();
        });
    });
}

EntryConfigSheet::~EntryConfigSheet() = default;

EntryConfigPage* EntryConfigSheet::GetPage(int index) const {
    if (index < 0 || index >= static_cast<int>(pimpl_->pages.size())) return nullptr;
    return pimpl_->pages[static_cast<std::size_t>(index)];
}

bool EntryConfigSheet::IsAllValidParams() const {
    for (const EntryConfigPage* page : pimpl_->pages)
        if (!page->IsValidParams()) return false;
    return true;
}

void EntryConfigSheet::PostClose() {
    pimpl_->erased = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // OK may have closed the sheet meanwhile.
            if (isVisible()) reject();
        },
        Qt::QueuedConnection);
}

void EntryConfigSheet::showEvent(QShowEvent* event) {
    Dialog::showEvent(event);
    Guard(this, [this] {
        if (EntryConfigPage* page = GetPage(pimpl_->tabs->currentIndex())) page->Initialize();
    });
}

void EntryConfigSheet::OnOK() {
    if (!IsAllValidParams()) return;
    // A page that never read the entry (not shown, the entry gone, or its load failed) has nothing
    // to write, and must not write its empty values.
    for (EntryConfigPage* page : pimpl_->pages) {
        if (!page->IsLoaded()) continue;
        try {
            page->Commit();
        } catch (const MonitoredEntry::DuplicateEntry&) {
            ReportException("settings sheet: a commit's host conflict, ignored", pimpl_->id.Value());
        } catch (...) {
            pimpl_->failure = std::current_exception();
            done(IDCANCEL);
            return;
        }
    }
    done(pimpl_->erased ? IDCANCEL : IDOK);
}

int EntryConfigSheet::DoModal() {
    // The record outlives a sheet that its parent destroys during the loop.
    const std::shared_ptr<Pimpl> pimpl = pimpl_;
    const QPointer<EntryConfigSheet> self(this);
    setWindowModality(Qt::WindowModal);
    const int code = exec();
    if (pimpl->failure) std::rethrow_exception(std::exchange(pimpl->failure, nullptr));
    return self && code == IDOK ? IDOK : IDCANCEL;
}

int ShowEntryConfigSheet(MonitoredEntry::EntryManager& manager, BasicID<long> id, QWidget* parent,
                         const SearchAgent::Library& library) {
    const QPointer<EntryConfigSheet> sheet = new EntryConfigSheet(manager, id, parent, library);
    struct Release {
        const QPointer<EntryConfigSheet>& sheet;
        ~Release() { delete sheet.data(); }
    } release{sheet};
    return sheet->DoModal();
}

}  // namespace UI
}  // namespace Tessel
