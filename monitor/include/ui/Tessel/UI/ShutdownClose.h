#pragma once

// How the close sequence reaches the modeless windows: each kind registers the call that closes its
// open window and keeps it from opening again (SingletonWnd::CloseAtShutdown). The main frame runs
// them in kind order before it stops anything. GUI thread only.

#include <functional>

namespace Tessel {
namespace UI {

// In closing order.
enum class ModelessKind { EntryManager, EventLog, About };

// Replaces the kind's call; an empty function removes it. The About box's is there from the start.
void SetShutdownClose(ModelessKind kind, std::function<void()> close);

// Runs every registered call in kind order; a failing one is reported and the others still run.
void CloseModelessWindowsAtShutdown() noexcept;

}  // namespace UI
}  // namespace Tessel
