/*
 * Guards one entry database behind a recursive model lock and tells registered observers about
 * committed changes on a separate notifier thread. A Transaction holds the model lock for its
 * lifetime and snapshots the state when built. Its destructor either swaps the snapshot back or,
 * after Commit, counts the commit, releases the lock and queues a notification. A queue of
 * capacity one folds bursts of commits into one pending request. The worker then calls each
 * observer in registration order, and observers must read the model themselves.
 */
#include "Tessel/MonitoredEntry/EntryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/interruption.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "vantrel/thread/actor.h"
#include "vantrel/thread/sync_queue.h"

namespace Tessel {
namespace MonitoredEntry {
namespace {

constexpr std::chrono::milliseconds kSubscriptionPoll{200};

// Observers re-read the whole model, so a request carries nothing but its sender.
struct NotifyRequest {
    const EntryManager* manager = nullptr;
};

}  // namespace

struct EntryManager::Pimpl {
    class Worker;

    EntryDB db;
    mutable std::recursive_mutex modelLock;

    // Registration order, no repeats; guarded by observerMutex.
    std::vector<Observer*> observers;
    std::mutex observerMutex;

    // Capacity one means try_push drops a second request while one is pending. That is enough
    // because the pending one already makes every observer re-read everything.
    vantrel::sync_queue<NotifyRequest> requests{1};
    std::atomic<std::uint64_t> commits{0};
    FailureReport updateFailures{"entry observer"};
    boost::recursive_mutex groupLock;
    std::unique_ptr<Worker> worker;

    void Dispatch(const EntryManager& manager);
    void Start();
    void Stop();
};

// The notifier thread: takes one request after the other and calls every observer.
class EntryManager::Pimpl::Worker final : public vantrel::actor<vantrel::boost_thread_actor_impl> {
public:
    explicit Worker(Pimpl& owner) : owner_(owner) {}
    ~Worker() override { stop_before_destroy(); }

protected:
    std::int32_t run() override {
        try {
            for (;;) {
                NotifyRequest request;
                // Blocks until a request arrives; closing the queue ends the wait with
                // sync_queue_disabled, which leaves the loop.
                owner_.requests.pop(request);
                // A stop that came while an observer ran drops what was queued meanwhile.
                boost::this_thread::interruption_point();
                owner_.Dispatch(*request.manager);
            }
        } catch (const vantrel::sync_queue_disabled&) {
        } catch (const boost::thread_interrupted&) {
        }
        return 0;
    }

private:
    Pimpl& owner_;
};

void EntryManager::Pimpl::Dispatch(const EntryManager& manager) {
    // The observer list stays locked for the whole round, so RemoveObserver waits until a running
    // Update has returned. An Update that calls AddObserver or RemoveObserver on this manager
    // would block on this non-recursive mutex.
    std::lock_guard<std::mutex> guard(observerMutex);
    bool clean = true;
    for (Observer* observer : observers) {
        // One observer that breaks its contract must not silence the others, nor later changes.
        try {
            observer->Update(manager);
        } catch (const boost::thread_interrupted&) {
            // Interruption is how Stop ends the worker, so it must not be counted as an observer
            // failure.
            throw;
        } catch (...) {
            clean = false;
            updateFailures.Failed("Update");
        }
    }
    if (clean) updateFailures.Succeeded("Update");
}

void EntryManager::Pimpl::Start() {
    boost::lock_guard<boost::recursive_mutex> group(groupLock);
    // Stops any running worker first, then reopens the queue that Stop closed before starting the
    // worker again.
    Stop();
    requests.open();
    worker->start();
}

void EntryManager::Pimpl::Stop() {
    boost::lock_guard<boost::recursive_mutex> group(groupLock);
    worker->request_stop();
    requests.close();
    worker->stop();
}

// EntryManager

EntryManager::EntryManager() : pimpl_(std::make_shared<Pimpl>()) {
    pimpl_->worker = std::make_unique<Pimpl::Worker>(*pimpl_);
    pimpl_->Start();
}

EntryManager::~EntryManager() {
    try {
        pimpl_->Stop();
    } catch (...) {
    }
}

void EntryManager::Lock() const {
    pimpl_->modelLock.lock();
}

void EntryManager::Unlock() const {
    pimpl_->modelLock.unlock();
}

EntryDB& EntryManager::GetEntryDB() {
    return pimpl_->db;
}

const EntryDB& EntryManager::GetEntryDB() const {
    return pimpl_->db;
}

std::shared_ptr<SearchResult> EntryManager::Search(Predicate predicate) const {
    return pimpl_->db.Search(std::move(predicate));
}

std::shared_ptr<SearchResult> EntryManager::SearchAll() const {
    return Search(Conditions::AllEntries());
}

bool EntryManager::AddObserver(Observer* observer) {
    {
        std::lock_guard<std::mutex> guard(pimpl_->observerMutex);
        auto& list = pimpl_->observers;
        if (std::find(list.begin(), list.end(), observer) != list.end()) return false;
        list.push_back(observer);
    }
    // Sent after the list lock is released, so the new observer gets a first update without
    // waiting for a commit.
    Notify();
    return true;
}

bool EntryManager::RemoveObserver(Observer* observer) {
    std::lock_guard<std::mutex> guard(pimpl_->observerMutex);
    auto& list = pimpl_->observers;
    const auto found = std::find(list.begin(), list.end(), observer);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

std::uint64_t EntryManager::GetCommitCount() const noexcept {
    return pimpl_->commits.load();
}

void EntryManager::Notify() {
    // A full queue already holds a request that every observer will answer; a stopped notifier
    // tells nobody.
    try {
        pimpl_->requests.try_push(NotifyRequest{this});
    } catch (...) {
    }
}

// Transaction

EntryManager::Transaction::Transaction(EntryManager& manager)
    : manager_(manager), lock_(manager), snapshot_(manager.GetEntryDB().GetState()) {}

EntryManager::Transaction::~Transaction() {
    if (committed_) {
        ++manager_.pimpl_->commits;
        // Observers never wait for the committing thread.
        lock_.Unlock();
        manager_.Notify();
    } else {
        // Rollback runs while the model lock is still held, so no reader sees the half-changed
        // state.
        manager_.GetEntryDB().SwapState(snapshot_);
    }
}

BasicID<long> EntryManager::Transaction::Append(const EntryProperty& property) {
    EntryDB& db = manager_.GetEntryDB();
    // Example: with ENTRY_MAX at 10 and ten stored entries, the eleventh Append throws before
    // anything changes.
    if (static_cast<std::int64_t>(db.size()) >= Limits::ENTRY_MAX.load())
        BOOST_THROW_EXCEPTION(OverLimitEntryCount());
    // Any entry with the same host refuses the new one, whether or not it is monitoring.
    if (!Search(Conditions::Duplicate<EntryProperty>(property))->empty())
        BOOST_THROW_EXCEPTION(DuplicateEntry());
    return db.Append(property);
}

void EntryManager::Transaction::SetEntry(const EntryPtr& entry) {
    if (!entry) BOOST_THROW_EXCEPTION(InvalidEntry());
    // Unlike Append, this counts a clash only when both entries are monitoring, so two entries may
    // share a host while at most one of them monitors it.
    if (!Search(Conditions::Duplicate<Entry>(*entry))->empty()) BOOST_THROW_EXCEPTION(DuplicateEntry());
    manager_.GetEntryDB().SetEntry(entry);
}

std::shared_ptr<SearchResult> EntryManager::Transaction::Search(Predicate predicate) const {
    return manager_.Search(std::move(predicate));
}

void EntryManager::Transaction::Commit() {
    committed_ = true;
}

// ChangeEntry

bool ChangeEntry(EntryManager& manager, BasicID<long> id, const std::function<void(Entry&)>& change) {
    // The transaction is not committed on the early return or when change throws. Its destructor
    // then restores the snapshot and sends no notification.
    EntryManager::Transaction transaction(manager);
    const EntryDB& db = manager.GetEntryDB();
    if (!db.Exists(id)) return false;
    // A copy is changed, so the stored entry and any snapshot sharing it stay as they were if
    // change or SetEntry throws.
    EntryPtr entry = db.CopyEntry(id);
    change(*entry);
    transaction.SetEntry(entry);
    transaction.Commit();
    return true;
}

bool ChangeEntryProperty(EntryManager& manager, BasicID<long> id,
                         const std::function<void(EntryProperty&)>& change) {
    return ChangeEntry(manager, id, [&change](Entry& entry) {
        EntryProperty property = entry.GetProperty();
        change(property);
        entry.SetProperty(property);
    });
}

// WaitForSubscriptionResult

void WaitForSubscriptionResult(const EntryManager& manager, BasicID<long> id) {
    WaitForSubscriptionResult(manager, id,
                              [](std::chrono::milliseconds pause) {
                                  std::this_thread::sleep_for(pause);
                                  return true;
                              });
}

void WaitForSubscriptionResult(const EntryManager& manager, BasicID<long> id, const Pause& pause) {
    const std::int64_t wait = Limits::SUBSCRIPTION_WAIT_MS.load();
    // Example: a wait of 1000 ms checks at 0, 200, and so on up to 1000 ms, six checks, with a
    // pause after each one that does not return.
    for (std::int64_t elapsed = 0; elapsed <= wait; elapsed += kSubscriptionPoll.count()) {
        {
            // The lock is held only for the check and released before pausing, so the thread that
            // records the result can take it. GetEntry throws MissingEntry if the entry was
            // removed meanwhile.
            ScopedLock<const EntryManager> lock(manager);
            if (manager.GetEntryDB().GetEntry(id).GetProperty().GetSubscriptionState() !=
                EntryProperty::kNotYetKnown)
                return;
        }
        if (!pause(kSubscriptionPoll)) return;
    }
}

}  // namespace MonitoredEntry
}  // namespace Tessel
