#include "Tessel/Monitor/Engine.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "platform/deadline.h"

namespace Tessel {
namespace Monitor {
namespace {

// DETECTED_EVENT_QUEUE_SIZE's own default, while the limits still read 0.
constexpr std::uint32_t kDefaultQueueSize = 50;

std::uint32_t QueueSize() {
    const std::int32_t setting = Limits::DETECTED_EVENT_QUEUE_SIZE.load();
    return setting > 0 ? static_cast<std::uint32_t>(setting) : kDefaultQueueSize;
}

// Each monitor's failure is its own: the others are still asked.
template <class Manager, class Action>
void Each(Manager& manager, const char* what, Action action) {
    manager.ForEach([what, &action](auto& monitor) {
        try {
            action(monitor);
        } catch (...) {
            ReportException(std::string("engine: ") + what, monitor.GetID().Value());
        }
    });
}

// Cancels a canceller at a deadline, or at Finish when that comes first. The deadline is kept by a
// thread of its own, so that the waits for the monitors' ends need none.
class CancelAtDeadline {
public:
    CancelAtDeadline(std::shared_ptr<platform::Canceller> canceller, platform::Deadline deadline)
        : canceller_(std::move(canceller)) {
        try {
            thread_ = std::thread([this, deadline] {
                {
                    std::unique_lock<std::mutex> lock(mutex_);
                    finish_.wait_until(lock, deadline.When(), [this] { return finished_; });
                }
                canceller_->Cancel();
            });
        } catch (...) {
            // Without a keeper no exchange may wait at all.
            ReportException("engine: stop deadline");
            canceller_->Cancel();
        }
    }

    ~CancelAtDeadline() { Finish(); }

    CancelAtDeadline(const CancelAtDeadline&) = delete;
    CancelAtDeadline& operator=(const CancelAtDeadline&) = delete;

    void Finish() noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        finish_.notify_all();
        if (thread_.joinable()) thread_.join();
        canceller_->Cancel();
    }

private:
    const std::shared_ptr<platform::Canceller> canceller_;
    std::mutex mutex_;
    std::condition_variable finish_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace

Engine::Engine(MonitoredEntry::EntryManager& manager)
    : manager_(manager),
      queue_(QueueSize()),
      consumer_(manager, queue_),
      eventMonitors_(queue_, cancellers_),
      machineMonitors_(cancellers_) {}

Engine::~Engine() {
    Stop();
}

void Engine::StartMonitors(MachineEvent::NotifiableEventManager* notifications,
                           EventSignalReceiver* receiver) {
    started_ = true;
    manager_.AddObserver(&machineMonitors_);
    manager_.AddObserver(&eventMonitors_);
    consumer_.SetObserver(notifications);
    if (!receiver) return;
    receiver_ = receiver;
    // Without signals every entry still fetches at its interval.
    try {
        receiver->AddObserver(&eventMonitors_);
        receiver->Start();
    } catch (...) {
        ReportException("engine: event-signal receiver");
    }
}

void Engine::StartConsumer() {
    started_ = true;
    consumer_.start();
}

void Engine::Stop() noexcept {
    if (!started_ || stopped_) return;
    stopped_ = true;
    // Before anything here waits: every exchange in flight ends now, and every one begun from now
    // on fails at once. Once every monitor has ended (or at the deadline) no unsubscription waits
    // any more either: not even one of a monitor that ended by a failure before the stop, which a
    // delivery that the receiver's close waits for may wait for, nor one of a monitor that an
    // Update still makes, whose manager's end then stops it.
    cancellers_.running->Cancel();
    CancelAtDeadline unsubscriptions(cancellers_.stopping, platform::Deadline::After(kStopDeadline));
    // Each step is taken whatever the one before did.
    const auto step = [](const char* what, auto action) noexcept {
        try {
            action();
        } catch (...) {
            ReportException(std::string("engine: ") + what);
        }
    };
    step("ClearObserver", [this] { consumer_.ClearObserver(); });
    if (receiver_) {
        step("event-signal receiver", [this] {
            receiver_->Close();
            receiver_->RemoveObserver(&eventMonitors_);
        });
    }
    // All at once: each event monitor's end unsubscribes, side by side with the others.
    step("stop requests", [this] {
        Each(machineMonitors_, "request_stop", [](MachineMonitor& monitor) { monitor.request_stop(); });
        Each(eventMonitors_, "request_stop", [](EventMonitor& monitor) { monitor.request_stop(); });
    });
    // An Update between the stops and the removal may still start monitors: they stop when their
    // manager is destroyed.
    step("machine monitors", [this] {
        Each(machineMonitors_, "stop", [](MachineMonitor& monitor) { monitor.stop(); });
        manager_.RemoveObserver(&machineMonitors_);
    });
    step("event monitors", [this] {
        Each(eventMonitors_, "stop", [](EventMonitor& monitor) { monitor.stop(); });
        manager_.RemoveObserver(&eventMonitors_);
    });
    unsubscriptions.Finish();
    step("detected-event consumer", [this] { consumer_.stop(); });
}

EventSignalReceiver* OpenEventSignalReceiver() noexcept {
    try {
        return &CreateEventSignalReceiver();
    } catch (...) {
        // The port is what a user can act on ("... on UDP port 61000: Address already in use").
        ReportException("engine: event-signal receiver on UDP port " + std::to_string(Limits::PORT.load()));
        return nullptr;
    }
}

}  // namespace Monitor
}  // namespace Tessel
