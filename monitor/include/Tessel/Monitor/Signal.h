#pragma once

// Wake-up requests for event monitors: a signal tells, from an entry's machine and user, whether
// it concerns that entry. Signals are short-lived values that their sender makes and passes by
// constant reference; nobody owns or deletes one through this interface.

#include "Tessel/MonitoredEntry/EntryProperty.h"

namespace Tessel {
namespace Monitor {

class Signal {
public:
    virtual bool Match(const MonitoredEntry::Distinction& distinction) const = 0;

protected:
    Signal() = default;
    Signal(const Signal&) = default;
    Signal& operator=(const Signal&) = default;
    ~Signal() = default;
};

// The event log viewer's refresh of one entry: it concerns the entries whose machine has exactly
// the same host text (letter case counts, no name resolution).
class UpdateSignal final : public Signal {
public:
    explicit UpdateSignal(const MonitoredEntry::Distinction& distinction);

    bool Match(const MonitoredEntry::Distinction& distinction) const override;

private:
    MonitoredEntry::Distinction distinction_;
};

// Receives signals; the event-monitor manager hands each one to its event monitors. Notify runs
// on the sender's thread: a listener thread of the event-signal receiver, which holds the
// receiver lock throughout (see LockOrder.h), or the user-interface thread for the viewer.
class EventSignalObserver {
public:
    virtual ~EventSignalObserver() = default;
    virtual void Notify(const Signal& signal) = 0;
};

}  // namespace Monitor
}  // namespace Tessel
