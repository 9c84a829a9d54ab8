#pragma once

// The one owner of the entry model: the entry database, the model lock that every thread takes
// before it touches entries, the transactions through which every change is made, and the
// observers told after each committed change, on a notifier thread of the manager's own.
//
// Lock order: the observer mutex (AddObserver, RemoveObserver, the notifier's calls) before the
// model lock. So no thread adds or removes an observer while it holds the model lock, and no
// thread waits for another thread to end while it holds it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/core/noncopyable.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/ScopedLock.h"

namespace Tessel {
namespace MonitoredEntry {

class EntryManager : private boost::noncopyable {
public:
    struct Pimpl;
    class Transaction;

    // An empty database, no observers, the notifier running.
    EntryManager();
    // Stops the notifier; a notification still queued is dropped. See Observer.h.
    ~EntryManager();

    // The model lock, recursive per thread; every Lock is paired with one Unlock on the same thread.
    void Lock() const;
    void Unlock() const;

    // The database, for use under the model lock: reading (GetEntry, Exists, CopyEntry,
    // CountUnreadEvents) and Remove inside a transaction.
    EntryDB& GetEntryDB();
    const EntryDB& GetEntryDB() const;

    // Take no lock themselves; the result is valid while the caller holds the model lock.
    std::shared_ptr<SearchResult> Search(Predicate predicate) const;
    // Every entry, in ascending identifier order.
    std::shared_ptr<SearchResult> SearchAll() const;

    // False when the observer is registered already. A new observer gets its first Update soon
    // after, on the notifier thread. Not to be called while holding the model lock, nor from
    // Update.
    bool AddObserver(Observer* observer);
    // False when the observer is not registered. Waits for a running Update to end; afterwards
    // the observer is not called again. Same calling rules as AddObserver.
    bool RemoveObserver(Observer* observer);

    // Transactions committed so far. Observers may be told of several at once; this counts each.
    std::uint64_t GetCommitCount() const noexcept;

private:
    friend class Transaction;
    void Notify();

    std::shared_ptr<Pimpl> pimpl_;
};

// Every change of the model runs in one: it holds the model lock from construction to
// destruction, and its destruction restores the state of its start unless Commit was called.
// After a commit it tells the observers. A thread runs at most one transaction at a time; a
// nested one keeps its own snapshot, so the outer rollback stays intact.
class EntryManager::Transaction : private boost::noncopyable {
public:
    explicit Transaction(EntryManager& manager);
    ~Transaction();

    // Throws OverLimitEntryCount when the database holds ENTRY_MAX entries or more (tested first),
    // DuplicateEntry when any entry has the property's host, and what EntryDB::Append throws. A
    // failure changes nothing and leaves the transaction open.
    BasicID<long> Append(const EntryProperty& property);

    // Throws DuplicateEntry when the entry is monitored and another monitored entry has its host,
    // and what EntryDB::SetEntry throws. A failure changes nothing and leaves the transaction open.
    void SetEntry(const EntryPtr& entry);

    std::shared_ptr<SearchResult> Search(Predicate predicate) const;

    void Commit();

private:
    EntryManager& manager_;
    ScopedLock<const EntryManager> lock_;
    EntryDB::State snapshot_;
    bool committed_ = false;
};

// Changes one entry in a transaction of its own: copies the entry, lets `change` edit the copy,
// stores it and commits. False, with nothing changed, when no entry has the identifier. Throws
// what `change` and Transaction::SetEntry throw; nothing is changed then either.
bool ChangeEntry(EntryManager& manager, BasicID<long> id, const std::function<void(Entry&)>& change);
// The same for the entry's property alone.
bool ChangeEntryProperty(EntryManager& manager, BasicID<long> id,
                         const std::function<void(EntryProperty&)>& change);

// How WaitForSubscriptionResult pauses between two reads; false ends the wait early.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// Reads the entry's SubscriptionState every 200 ms, under the model lock, until it is not 0 or
// the subscription wait (Limits::SUBSCRIPTION_WAIT_MS) has passed; the caller then reads the
// state itself. Never holds the lock while it pauses. Throws MissingEntry, with the lock
// released, when the entry is gone.
void WaitForSubscriptionResult(const EntryManager& manager, BasicID<long> id);
// The same with another pause than sleeping, such as a local event loop.
void WaitForSubscriptionResult(const EntryManager& manager, BasicID<long> id, const Pause& pause);

}  // namespace MonitoredEntry
}  // namespace Tessel
