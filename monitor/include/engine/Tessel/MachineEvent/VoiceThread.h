#pragma once

// The player of one voice message: it plays a sound file held in memory on a worker thread of its
// own (platform/sound: libsndfile decodes, ALSA plays) and reports how playback went. The owner
// polls the state and may ask playback to stop; both are atomics. The pop-up manager makes a fresh
// player for every event.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <boost/core/noncopyable.hpp>

#include "Tessel/MachineEvent/Event.h"

namespace platform {
namespace sound {
class Sink;
}
}  // namespace platform

namespace Tessel {
namespace MachineEvent {

class CVoiceThread : private boost::noncopyable {
public:
    enum State : int {
        kIdle = 1,
        kPlaying = 2,
        kEnded = 3,   // played to its end, or stopped
        kFailed = 4,  // undecodable, no sound device, or another voice of the process playing
    };

    // Where the samples go: a new sink for each playback.
    using SinkFactory = std::function<std::unique_ptr<platform::sound::Sink>()>;

    // Plays through the ALSA device that VOICE_DEVICE names in Tessel2.conf ("default" when unset).
    CVoiceThread();
    explicit CVoiceThread(SinkFactory sinkFactory);
    // Asks a running playback to stop and waits for the worker, which then ends within one chunk.
    ~CVoiceThread();

    // On an idle player: keeps the sound, enters state 2 and begins the worker. False, in state 4,
    // when no worker could be begun; false, unchanged, on a player that is not idle.
    bool Start(VoiceBytes sound);

    // 1 to 4. State 3 comes no earlier than a second after Start (the end of a short clip is not
    // told sooner); state 4 comes at once.
    int GetState() const;

    // The stop request: playback ends within one chunk of about 50 ms.
    void RequestStop();
    bool StopRequested() const;

    // The playback device of Tessel2.conf (or $TESSEL2_CONF): VOICE_DEVICE, empty when unset or
    // when the file cannot be read.
    static std::string VoiceDevice();

    struct Shared;

private:
    // The worker's body.
    static void Play(std::shared_ptr<Shared> shared, std::chrono::steady_clock::time_point started);

    std::shared_ptr<Shared> shared_;
    std::thread worker_;
};

}  // namespace MachineEvent
}  // namespace Tessel
