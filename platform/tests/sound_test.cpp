/*
 * Tests platform::sound: Decode turns a WAV image into a clip or refuses it, Play feeds a clip to
 * a Sink in chunks until it ends, is stopped or fails, and MakeAlsaSink plays through an ALSA
 * device. Wav builds 16-bit PCM images in memory from little-endian helpers, so no files are
 * needed. FakeSink records each Open, Write, Drain and Drop call and can run a hook inside Write,
 * which lets a test stop playback midway or hold one Play open while a second is tried.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound/sound.h"

namespace {

using platform::sound::Outcome;

// Little-endian order: 0x12345678 is pushed as 78 56 34 12.
void Put32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char>& out, std::uint16_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
// Byte by byte: GCC's release build takes a four-byte range insert for an overflow.
void PutText(std::vector<unsigned char>& out, const char* text) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(text[i]));
}

// A PCM WAV image; riffSize 0 means the true one.
std::vector<unsigned char> Wav(int channels, int rate, std::uint32_t frames, std::uint32_t riffSize = 0) {
    // Two bytes per sample. For example, Wav(2, 22050, 1000) gives 1000 * 2 * 2 = 4000 data bytes.
    const std::uint32_t dataBytes = frames * static_cast<std::uint32_t>(channels) * 2;
    std::vector<unsigned char> out;
    PutText(out, "RIFF");
    // 36 covers "WAVE" (4), the fmt header (8), its body (16) and the data header (8), so 4000
    // data bytes give 4036.
    Put32(out, riffSize ? riffSize : 36 + dataBytes);
    PutText(out, "WAVE");
    PutText(out, "fmt ");
    Put32(out, 16);
    // Format tag 1 is plain PCM.
    Put16(out, 1);
    Put16(out, static_cast<std::uint16_t>(channels));
    Put32(out, static_cast<std::uint32_t>(rate));
    // Byte rate: 22050 Hz in stereo gives 22050 * 2 * 2 = 88200.
    Put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    Put16(out, static_cast<std::uint16_t>(channels * 2));
    Put16(out, 16);
    PutText(out, "data");
    Put32(out, dataBytes);
    // The samples are just a counting sequence; only their number matters to the tests.
    for (std::uint32_t i = 0; i < frames * static_cast<std::uint32_t>(channels); ++i)
        Put16(out, static_cast<std::uint16_t>(i));
    return out;
}

// Open returns openResult, and onWrite runs inside every Write, after the counters are updated.
class FakeSink : public platform::sound::Sink {
public:
    bool Open(int ch, int r) override {
        channels = ch;
        rate = r;
        return openResult;
    }
    bool Write(const std::int16_t*, std::size_t n) override {
        // Counts frames, not samples, as Play passes them.
        frames += n;
        ++writes;
        if (onWrite) onWrite();
        return true;
    }
    void Drain() override { drained = true; }
    void Drop() override { dropped = true; }

    bool openResult = true;
    int channels = 0, rate = 0, writes = 0;
    std::size_t frames = 0;
    bool drained = false, dropped = false;
    std::function<void()> onWrite;
};

TEST(SoundDecode, WhatLibsndfileReadsAndWhatItRefuses) {
    const auto stereo = platform::sound::Decode(Wav(2, 22050, 1000));
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->channels, 2);
    EXPECT_EQ(stereo->rate, 22050);
    EXPECT_EQ(stereo->Frames(), 1000u);

    // A header alone, its RIFF size claiming far more than there is: a clip of no frames.
    const auto probe = platform::sound::Decode(Wav(2, 22050, 0, 119376));
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->Frames(), 0u);

    const std::vector<unsigned char> garbage(300, 0x5A);
    EXPECT_FALSE(platform::sound::Decode(garbage));
    EXPECT_FALSE(platform::sound::Decode({}));
    auto cut = Wav(1, 8000, 100);
    cut.resize(20);
    // Twenty bytes end right after the fmt chunk's size field, before its body, so the header is
    // incomplete.
    EXPECT_FALSE(platform::sound::Decode(cut));
}

TEST(SoundPlay, OutcomesOverAFakeSink) {
    const auto clip = Wav(1, 8000, 2000);  // 250 ms: five chunks of 50 ms
    std::atomic<bool> stop{false};
    {
        FakeSink sink;
        EXPECT_EQ(platform::sound::Play(clip, sink, stop), Outcome::Ended);
        EXPECT_EQ(sink.frames, 2000u);
        // 50 ms at 8000 Hz is 400 frames, so 2000 frames take five writes.
        EXPECT_EQ(sink.writes, 5);
        EXPECT_TRUE(sink.drained);
        EXPECT_FALSE(sink.dropped);
    }
    {
        FakeSink sink;
        // Stop is raised during the first write, so Play ends after one chunk and drops the queued
        // sound instead of draining it.
        sink.onWrite = [&] { stop = true; };
        EXPECT_EQ(platform::sound::Play(clip, sink, stop), Outcome::Stopped);
        EXPECT_EQ(sink.writes, 1);
        EXPECT_TRUE(sink.dropped);
        EXPECT_FALSE(sink.drained);
        // The stop flag is shared by every block, so it is cleared for the cases that follow.
        stop = false;
    }
    {
        FakeSink sink;
        sink.openResult = false;
        EXPECT_EQ(platform::sound::Play(clip, sink, stop), Outcome::Failed);
    }
    {
        FakeSink sink;
        // Undecodable bytes fail before anything is written.
        EXPECT_EQ(platform::sound::Play(std::vector<unsigned char>(10, 1), sink, stop), Outcome::Failed);
        EXPECT_EQ(sink.writes, 0);
    }
    {
        FakeSink sink;
        // A clip of no frames still ends normally, with nothing written.
        EXPECT_EQ(platform::sound::Play(Wav(1, 8000, 0, 119376), sink, stop), Outcome::Ended);
        EXPECT_EQ(sink.frames, 0u);
    }
}

TEST(SoundPlay, ASecondClipWhileOnePlaysFailsAtOnce) {
    const auto clip = Wav(1, 8000, 800);
    std::mutex lock;
    std::condition_variable changed;
    bool writing = false, release = false;
    FakeSink first;
    // Holds the first Play inside its first write until the main thread sets release.
    first.onWrite = [&] {
        std::unique_lock guard(lock);
        writing = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
    };
    std::atomic<bool> stop{false};
    // Written by the player thread, read only after join.
    Outcome firstOutcome = Outcome::Failed;
    std::thread player([&] { firstOutcome = platform::sound::Play(clip, first, stop); });
    {
        std::unique_lock guard(lock);
        // Waits until the first Play is surely inside a write before trying a second.
        changed.wait(guard, [&] { return writing; });
    }
    FakeSink second;
    // The second Play returns Failed at once rather than waiting for the first one to end.
    EXPECT_EQ(platform::sound::Play(clip, second, stop), Outcome::Failed);
    EXPECT_EQ(second.writes, 0);
    {
        std::lock_guard guard(lock);
        // Set under the lock so the waiting write sees it; the notify follows once the lock is
        // released.
        release = true;
    }
    changed.notify_all();
    player.join();
    EXPECT_EQ(firstOutcome, Outcome::Ended);
    FakeSink third;
    // Once the first clip has ended, a new Play is accepted again.
    EXPECT_EQ(platform::sound::Play(clip, third, stop), Outcome::Ended);
}

TEST(SoundAlsa, TheNullDevicePlaysAndAMissingOneFails) {
    std::atomic<bool> stop{false};
    // 2205 stereo frames at 22050 Hz are 100 ms of sound.
    const auto clip = Wav(2, 22050, 2205);
    // Needs ALSA's "null" PCM device, which accepts and discards sound.
    auto null = platform::sound::MakeAlsaSink("null");
    EXPECT_EQ(platform::sound::Play(clip, *null, stop), Outcome::Ended);
    auto missing = platform::sound::MakeAlsaSink("no_such_device_for_tessel_tests");
    EXPECT_EQ(platform::sound::Play(clip, *missing, stop), Outcome::Failed);
}

}  // namespace
