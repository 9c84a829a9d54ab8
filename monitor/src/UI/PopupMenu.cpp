/*
 * Builds the tray's context menu and keeps its login submenu in step with the monitored entries.
 * Every item sends its command number to the handler given at construction. Login items are
 * numbered from kLoginFirst in search order, and the ids vector kept beside them maps a command
 * back to its entry. OpenLogin resolves a command against the ids of the latest rebuild.
 */
#include "Tessel/UI/PopupMenu.h"

#include <optional>
#include <utility>

#include <QAction>
#include <QCursor>
#include <QMenu>

#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::EntryManager;

// The login page of a machine's web interface.

QString Text(std::uint32_t id) {
    return QString::fromStdU16String(LoadText(id));
}

}  // namespace

class PopupMenu::Pimpl {
public:
    Pimpl(EntryManager& manager, CommandHandler handler) : manager(manager), handler(std::move(handler)) {}

    QAction* AddCommand(QMenu* menu, const QString& caption, int command) {
        QAction* action = menu->addAction(caption);
        action->setObjectName(QString::number(command));
        // The action is the connection's context, so the lambda goes with the action, for example
        // when the login submenu is cleared.
        QObject::connect(action, &QAction::triggered, action, [this, command] { handler(command); });
        return action;
    }

    EntryManager& manager;
    CommandHandler handler;
    std::unique_ptr<QMenu> menu;
    QMenu* login = nullptr;
    std::vector<BasicID<long>> ids;
};

PopupMenu::PopupMenu(EntryManager& manager, CommandHandler handler)
    : pimpl_(std::make_shared<Pimpl>(manager, std::move(handler))) {
    Pimpl& p = *pimpl_;
    p.menu = std::make_unique<QMenu>();
    p.menu->setObjectName(QStringLiteral("136"));
    p.AddCommand(p.menu.get(), Text(185), MenuCommand::kSettings);
    p.AddCommand(p.menu.get(), Text(183), MenuCommand::kEventLog);
    p.login = p.menu->addMenu(Text(128));
    p.login->setObjectName(QStringLiteral("login"));
    p.menu->addSeparator();
    p.AddCommand(p.menu.get(), Text(181), MenuCommand::kAbout);
    p.AddCommand(p.menu.get(), Text(162), MenuCommand::kExit);
    // Some tray hosts show the menu without telling; the model change rebuilds it as well.
    QObject::connect(p.menu.get(), &QMenu::aboutToShow, p.menu.get(), [this] { RebuildLogin(); });
    RebuildLogin();
}

PopupMenu::~PopupMenu() = default;

QMenu* PopupMenu::Menu() const {
    return pimpl_->menu.get();
}

QMenu* PopupMenu::LoginMenu() const {
    return pimpl_->login;
}

void PopupMenu::RebuildLogin() {
    Pimpl& p = *pimpl_;
    std::vector<BasicID<long>> ids;
    std::vector<QString> captions;
    {
        ScopedLock<EntryManager> model(p.manager);
        const auto monitored = p.manager.Search(MonitoredEntry::Conditions::IsMonitoring());
        for (const MonitoredEntry::Entry& entry : *monitored) {
            // The ceiling caps the item count. Ids and captions grow together, so index i in both
            // names the same entry.
            if (ids.size() >= static_cast<std::size_t>(Limits::kLoginItemCeiling)) break;
            ids.push_back(entry.GetID());
            QString caption = QString::fromStdU16String(GetDisplayName(entry.GetProperty().GetMFP()));
            // A lone & would mark the next letter as a mnemonic; doubling it shows the name as
            // written, so A&B becomes A&&B.
            captions.push_back(caption.replace(QLatin1Char('&'), QStringLiteral("&&")));
        }
    }
    // The submenu changes only after the lock is released, so no Qt call runs while the model is
    // held.
    p.login->clear();
    for (std::size_t i = 0; i < captions.size(); ++i)
        p.AddCommand(p.login, captions[i], MenuCommand::kLoginFirst + static_cast<int>(i));
    p.ids = std::move(ids);
}

void PopupMenu::Track() {
    QMenu& menu = *pimpl_->menu;
    const QSize size = menu.sizeHint();
    // Puts the menu's bottom-right corner at the cursor: with the cursor at (800, 600) and a 200
    // by 150 menu, it opens at (600, 450).
    menu.popup(QCursor::pos() - QPoint(size.width(), size.height()));
}

void PopupMenu::OpenLogin(int command) {
    Pimpl& p = *pimpl_;
    if (command < MenuCommand::kLoginFirst || command >= MenuCommand::kLoginEnd) return;
    const auto index = static_cast<std::size_t>(command - MenuCommand::kLoginFirst);
    std::optional<OB::Ombrel> machine;
    std::optional<MonitoredEntry::User> user;
    {
        ScopedLock<EntryManager> model(p.manager);
        // An entry removed since the last rebuild fails the Exists check and opens nothing.
        if (index >= p.ids.size()) return;
        const MonitoredEntry::EntryDB& db = p.manager.GetEntryDB();
        if (!db.Exists(p.ids[index])) return;
        const MonitoredEntry::EntryProperty& property = db.GetEntry(p.ids[index]).GetProperty();
        machine.emplace(property.GetMFP());
        user.emplace(property.GetUser());
    }
    // Machine and user were copied under the lock, so the page opens with the model already
    // released.
    machine->OpenWebPage(*user, OB::Ombrel::kLoginPage);
}

}  // namespace UI
}  // namespace Tessel
