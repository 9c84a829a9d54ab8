#pragma once

// The pop-up manager: it turns the (entry, event) pairs that the detected-event consumer hands
// over into what the user sees and hears, one pop-up at a time with a pause between two, and the
// machine's voice message for the event. Its thread paces the pop-ups and does all their
// non-window work (the event, the thumbnail, the voice, marking the event read); the presenter
// shows the windows on the GUI thread.
//
// The main frame makes it, links it to the consumer (DetectedEventManager::SetObserver), starts it
// before the consumer and stops it first at shut-down. A stop closes an open pop-up as read, stops
// its voice and ends the thread without any user action; it cuts the thread's downloads (thumbnail,
// voice) at once, so no machine holds it, and a download it cut shows and plays nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Tessel/AfxThreadActorImpl.h"
#include "Tessel/MachineEvent/Event.h"
#include "Tessel/MachineEvent/NotifiableEventManager.h"
#include "Tessel/MachineEvent/PopupPresenter.h"
#include "Tessel/MachineEvent/VoiceThread.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "vantrel/thread/actor.h"

namespace Tessel {
namespace MonitoredEntry {
class EntryManager;
}

namespace MachineEvent {

class PopupEventManager : public NotifiableEventManager, public vantrel::actor<AfxThreadActorImpl> {
public:
    struct Pimpl;

    // The pauses of the manager's thread.
    struct Timing {
        std::chrono::milliseconds voicePoll{100};  // between two looks at a playing voice
        int voicePolls = 601;                      // looks before the voice is stopped
        std::chrono::milliseconds gap{1000};       // after each told event
    };

    // Not started; both are referenced, not owned, and outlive the manager.
    PopupEventManager(MonitoredEntry::EntryManager& manager, PopupPresenter& presenter);
    // Stops the thread first, ignoring any failure of the stop.
    ~PopupEventManager() override;

    // The consumer's thread: queues the pair (the newest DETECTED_EVENT_QUEUE_SIZE are kept); a
    // pair that comes after a stop request is dropped.
    void Notify(BasicID<long> entryId, BasicID<long> eventId) override;

    // The pairs waiting for their turn.
    std::size_t Pending() const;

    // Tests: shorter pauses, and players of another sink. Before start.
    void SetTiming(const Timing& timing);
    void SetPlayerFactory(std::function<std::unique_ptr<CVoiceThread>()> factory);

protected:
    void on_start() override;
    void on_stop() override { OnStop(); }
    std::int32_t run() override { return Run(); }

private:
    // What MakeEvent gives: the event, and the entry's switches at that moment.
    struct Made {
        Event event;
        bool notice;
        bool noticeVoice;
    };

    void OnStop();
    std::int32_t Run();
    // Tells one pair; false when a stop ended it.
    bool Tell(BasicID<long> entryId, BasicID<long> eventId);
    // None when the entry is gone, tells nothing, or its log lacks the event or has read it.
    std::optional<Made> MakeEvent(BasicID<long> entryId, BasicID<long> eventId) const;
    // Sets the event's read flag in one transaction; an entry model that refuses is reported.
    void MarkRead(BasicID<long> entryId, BasicID<long> eventId) const;

    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace MachineEvent
}  // namespace Tessel
