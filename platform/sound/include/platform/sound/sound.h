#pragma once

// Voice messages: a sound file held in memory (a WAV image, or anything libsndfile reads) played
// through a PCM sink, ALSA's by default. Playback runs on the caller's thread in short chunks, so a
// stop request takes effect within one chunk. No Qt.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::sound {

// Decoded samples: 16-bit, interleaved by channel.
struct Pcm {
    int channels = 0;
    int rate = 0;
    std::vector<std::int16_t> samples;

    std::size_t Frames() const { return channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : 0; }
};

// None when the bytes are not a sound file libsndfile can read. A header without samples is a
// clip of no frames.
std::optional<Pcm> Decode(std::span<const unsigned char> bytes);

// Where the samples go. One sink plays one clip; it is used by one thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool Open(int channels, int rate) = 0;
    // Blocks until the device has taken the frames (about as long as they last).
    virtual bool Write(const std::int16_t* samples, std::size_t frames) = 0;
    // Waits for what was written to be heard: the natural end.
    virtual void Drain() = 0;
    // Discards what was written: a stop.
    virtual void Drop() = 0;
};

// The ALSA playback device `device` ("default" when empty). A device that cannot be opened says
// so once per process on standard error, with ALSA's own words.
std::unique_ptr<Sink> MakeAlsaSink(const std::string& device);

enum class Outcome {
    Ended,    // played to its end
    Stopped,  // the stop request came first
    Failed,   // undecodable, no device, a device error, or another clip of the process playing
};

// Plays `bytes` on the calling thread: decodes, opens the sink, writes chunks of about 50 ms and
// checks `stop` before each. One clip at a time per process: a second Play while one runs fails at
// once, as the system's own player refuses to overlap sounds.
Outcome Play(std::span<const unsigned char> bytes, Sink& sink, const std::atomic<bool>& stop);

}  // namespace platform::sound
