#pragma once

// Keeps a set of running monitors in step with the entry database. As an observer of the entry
// manager it makes and starts a monitor for every entry whose monitoring is on and that has none,
// tells the monitors that stay about each change, and destroys (which stops) the monitors whose
// entry is gone. A monitor whose thread has ended stays in the list and is never restarted.
//
// Update never throws but an interruption: a monitor that cannot be made or started is reported
// and released, and its entry gets another try at the next Update. Lock order: see LockOrder.h.

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "Tessel/MachineEvent/DetectedEvent.h"
#include "Tessel/Monitor/Cancellers.h"
#include "Tessel/Monitor/EventMonitor.h"
#include "Tessel/Monitor/MachineMonitor.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/Observer.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"

namespace Tessel {
namespace Monitor {

// T offers GetID() (the entry identifier), OnEntryChanged() and start(); its destructor stops it.
template <class T>
class MonitorManager : public MonitoredEntry::Observer {
public:
    using MonitorPtr = boost::shared_ptr<T>;
    using MonitorList = std::vector<MonitorPtr>;

    // Whether an entry needs a new monitor: its monitoring is on, and the list (sorted by
    // identifier) holds none for it.
    class Appended {
    public:
        explicit Appended(const MonitorList& list) : list_(list) {}

        bool operator()(const MonitoredEntry::Entry& entry) const {
            if (!entry.GetProperty().GetMonitoring()) return false;
            const BasicID<long> id = entry.GetID();
            const auto found =
                std::lower_bound(list_.begin(), list_.end(), id,
                                 [](const MonitorPtr& m, BasicID<long> key) { return m->GetID() < key; });
            return found == list_.end() || (*found)->GetID() != id;
        }

    private:
        const MonitorList& list_;
    };

    // Releases the list: monitors whose last reference goes are destroyed, which stops them.
    ~MonitorManager() override = default;

    // On the entry manager's notifier thread, one call at a time. The list lock is held only to
    // read the list with the model and to exchange it: telling, starting and destroying monitors
    // run without it.
    void Update(const MonitoredEntry::EntryManager& entryManager) override {
        // The monitors write through transactions; the notifier hands its manager as const.
        auto& manager = const_cast<MonitoredEntry::EntryManager&>(entryManager);
        try {
            MonitorList kept;
            MonitorList created;
            {
                boost::lock_guard<boost::mutex> list(listLock_);
                ScopedLock<const MonitoredEntry::EntryManager> model(manager);
                const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
                kept.reserve(list_.size());
                for (const MonitorPtr& monitor : list_)
                    if (db.Exists(monitor->GetID())) kept.push_back(monitor);
                const Appended appended(list_);
                for (const MonitoredEntry::EntryPtr& entry : db.GetEntryList()) {
                    if (!appended(*entry)) continue;
                    const BasicID<long> id = entry->GetID();
                    try {
                        MonitorPtr monitor = Create(id, manager);
                        if (monitor) created.push_back(std::move(monitor));
                        Reporter(id).Succeeded("Create");
                    } catch (const boost::thread_interrupted&) {
                        throw;
                    } catch (...) {
                        Reporter(id).Failed("Create");
                    }
                }
                ForgetRemoved(db);
            }
            for (const MonitorPtr& monitor : kept) {
                try {
                    monitor->OnEntryChanged();
                    Reporter(monitor->GetID()).Succeeded("OnEntryChanged");
                } catch (const boost::thread_interrupted&) {
                    throw;
                } catch (...) {
                    Reporter(monitor->GetID()).Failed("OnEntryChanged");
                }
            }
            MonitorList started;
            started.reserve(created.size());
            for (const MonitorPtr& monitor : created) {
                try {
                    monitor->start();
                    started.push_back(monitor);
                    Reporter(monitor->GetID()).Succeeded("start");
                } catch (const boost::thread_interrupted&) {
                    throw;
                } catch (...) {
                    // Released below with `created`, outside the list lock.
                    Reporter(monitor->GetID()).Failed("start");
                }
            }
            MonitorList merged;
            merged.reserve(kept.size() + started.size());
            std::merge(kept.begin(), kept.end(), started.begin(), started.end(), std::back_inserter(merged),
                       [](const MonitorPtr& a, const MonitorPtr& b) { return a->GetID() < b->GetID(); });
            {
                boost::lock_guard<boost::mutex> list(listLock_);
                list_.swap(merged);
            }
            // `merged` now holds the previous list: the monitors of removed entries are destroyed
            // with it, here, each waiting for its thread without the list lock.
            failures_.Succeeded("Update");
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            failures_.Failed("Update");
        }
    }

    // Calls the function for every monitor in list order, under the list lock: it never sees a
    // half-exchanged list, and an Update waits for it. What the function throws leaves ForEach.
    void ForEach(const std::function<void(T&)>& function) {
        boost::lock_guard<boost::mutex> list(listLock_);
        for (const MonitorPtr& monitor : list_)
            function(*monitor);
    }

protected:
    // `place` names the manager in report lines.
    explicit MonitorManager(std::string place) : place_(std::move(place)), failures_(place_) {}

    // A new, idle monitor of the entry.
    virtual MonitorPtr Create(BasicID<long> entryId, MonitoredEntry::EntryManager& manager) = 0;

private:
    FailureReport& Reporter(BasicID<long> id) {
        std::unique_ptr<FailureReport>& report = entryFailures_[id];
        if (!report) report = std::make_unique<FailureReport>(place_, id.Value());
        return *report;
    }

    void ForgetRemoved(const MonitoredEntry::EntryDB& db) {
        for (auto it = entryFailures_.begin(); it != entryFailures_.end();)
            it = db.Exists(it->first) ? std::next(it) : entryFailures_.erase(it);
    }

    MonitorList list_;
    // A plain mutex: nothing that holds it takes it again.
    boost::mutex listLock_;
    const std::string place_;
    FailureReport failures_;
    // Per entry, so that one entry's failures do not hide another's. Update's thread only.
    std::map<BasicID<long>, std::unique_ptr<FailureReport>> entryFailures_;
};

// The event monitors, one per entry, each with its subscriber; also the receiver of wake-up
// signals, which it hands to every event monitor.
class EventMonitorManager : public MonitorManager<EventMonitor>, public EventSignalObserver {
public:
    // The queue is referenced, not owned; every event monitor pushes onto it. Every monitor it
    // makes talks to its machine under `cancellers`.
    explicit EventMonitorManager(MachineEvent::DetectedEventQueue& queue, Cancellers cancellers = {});
    ~EventMonitorManager() override;

    // ForEach with OnSignal, on the caller's thread.
    void Notify(const Signal& signal) override;

protected:
    MonitorPtr Create(BasicID<long> entryId, MonitoredEntry::EntryManager& manager) override;

private:
    MachineEvent::DetectedEventQueue& queue_;
    const Cancellers cancellers_;
};

// The machine monitors, one per entry.
class MachineMonitorManager : public MonitorManager<MachineMonitor> {
public:
    // Every monitor it makes asks its machine under `cancellers`.
    explicit MachineMonitorManager(Cancellers cancellers = {});
    ~MachineMonitorManager() override;

protected:
    MonitorPtr Create(BasicID<long> entryId, MonitoredEntry::EntryManager& manager) override;

private:
    const Cancellers cancellers_;
};

}  // namespace Monitor
}  // namespace Tessel
