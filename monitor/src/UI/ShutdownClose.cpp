/*
 * Keeps one shut-down closer per modeless window kind, indexed by the kind's value, and runs each
 * set closer in turn when the program closes; SetShutdownClose replaces one, and an empty closer
 * makes the run skip that kind.
 */
#include "Tessel/UI/ShutdownClose.h"

#include <array>
#include <cstddef>
#include <utility>

#include "Tessel/Report.h"
#include "Tessel/UI/AboutDlg.h"
#include "Tessel/UI/EntryManagerDlg.h"
#include "Tessel/UI/EventLogDlg.h"

namespace Tessel {
namespace UI {
namespace {

constexpr std::size_t kKinds = static_cast<std::size_t>(ModelessKind::About) + 1;

std::array<std::function<void()>, kKinds>& Calls() {
    // Filled on first use with the defaults, one per slot, in the order of the kinds' values.
    static std::array<std::function<void()>, kKinds> calls{{[] { SingletonWnd<EntryManagerDlg>::CloseAtShutdown(); },
                                                             [] { SingletonWnd<EventLogDlg>::CloseAtShutdown(); },
                                                             [] { SingletonWnd<AboutDlg>::CloseAtShutdown(); }}};
    return calls;
}

}  // namespace

void SetShutdownClose(ModelessKind kind, std::function<void()> close) {
    // at() throws std::out_of_range for a kind past the table.
    Calls().at(static_cast<std::size_t>(kind)) = std::move(close);
}

void CloseModelessWindowsAtShutdown() noexcept {
    for (const std::function<void()>& close : Calls()) {
        if (!close) continue;
        // A throwing closer is reported and the rest still run, so this never throws.
        try {
            close();
        } catch (...) {
            ReportException("closing a window at shut-down");
        }
    }
}

}  // namespace UI
}  // namespace Tessel
