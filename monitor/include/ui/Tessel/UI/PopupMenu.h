#pragma once

// The tray menu: Settings..., Event Log Viewer..., Login (one item per monitored entry, which
// opens that entry's login page), a separator, About..., Exit. Built in code; every action's
// objectName is its command id. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/config/Limits.h"

class QMenu;

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace UI {

namespace MenuCommand {
inline constexpr int kSettings = 32793;
inline constexpr int kEventLog = 32794;
inline constexpr int kExit = 32795;
inline constexpr int kAbout = 32801;
// The login items' own block, one command per possible entry, clear of every fixed command.
inline constexpr int kLoginFirst = 33000;
inline constexpr int kLoginEnd = kLoginFirst + Limits::kLoginItemCeiling;
static_assert(kLoginFirst > kAbout && kLoginFirst > kExit && kLoginFirst > kEventLog && kLoginFirst > kSettings);
}  // namespace MenuCommand

class PopupMenu {
public:
    class Pimpl;
    // Called with the command id of the chosen item.
    using CommandHandler = std::function<void(int command)>;

    // Builds and captions the menu (strings 185, 183, 128, 181 and 162); the Login sub-menu is
    // rebuilt whenever it is about to show. The manager outlives the menu.
    PopupMenu(MonitoredEntry::EntryManager& manager, CommandHandler handler);
    ~PopupMenu();
    PopupMenu(const PopupMenu&) = delete;
    PopupMenu& operator=(const PopupMenu&) = delete;

    QMenu* Menu() const;
    QMenu* LoginMenu() const;

    // Under the model lock: one item per monitored entry in identifier order, captioned by the
    // machine's name, else its host, each "&" doubled; the identifiers are kept in that order.
    void RebuildLogin();
    // Shows the menu at the cursor, right- and bottom-aligned to it.
    void Track();

    // A command of the login block: under the model lock, the entry at its index of the kept
    // list opens its login page; an index outside the list, or an entry gone, does nothing.
    void OpenLogin(int command);

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace UI
}  // namespace Tessel
