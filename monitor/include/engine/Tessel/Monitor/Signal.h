#pragma once

// Wake-up requests for event monitors: a signal tells, from an entry's machine and user, whether
// it concerns that entry. Its sender makes it and passes it by constant reference; an event
// monitor keeps a Clone until its own thread can Ask it, which never waits: an answer that needs
// a host name lookup still running is Later, and the monitor asks again once the lookup has
// answered (see LockOrder.h).

#include <memory>

#include "Tessel/MonitoredEntry/EntryProperty.h"

namespace Tessel {
namespace Monitor {

// Told that an answer which a signal could not give at once has come in.
class SignalWaker {
public:
    virtual ~SignalWaker() = default;
    // On the thread that brought the answer, which holds no lock: quick.
    virtual void Answered() noexcept = 0;
};

class Signal {
public:
    enum class Answer { No, Yes, Later };

    virtual ~Signal() = default;

    // May wait (interruptibly) for a host name lookup; safe to ask from several threads at once.
    virtual bool Match(const MonitoredEntry::Distinction& distinction) const = 0;
    // Never waits. Later while a host name lookup that the answer needs runs: `waker`, as long as
    // it lives, is then told once that lookup has answered, and asking again gives the answer.
    // A signal whose Match never waits answers as Match does.
    virtual Answer Ask(const MonitoredEntry::Distinction& distinction,
                       const std::shared_ptr<SignalWaker>& waker) const;
    // A copy that may outlive the sender and whatever the sender's signal refers to.
    virtual std::unique_ptr<const Signal> Clone() const = 0;

protected:
    Signal() = default;
    Signal(const Signal&) = default;
    Signal& operator=(const Signal&) = default;
};

// The event log viewer's refresh of one entry: it concerns the entries whose machine has exactly
// the same host text (letter case counts, no name resolution).
class UpdateSignal final : public Signal {
public:
    explicit UpdateSignal(const MonitoredEntry::Distinction& distinction);

    bool Match(const MonitoredEntry::Distinction& distinction) const override;
    std::unique_ptr<const Signal> Clone() const override;

private:
    MonitoredEntry::Distinction distinction_;
};

// Receives signals; the event-monitor manager hands each one to its event monitors, which keep a
// clone and wake their threads. Notify runs on the sender's thread: a listener thread of the
// event-signal receiver, which holds the receiver lock throughout (see LockOrder.h), or the
// user-interface thread for the viewer; whatever it waits for holds up that thread.
class EventSignalObserver {
public:
    virtual ~EventSignalObserver() = default;
    virtual void Notify(const Signal& signal) = 0;
};

}  // namespace Monitor
}  // namespace Tessel
