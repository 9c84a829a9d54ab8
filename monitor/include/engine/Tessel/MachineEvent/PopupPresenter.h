#pragma once

// How the pop-up manager reaches windows without linking any: the window side implements this
// (tessel_ui), tests put a recording one in its place. The manager's thread prepares a pop-up
// (the non-window work: its thumbnail fetched and decoded), hands it over, and waits on a
// condition of its own for the end; it never blocks on the GUI thread.

#include <functional>
#include <memory>

#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MonitoredEntry/BasicID.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace MachineEvent {

// How a pop-up ended.
struct PopupEnd {
    int code = 1;              // 1 (IDOK): closed by the user, by a delete or at shut-down; else 2 (IDCANCEL)
    bool erased = false;       // its erase timer closed it
    bool dropPending = false;  // its "Event Log Viewer..." button was used
};

class PopupPresenter {
public:
    // A pop-up made ready off the window side; the presenter's own kind.
    class Prepared {
    public:
        virtual ~Prepared() = default;
    };

    // Called once, on any thread, with the end of a shown pop-up.
    using Ended = std::function<void(const PopupEnd& end)>;
    // True once the manager is stopping; any thread.
    using Stopped = std::function<bool()>;

    virtual ~PopupPresenter() = default;

    // The manager's thread: the pop-up of the event, with its thumbnail fetched and decoded. A
    // thumbnail that cannot be fetched is part of the result, not a failure.
    virtual std::shared_ptr<Prepared> Prepare(MonitoredEntry::EntryManager& manager, BasicID<long> entryId,
                                              BasicID<long> eventId, const Event& event) = 0;

    // The manager's thread: hands the pop-up to the window side and returns at once. A show that
    // finds `stopped` true shows nothing and ends as the shut-down close (IDOK).
    virtual void Show(std::shared_ptr<Prepared> popup, Ended ended, Stopped stopped) = 0;

    // The stopping thread: closes an open pop-up as shut-down does, without waiting for it.
    virtual void Close() = 0;
};

}  // namespace MachineEvent
}  // namespace Tessel
