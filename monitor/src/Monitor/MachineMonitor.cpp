#include "Tessel/Monitor/MachineMonitor.h"

#include <memory>
#include <string>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/optional.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/interruption.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/Limits.h"
#include "platform/deadline.h"

namespace Tessel {
namespace Monitor {
namespace {

using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;
using MonitoredEntry::MFP;
using MonitoredEntry::User;

// MACHINE_MONITOR_INTERVAL_MS's own default, while the limits still read 0.
constexpr std::int32_t kDefaultMachineMonitorIntervalMs = 600000;
constexpr const char* kPlace = "machine monitor";

// An empty name is no name.
MonitoredEntry::OptionalText Reported(const std::string& name) {
    if (name.empty()) return boost::none;
    return FromAnsi(name);
}

}  // namespace

struct MachineMonitor::Pimpl {
    Pimpl(EntryManager& entryManager, BasicID<long> id, std::shared_ptr<platform::Canceller> canceller)
        : manager(entryManager), entryId(id), running(std::move(canceller)), failures(kPlace, id.Value()) {}

    EntryManager& manager;
    const BasicID<long> entryId;
    const std::shared_ptr<platform::Canceller> running;
    // Under lock.
    MFP mfp;
    User user;
    // Only for the pause: nothing wakes it.
    boost::condition_variable_any pause;
    boost::recursive_mutex lock;

    FailureReport failures;

    void OnEntryChanged();
    void UpdateMachineName();
    void UpdateUserName();
    void Pause();
    // Changes the entry's copy in one transaction, unless the entry is gone. A refusal of the
    // entry's own checks skips that update and is reported.
    template <class Change>
    void Store(const char* kind, Change change);
};

void MachineMonitor::Pimpl::OnEntryChanged() {
    MFP machine;
    User account;
    {
        ScopedLock<const EntryManager> model(manager);
        const MonitoredEntry::EntryDB& db = manager.GetEntryDB();
        if (!db.Exists(entryId)) return;
        const EntryProperty& property = db.GetEntry(entryId).GetProperty();
        machine = property.GetMFP();
        account = property.GetUser();
    }
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    mfp = machine;
    user = account;
}

// The lock guards only the copies: it is released before the machine is asked, so that a commit's
// OnEntryChanged never waits for a request.
void MachineMonitor::Pimpl::UpdateMachineName() {
    MFP machine;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock);
        machine = mfp;
    }
    const OB::Ombrel ombrel(machine);
    boost::this_thread::interruption_point();
    std::unique_ptr<OB::MachineSettings> settings;
    try {
        settings = OB::GetMachineSettings(ombrel);
    } catch (const HTTP::Error&) {
        return;
    }
    const MonitoredEntry::OptionalText name = Reported(settings->MachineName);
    Store("UpdateMachineName", [&name](EntryProperty& property) {
        MFP stored = property.GetMFP();
        stored.SetName(name);
        property.SetMFP(stored);
    });
}

void MachineMonitor::Pimpl::UpdateUserName() {
    MFP machine;
    User account;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock);
        machine = mfp;
        account = user;
    }
    const OB::Ombrel ombrel(machine);
    boost::this_thread::interruption_point();
    std::unique_ptr<OB::UserInfo> info;
    try {
        info = OB::GetUserInfo(ombrel, account);
    } catch (const HTTP::Error&) {
        return;
    }
    const MonitoredEntry::OptionalText name = Reported(info->DisplayName);
    Store("UpdateUserName", [&name](EntryProperty& property) {
        User stored = property.GetUser();
        stored.SetName(name);
        property.SetUser(stored);
    });
}

template <class Change>
void MachineMonitor::Pimpl::Store(const char* kind, Change change) {
    // A reply that came after the stop began is dropped.
    if (running->Cancelled()) return;
    try {
        // A reply for a removed entry is discarded.
        if (MonitoredEntry::ChangeEntryProperty(manager, entryId, change)) failures.Succeeded(kind);
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        failures.Failed(kind);
    }
}

// Counts from the start of the pause; MACHINE_MONITOR_INTERVAL_MS is read anew each time.
void MachineMonitor::Pimpl::Pause() {
    const std::int32_t setting = Limits::MACHINE_MONITOR_INTERVAL_MS.load();
    const std::int32_t ms = setting > 0 ? setting : kDefaultMachineMonitorIntervalMs;
    const auto deadline =
        platform::BasicDeadline<boost::chrono::steady_clock>::After(boost::chrono::milliseconds(ms));
    boost::unique_lock<boost::recursive_mutex> guard(lock);
    pause.wait_until(guard, deadline.When(), [] { return false; });
}

// MachineMonitor

MachineMonitor::MachineMonitor(BasicID<long> entryId, MonitoredEntry::EntryManager& manager, Cancellers cancellers)
    : pimpl_(std::make_shared<Pimpl>(manager, entryId, std::move(cancellers.running))) {}

MachineMonitor::~MachineMonitor() {
    stop_before_destroy();
}

const BasicID<long>& MachineMonitor::GetID() const {
    return pimpl_->entryId;
}

void MachineMonitor::OnEntryChanged() {
    pimpl_->OnEntryChanged();
}

std::int32_t MachineMonitor::run() {
    Pimpl& p = *pimpl_;
    const platform::CancelScope scope(p.running);
    try {
        p.OnEntryChanged();
        for (;;) {
            p.UpdateMachineName();
            p.UpdateUserName();
            p.Pause();
        }
    } catch (const boost::thread_interrupted&) {
        return 0;
    } catch (...) {
        ReportException(kPlace, p.entryId.Value());
        throw;
    }
}

}  // namespace Monitor
}  // namespace Tessel
