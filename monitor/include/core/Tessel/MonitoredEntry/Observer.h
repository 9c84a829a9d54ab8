#pragma once

// Told after the entry model has changed. The entry manager calls Update on its notifier thread,
// for every observer in registration order, after commits and after an observer was added; a
// change that finds a call pending adds none, so one call may stand for several changes and the
// observer re-reads what it needs.
//
// Rules that every observer keeps:
// - Update does not throw. (The notifier reports an escaping exception's type on stderr and goes
//   on with the next observer, but the observer has then missed the change.)
// - Update never calls AddObserver or RemoveObserver: the notifier holds the observer mutex, which
//   is not recursive.
// - Update never waits for the GUI thread: a window's observer only makes a queued call, never a
//   blocking one. The GUI thread may be waiting in RemoveObserver for this very call to end.
// - Update does not commit a transaction. It may take the model lock to read.
// - An entry manager is destroyed only after all its observers are removed, and an observer is
//   removed before it is destroyed.

#include <boost/core/noncopyable.hpp>

namespace Tessel {
namespace MonitoredEntry {

class EntryManager;

class Observer : private boost::noncopyable {
public:
    virtual ~Observer() = default;
    virtual void Update(const EntryManager& manager) = 0;
};

}  // namespace MonitoredEntry
}  // namespace Tessel
