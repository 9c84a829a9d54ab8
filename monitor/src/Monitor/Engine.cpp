#include "Tessel/Monitor/Engine.h"

#include <cstdint>
#include <string>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"

namespace Tessel {
namespace Monitor {
namespace {

// DETECTED_EVENT_QUEUE_SIZE's own default, while the limits still read 0.
constexpr std::uint32_t kDefaultQueueSize = 50;

std::uint32_t QueueSize() {
    const std::int32_t setting = Limits::DETECTED_EVENT_QUEUE_SIZE.load();
    return setting > 0 ? static_cast<std::uint32_t>(setting) : kDefaultQueueSize;
}

template <class Manager>
void StopEach(Manager& manager) {
    manager.ForEach([](auto& monitor) {
        try {
            monitor.stop();
        } catch (...) {
            ReportException("engine: stop", monitor.GetID().Value());
        }
    });
}

}  // namespace

Engine::Engine(MonitoredEntry::EntryManager& manager)
    : manager_(manager), queue_(QueueSize()), consumer_(manager, queue_), eventMonitors_(queue_) {}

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
    // An Update between the stops and the removal may still start monitors: they stop when their
    // manager is destroyed.
    step("machine monitors", [this] {
        StopEach(machineMonitors_);
        manager_.RemoveObserver(&machineMonitors_);
    });
    step("event monitors", [this] {
        StopEach(eventMonitors_);
        manager_.RemoveObserver(&eventMonitors_);
    });
    step("detected-event consumer", [this] { consumer_.stop(); });
}

EventSignalReceiver* OpenEventSignalReceiver() noexcept {
    try {
        return &CreateEventSignalReceiver();
    } catch (...) {
        ReportException("engine: event-signal receiver");
        return nullptr;
    }
}

}  // namespace Monitor
}  // namespace Tessel
