/*
 * Decodes a sound file held in memory into 16-bit interleaved samples with libsndfile, reading the
 * bytes through in-memory callbacks, and plays them through an ALSA playback device. Play takes a
 * process-wide mutex without waiting and holds it for the whole clip. It decodes, opens the sink
 * and writes chunks of a twentieth of a second while checking the stop flag, then drains on a
 * natural end or drops on a stop or an error. ALSA's own error text is caught by a handler
 * installed once per process and printed as one line the first time any device fails to open.
 */
#include "platform/sound/sound.h"

#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace platform::sound {
namespace {

// libsndfile reads from our bytes through these callbacks.
struct MemoryFile {
    // A view, not a copy: the bytes must stay alive until sf_close.
    std::span<const unsigned char> bytes;
    sf_count_t position = 0;
};

sf_count_t Length(void* user) { return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size()); }

sf_count_t Seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(file->bytes.size());
    sf_count_t target = offset;
    if (whence == SEEK_CUR) target = file->position + offset;
    if (whence == SEEK_END) target = size + offset;
    // Positions past either end are refused, so position stays within 0..size and Read never
    // starts beyond the data.
    if (target < 0 || target > size) return -1;
    file->position = target;
    return target;
}

sf_count_t Read(void* into, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t size = static_cast<sf_count_t>(file->bytes.size());
    // Clamps to what is left, and at the end returns 0, which libsndfile takes as end of file;
    // with 10 bytes, position 8 and count 4, it copies 2.
    const sf_count_t n = std::max<sf_count_t>(0, std::min(count, size - file->position));
    if (n > 0) std::memcpy(into, file->bytes.data() + file->position, static_cast<std::size_t>(n));
    file->position += n;
    return n;
}

// The file is opened only for reading, so this reports nothing written.
sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* user) { return static_cast<MemoryFile*>(user)->position; }

// ALSA reports through a process-wide handler; its words are kept for our one line.
thread_local std::string alsaWords;

// Collects each ALSA message of this thread, joined by "; ", until the next Open clears them; a
// message longer than the 511 characters text holds is cut short.
void KeepAlsaWords(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    (void)file;
    (void)line;
    (void)function;
    (void)err;
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    if (!alsaWords.empty()) alsaWords += "; ";
    alsaWords += text;
}

class AlsaSink final : public Sink {
public:
    explicit AlsaSink(std::string device) : device_(device.empty() ? "default" : std::move(device)) {}
    ~AlsaSink() override {
        if (pcm_) snd_pcm_close(pcm_);
    }

    bool Open(int channels, int rate) override {
        static std::once_flag handler;
        // Installed once for the whole process on the first Open of any sink; later sinks reuse
        // it.
        std::call_once(handler, [] { snd_lib_error_set_handler(&KeepAlsaWords); });
        // Cleared first so that a failure reports only this attempt's messages.
        alsaWords.clear();
        channels_ = channels;
        int rc = snd_pcm_open(&pcm_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
        if (rc >= 0) {
            // 200 ms of device buffer: a stop is heard within that.
            rc = snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                                    static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1, 200000);
        }
        // On any failure the handle is closed and nulled, so Drain, Drop and the destructor leave
        // it alone.
        if (rc < 0) {
            SayOnce(rc);
            if (pcm_) snd_pcm_close(pcm_);
            pcm_ = nullptr;
            return false;
        }
        return true;
    }

    bool Write(const std::int16_t* samples, std::size_t frames) override {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, frames);
            // Recovery with the silent flag set handles an underrun or a suspend; a write that
            // still fails ends the clip.
            if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
            if (n < 0) return false;
            // n counts frames, so the pointer moves by frames times channels samples; 100 stereo
            // frames are 200 samples.
            samples += static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_);
            frames -= static_cast<std::size_t>(n);
        }
        return true;
    }

    void Drain() override {
        if (pcm_) snd_pcm_drain(pcm_);
    }
    void Drop() override {
        if (pcm_) snd_pcm_drop(pcm_);
    }

private:
    void SayOnce(int rc) {
        static std::once_flag said;
        // The once flag is shared by every AlsaSink, so only the first failed open in the process
        // prints and later failures stay silent.
        std::call_once(said, [&] {
            std::string words = alsaWords.empty() ? snd_strerror(rc) : alsaWords;
            std::fprintf(stderr, "Tessel2: no sound device \"%s\", voice messages stay silent: %s\n",
                         device_.c_str(), words.c_str());
        });
    }

    std::string device_;
    snd_pcm_t* pcm_ = nullptr;
    int channels_ = 1;
};

// Held for a whole Play, the drain included.
std::mutex playing;

}  // namespace

std::optional<Pcm> Decode(std::span<const unsigned char> bytes) {
    MemoryFile file{bytes, 0};
    SF_VIRTUAL_IO io{&Length, &Seek, &Read, &Write, &Tell};
    SF_INFO info{};
    SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!sf) return std::nullopt;
    Pcm pcm;
    pcm.channels = info.channels;
    pcm.rate = info.samplerate;
    // A stream with no channels or no rate cannot be played and is refused.
    if (pcm.channels <= 0 || pcm.rate <= 0) {
        sf_close(sf);
        return std::nullopt;
    }
    // A header may announce more than the file holds: read what is there.
    std::vector<std::int16_t> chunk(4096 * static_cast<std::size_t>(pcm.channels));
    for (;;) {
        const sf_count_t frames = sf_readf_short(sf, chunk.data(), 4096);
        // Zero frames means the end and a negative count an error; either stops the loop, keeping
        // what was read so far.
        if (frames <= 0) break;
        // Only frames times channels samples of the chunk are valid; reading 1000 stereo frames
        // appends 2000 samples.
        pcm.samples.insert(pcm.samples.end(), chunk.begin(),
                           chunk.begin() + frames * static_cast<sf_count_t>(pcm.channels));
    }
    sf_close(sf);
    return pcm;
}

std::unique_ptr<Sink> MakeAlsaSink(const std::string& device) { return std::make_unique<AlsaSink>(device); }

Outcome Play(std::span<const unsigned char> bytes, Sink& sink, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> exclusive(playing, std::try_to_lock);
    // try_to_lock makes a second clip fail at once instead of waiting for the first.
    if (!exclusive.owns_lock()) return Outcome::Failed;
    const std::optional<Pcm> pcm = Decode(bytes);
    if (!pcm) return Outcome::Failed;
    if (!sink.Open(pcm->channels, pcm->rate)) return Outcome::Failed;
    // A twentieth of the rate is 50 ms of frames, 400 at 8000 Hz; the floor of 1 keeps rates under
    // 20 from giving an empty chunk and a loop that never advances.
    const std::size_t chunk = std::max<std::size_t>(1, static_cast<std::size_t>(pcm->rate) / 20);
    // A clip of no frames skips the loop and ends as Ended after an empty drain.
    const std::size_t total = pcm->Frames();
    for (std::size_t done = 0; done < total;) {
        // Checked before each chunk, so a stop takes effect after at most one chunk plus what the
        // device still holds.
        if (stop.load()) {
            sink.Drop();
            return Outcome::Stopped;
        }
        const std::size_t n = std::min(chunk, total - done);
        if (!sink.Write(pcm->samples.data() + done * static_cast<std::size_t>(pcm->channels), n)) {
            sink.Drop();
            return Outcome::Failed;
        }
        done += n;
    }
    // A stop that arrives during the last write still drops the buffered tail instead of draining
    // it.
    if (stop.load()) {
        sink.Drop();
        return Outcome::Stopped;
    }
    sink.Drain();
    return Outcome::Ended;
}

}  // namespace platform::sound
