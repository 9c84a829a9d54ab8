// The voice player: a clip from memory on its own thread, its states, the stop request, and the
// device of Tessel2.conf, over a fake sink and ALSA's null device.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tessel/MachineEvent/VoiceThread.h"
#include "model_test_support.h"
#include "platform/sound/sound.h"
#include "testkit/testkit.h"
#include "voice_test_support.h"

namespace {

using namespace std::chrono_literals;
using Tessel::MachineEvent::CVoiceThread;
using Tessel::MachineEvent::VoiceBytes;
using voicetest::FakeSink;
using voicetest::SinkRecord;
using voicetest::Wav;

// Wraps the clip in the shared const vector type the player takes.
VoiceBytes Bytes(std::vector<unsigned char> bytes) {
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Waits until the player has left state 2; the time from `started`.
std::chrono::milliseconds WaitEnd(const CVoiceThread& player, std::chrono::steady_clock::time_point started) {
    // Polls until the state is anything but kPlaying, so it returns for kEnded and kFailed alike.
    EXPECT_TRUE(testkit::WaitUntil([&] { return player.GetState() != CVoiceThread::kPlaying; }));
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

// 2000 frames at 8000 Hz make a quarter second of sound, yet the end is reported no sooner than a
// second after Start.
TEST(VoiceThread, AClipPlaysToItsEndAndIsToldNoSoonerThanASecond) {
    auto record = std::make_shared<SinkRecord>();
    CVoiceThread player(voicetest::FakeSinks(record));
    EXPECT_EQ(player.GetState(), CVoiceThread::kIdle);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.Start(Bytes(Wav(1, 8000, 2000))));
    // A second Start on the same player is refused while the first clip plays.
    EXPECT_FALSE(player.Start(Bytes(Wav(1, 8000, 10)))) << "a player plays one clip";
    EXPECT_GE(WaitEnd(player, started), 1000ms);
    EXPECT_EQ(player.GetState(), CVoiceThread::kEnded);
    // Every frame reaches the sink, and a clip played to its end drains the sink rather than
    // dropping it.
    EXPECT_EQ(record->Frames(), 2000u);
    EXPECT_TRUE(record->Drained());
    EXPECT_FALSE(record->Dropped());
}

TEST(VoiceThread, TheStopRequestCutsTheClipShort) {
    auto record = std::make_shared<SinkRecord>();
    // Holding the sink keeps the first write blocked, so the stop request surely comes in
    // mid-clip.
    record->Hold();
    CVoiceThread player(voicetest::FakeSinks(record));
    ASSERT_TRUE(player.Start(Bytes(Wav(1, 8000, 80000))));  // ten seconds
    ASSERT_TRUE(record->WaitWrites(1));
    player.RequestStop();
    EXPECT_TRUE(player.StopRequested());
    record->Release();
    WaitEnd(player, std::chrono::steady_clock::now());
    EXPECT_EQ(player.GetState(), CVoiceThread::kEnded);
    // A stopped clip drops the sink instead of draining it, having written fewer than its 80000
    // frames.
    EXPECT_TRUE(record->Dropped());
    EXPECT_LT(record->Frames(), 80000u);
}

TEST(VoiceThread, WhatCannotPlayFailsAtOnce) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"garbage", std::vector<unsigned char>(500, 0x5A)},
        {"no bytes", {}},
    };
    // Each case fails before any write reaches the sink.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = std::make_shared<SinkRecord>();
        CVoiceThread player(voicetest::FakeSinks(record));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.Start(Bytes(c.bytes)));
        WaitEnd(player, started);
        EXPECT_EQ(player.GetState(), CVoiceThread::kFailed);
        EXPECT_EQ(record->Writes(), 0);
    }
}

// The first player is held in its first write, so it is still playing when the second one starts.
// Only one voice plays at a time, and the second fails without writing.
TEST(VoiceThread, ASecondVoiceWhileOnePlaysFails) {
    auto record = std::make_shared<SinkRecord>();
    record->Hold();
    CVoiceThread first(voicetest::FakeSinks(record));
    ASSERT_TRUE(first.Start(Bytes(Wav(1, 8000, 8000))));
    ASSERT_TRUE(record->WaitWrites(1));
    auto other = std::make_shared<SinkRecord>();
    CVoiceThread second(voicetest::FakeSinks(other));
    ASSERT_TRUE(second.Start(Bytes(Wav(1, 8000, 8000))));
    WaitEnd(second, std::chrono::steady_clock::now());
    EXPECT_EQ(second.GetState(), CVoiceThread::kFailed);
    EXPECT_EQ(other->Writes(), 0);
    // Releasing the first player lets it finish normally despite the failed second one.
    record->Release();
    WaitEnd(first, std::chrono::steady_clock::now());
    EXPECT_EQ(first.GetState(), CVoiceThread::kEnded);
}

TEST(VoiceThread, TheHeaderOnlyImageIsAnEmptyClip) {
    // Exactly its 44 bytes on the heap: a read past them is an ASan report.
    auto probe = std::make_shared<std::vector<unsigned char>>(Wav(2, 22050, 0, 119376));
    ASSERT_EQ(probe->size(), 44u);
    // shrink_to_fit asks to drop spare capacity, so the heap block ends at the image's last byte.
    probe->shrink_to_fit();
    auto record = std::make_shared<SinkRecord>();
    CVoiceThread player(voicetest::FakeSinks(record));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.Start(probe));
    // Even an empty clip is reported as ended no sooner than a second after Start, with no frames
    // written.
    EXPECT_GE(WaitEnd(player, started), 1000ms);
    EXPECT_EQ(player.GetState(), CVoiceThread::kEnded);
    EXPECT_EQ(record->Frames(), 0u);
}

TEST(VoiceThread, TheDeviceOfTessel2Conf) {
    const modeltest::TempFolder folder;
    const auto conf = folder.Path() / "Tessel2.conf";
    // TESSEL2_CONF points the player at the test's own configuration file for this scope.
    const modeltest::ScopedEnv env("TESSEL2_CONF", conf.string());
    testkit::WriteFile(conf, "PASSWORD_KEY = TESTKEYABC\n");
    // A file without VOICE_DEVICE gives the empty device name.
    EXPECT_EQ(CVoiceThread::VoiceDevice(), "") << "unset: ALSA's default";

    testkit::WriteFile(conf, "PASSWORD_KEY = TESTKEYABC\nVOICE_DEVICE = null\n");
    EXPECT_EQ(CVoiceThread::VoiceDevice(), "null");
    {
        // A player built without a sink factory plays through ALSA to the configured device. Here
        // 4410 frames at 22050 Hz make a fifth of a second.
        CVoiceThread player;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(player.Start(Bytes(Wav(2, 22050, 4410))));
        EXPECT_GE(WaitEnd(player, started), 1000ms);
        EXPECT_EQ(player.GetState(), CVoiceThread::kEnded) << "ALSA's null device plays";
    }

    testkit::WriteFile(conf, "PASSWORD_KEY = TESTKEYABC\nVOICE_DEVICE = tessel_test_no_such_device\n");
    {
        CVoiceThread player;
        ASSERT_TRUE(player.Start(Bytes(Wav(2, 22050, 4410))));
        // No device: failed at once, without waiting for anything.
        WaitEnd(player, std::chrono::steady_clock::now());
        // An unknown device name ends in kFailed rather than kEnded.
        EXPECT_EQ(player.GetState(), CVoiceThread::kFailed);
    }
}

}  // namespace
