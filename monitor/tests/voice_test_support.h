#pragma once

// Voice clips made in code, and a fake PCM sink that records what it was given and can hold
// playback at a write until the test lets it go, or pace it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Tessel/MachineEvent/VoiceThread.h"
#include "platform/sound/sound.h"

namespace voicetest {

// A 16-bit PCM WAV image; riffSize 0 means the true one.
inline std::vector<unsigned char> Wav(int channels, int rate, std::uint32_t frames, std::uint32_t riffSize = 0) {
    std::vector<unsigned char> out;
    const auto put = [&out](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    // Byte by byte: GCC takes a range insert into the empty vector for an overflow.
    const auto text = [&out](const char* t) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<unsigned char>(t[i]));
    };
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    text("RIFF");
    put(riffSize ? riffSize : 36 + dataBytes, 4);
    text("WAVE");
    text("fmt ");
    put(16, 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(static_cast<std::uint32_t>(rate), 4);
    put(static_cast<std::uint32_t>(rate * channels * 2), 4);
    put(static_cast<std::uint32_t>(channels * 2), 2);
    put(16, 2);
    text("data");
    put(dataBytes, 4);
    for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i)
        put((i * 37) & 0xFFFF, 2);
    return out;
}

// What the sinks of one test were given, over every playback.
class SinkRecord {
public:
    // Writes wait until Release.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Each write lasts this long, as a device's would.
    void Pace(std::chrono::milliseconds perWrite) {
        std::lock_guard lock(mutex_);
        pace_ = perWrite;
    }

    std::size_t Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    int Writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    bool Drained() const {
        std::lock_guard lock(mutex_);
        return drained_;
    }
    bool Dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    // False when fewer writes came within the bound.
    bool WaitWrites(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return writes_ >= count; });
    }
    bool WaitEnd(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return drained_ || dropped_; });
    }
    std::chrono::steady_clock::time_point EndedAt() const {
        std::lock_guard lock(mutex_);
        return endedAt_;
    }

    void Write(std::size_t frames) {
        std::chrono::milliseconds pace{0};
        {
            std::unique_lock lock(mutex_);
            frames_ += frames;
            ++writes_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            pace = pace_;
        }
        if (pace.count() > 0) std::this_thread::sleep_for(pace);
    }
    void End(bool drained) {
        {
            std::lock_guard lock(mutex_);
            (drained ? drained_ : dropped_) = true;
            endedAt_ = std::chrono::steady_clock::now();
        }
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::chrono::milliseconds pace_{0};
    std::size_t frames_ = 0;
    int writes_ = 0;
    bool drained_ = false, dropped_ = false;
    std::chrono::steady_clock::time_point endedAt_;
};

class FakeSink : public platform::sound::Sink {
public:
    explicit FakeSink(std::shared_ptr<SinkRecord> record) : record_(std::move(record)) {}
    bool Open(int, int) override { return true; }
    bool Write(const std::int16_t*, std::size_t frames) override {
        record_->Write(frames);
        return true;
    }
    void Drain() override { record_->End(true); }
    void Drop() override { record_->End(false); }

private:
    std::shared_ptr<SinkRecord> record_;
};

inline Tessel::MachineEvent::CVoiceThread::SinkFactory FakeSinks(std::shared_ptr<SinkRecord> record) {
    return [record] { return std::make_unique<FakeSink>(record); };
}

}  // namespace voicetest
