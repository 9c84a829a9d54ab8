// The pop-up manager with a recording presenter, fake sinks, a real entry manager and real
// threads; voice files come from the loopback fake machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Tessel/MachineEvent/PopupEventManager.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/OBConfig.h"
#include "fakemachine/machine.h"
#include "popup_test_support.h"
#include "testkit/testkit.h"
#include "voice_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace popuptest;
using Tessel::MachineEvent::CVoiceThread;
using Tessel::MachineEvent::PopupEnd;
using Tessel::MachineEvent::PopupEventManager;
using Tessel::MachineEvent::PopupPresenter;
using Clock = std::chrono::steady_clock;

// How a shown pop-up ends in these tests. kClosed marks the event read and stops its voice.
// kErased leaves the event unread, lets the voice play on and makes the next pop-up wait the gap.
// kViewer leaves the event unread and drops the pending pairs.
constexpr PopupEnd kClosed{1, false, false};
constexpr PopupEnd kErased{2, true, false};
constexpr PopupEnd kViewer{2, false, true};

// Records what the manager prepares and shows; each show ends as scripted, or when the test ends it.
class RecordingPresenter : public PopupPresenter {
public:
    // Carries the ids from Prepare to Show. Every Prepared this presenter returns is a Prep, which
    // is what Show's static_cast relies on.
    struct Prep : Prepared {
        Prep(ID a, ID b) : entry(a), event(b) {}
        ID entry, event;
    };
    struct ShowRecord {
        ID entry, event;
        Ended ended;
        Stopped stopped;
        Clock::time_point at;
    };

    // The hook is copied under the lock and run outside it. A hook that blocks, as in the
    // stop-before-show test, then leaves the test thread free to read counts and records.
    std::shared_ptr<Prepared> Prepare(EntryManager&, ID entryId, ID eventId, const Tessel::MachineEvent::Event&) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++prepares_;
            hook = onPrepare_;
        }
        if (hook) hook();
        return std::make_shared<Prep>(entryId, eventId);
    }

    // The record is added and autoEnd_ read in one locked step, then waiters are woken. Only then
    // is ended called, with the lock released, so whatever it sets off can call back into this
    // presenter without deadlocking on the non-recursive mutex. With an auto end, the pop-up is
    // over before Show returns.
    void Show(std::shared_ptr<Prepared> popup, Ended ended, Stopped stopped) override {
        const auto& prep = static_cast<const Prep&>(*popup);
        std::optional<PopupEnd> end;
        {
            std::lock_guard lock(mutex_);
            shows_.push_back({prep.entry, prep.event, ended, stopped, Clock::now()});
            end = autoEnd_;
        }
        changed_.notify_all();
        if (end) ended(*end);
    }

    // Only counts; it never calls a recorded ended callback.
    void Close() override {
        std::lock_guard lock(mutex_);
        ++closes_;
    }

    // Every later show ends at once this way; none: shows stay open until End.
    void AutoEnd(std::optional<PopupEnd> end) {
        std::lock_guard lock(mutex_);
        autoEnd_ = end;
    }
    void OnPrepare(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        onPrepare_ = std::move(hook);
    }
    // shows_.at throws std::out_of_range for a show not yet recorded, so callers wait with
    // WaitShows first. The callback is copied out under the lock and called without it, for the
    // same reason as in Show.
    void End(std::size_t index, const PopupEnd& end) {
        Ended ended;
        {
            std::lock_guard lock(mutex_);
            ended = shows_.at(index).ended;
        }
        ended(end);
    }
    // Returns false if fewer than count shows are recorded when the bound runs out. The flood test
    // uses this with a short bound to prove that no extra show came.
    bool WaitShows(std::size_t count, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return shows_.size() >= count; });
    }
    std::vector<std::pair<int, int>> Shown() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int, int>> pairs;
        for (const auto& show : shows_)
            pairs.emplace_back(show.entry.Value(), show.event.Value());
        return pairs;
    }
    // The time Show recorded, used to measure the erase gap and to order shows against the voice's
    // end.
    Clock::time_point ShownAt(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return shows_.at(index).at;
    }
    int Prepares() const {
        std::lock_guard lock(mutex_);
        return prepares_;
    }
    int Closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ShowRecord> shows_;
    std::optional<PopupEnd> autoEnd_;
    std::function<void()> onPrepare_;
    int prepares_ = 0;
    int closes_ = 0;
};

class PopupManager : public ::testing::Test {
protected:
    PopupManager() {
        // The limits must be in place before entries are added. EVENT_LOG_MAX_LIMIT of 200 keeps
        // the logMax values of 100 and 10 in range until one test narrows it.
        entrytest::SetLimits();
        Tessel::Limits::EVENT_LOG_MAX_LIMIT = 200;
        // Caps the pending pairs. At 50, the flood test's sixty extra notifications lose their
        // oldest ten.
        Tessel::Limits::DETECTED_EVENT_QUEUE_SIZE = 50;
        Tessel::OB::Config config;
        // The stalled-download test widens these same GetImage time-outs for its voice file.
        config.Set(Tessel::OB::RequestKind::GetImage, Tessel::HTTP::Timeout{2000, 0, 5000, 5000});
        config.SetCurrent();
        machine_.AddUser({"alice", "Alice", "secret"});
        // The last value is the gap before the pop-up that follows an erase, kept at 10 ms here.
        // Tests that measure or depend on the gap set their own timing.
        manager_.SetTiming({5ms, 601, 10ms});
        // The lambda reads sink_ each time it is called, so replacing sink_ in a test sends
        // players made afterwards to the new record.
        manager_.SetPlayerFactory([this] { return std::make_unique<CVoiceThread>(voicetest::FakeSinks(sink_)); });
    }
    // Stop runs in the destructor body, before any member is destroyed, so the manager's threads
    // finish before presenter_, entries_ and sink_ go away.
    ~PopupManager() override { manager_.stop(); }

    // Entries need hosts of their own; only the first one's machine answers.
    ID Entry(bool notice = true, bool voice = false, std::int32_t logMax = 100) {
        const std::u16string host = ++entryCount_ == 1 ? u"127.0.0.1" : u"mfp" + std::u16string(1, static_cast<char16_t>(u'0' + entryCount_)) + u".example";
        Config config = entrytest::ValidConfig();
        // logMax defaults to 100, within the fixture's limit of 200.
        config.LogMax = logMax;
        config.Notice = notice;
        config.NoticeVoice = voice;
        return AddEntry(entries_, MFP(boost::none, host, machine_.HttpPort(), boost::none, false),
                        User(boost::none, u"alice", Password(u"secret")), config);
    }

    // The number only makes the info text differ. It is not the event id, which comes back from
    // LogEvent.
    ID Event(ID entry, int number, std::u16string notice = u"1", Text voice = boost::none, bool read = false) {
        EventFields fields;
        const std::string digits = std::to_string(number);
        fields.info = u"document " + std::u16string(digits.begin(), digits.end());
        fields.notice = std::move(notice);
        fields.voice = std::move(voice);
        return LogEvent(entries_, entry, Property(fields), read);
    }

    // A voice file on the machine (a WAV of `frames` frames at 8000 Hz) and its address.
    std::u16string Voice(std::uint32_t frames) {
        fakemachine::ItemSpec item;
        // Item ids run v1, v2 and so on within a fixture, so a test's first voice is at
        // /pcapp/voice/v1.wav, as the request test expects.
        item.guid = "v" + std::to_string(++voices_);
        item.voice = true;
        // At 8000 frames a second, 4000 frames is half a second and 80000 frames is ten seconds.
        const auto wav = voicetest::Wav(1, 8000, frames);
        item.voiceBytes.assign(wav.begin(), wav.end());
        machine_.AddItem("alice", item);
        const std::string url =
            "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/voice/" + item.guid + ".wav";
        return std::u16string(url.begin(), url.end());
    }

    fakemachine::Machine machine_;
    EntryManager entries_;
    RecordingPresenter presenter_;
    std::shared_ptr<voicetest::SinkRecord> sink_ = std::make_shared<voicetest::SinkRecord>();
    // Declared after entries_ and presenter_, which it takes by reference, so both already exist
    // when it is built.
    PopupEventManager manager_{entries_, presenter_};
    int voices_ = 0;
    int entryCount_ = 0;
};

TEST_F(PopupManager, AFloodKeepsTheNewestPairsInOrder) {
    const ID entry = Entry();
    std::vector<ID> events;
    // All sixty-one events are logged before any Notify, so each notification names an event that
    // exists.
    for (int i = 0; i < 61; ++i)
        events.push_back(Event(entry, i));
    manager_.start();
    manager_.Notify(entry, events[0]);
    // No auto end is set yet, so the first show stays open and every later Notify has to wait in
    // the queue.
    ASSERT_TRUE(presenter_.WaitShows(1));
    // Sixty more while the first is open: the oldest ten go.
    for (int i = 1; i <= 60; ++i)
        manager_.Notify(entry, events[i]);
    // Auto end is set before the first show is erased. Each of the next fifty shows then ends as
    // soon as it appears, after the 10 ms gap.
    presenter_.AutoEnd(kErased);
    presenter_.End(0, kErased);
    ASSERT_TRUE(presenter_.WaitShows(51));
    const auto shown = presenter_.Shown();
    // Worked: a queue of 50 keeps events 11 to 60, so shown[1] is events[11] and shown[50] is
    // events[60].
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(shown[i].second, events[10 + i].Value()) << i;
    // A 52nd show within 200 ms would mean a dropped pair had come back.
    EXPECT_FALSE(presenter_.WaitShows(52, 200ms));
}

TEST_F(PopupManager, AnErasedPopupLeavesTheEventUnreadAndTheNextFollowsAfterTheGap) {
    manager_.SetTiming({5ms, 601, 300ms});
    const ID entry = Entry();
    const ID first = Event(entry, 1), second = Event(entry, 2);
    manager_.start();
    manager_.Notify(entry, first);
    manager_.Notify(entry, second);
    ASSERT_TRUE(presenter_.WaitShows(1));
    const auto erased = Clock::now();
    presenter_.End(0, kErased);
    ASSERT_TRUE(presenter_.WaitShows(2));
    // The second show must come at least the 300 ms gap after the erase was sent.
    EXPECT_GE(presenter_.ShownAt(1) - erased, 300ms);
    EXPECT_FALSE(IsRead(entries_, entry, first));
    presenter_.End(1, kClosed);
    // Marking read happens off the test thread, so the test polls for it.
    EXPECT_TRUE(testkit::WaitUntil([&] { return IsRead(entries_, entry, second); })) << "a close marks it read";
}

TEST_F(PopupManager, TheViewerButtonDropsThePendingPairs) {
    const ID entry = Entry();
    std::vector<ID> events;
    for (int i = 0; i < 5; ++i)
        events.push_back(Event(entry, i));
    manager_.start();
    for (int i = 0; i < 4; ++i)
        manager_.Notify(entry, events[i]);
    ASSERT_TRUE(presenter_.WaitShows(1));
    presenter_.End(0, kViewer);
    // The viewer end empties the queue. Waiting for Pending to reach zero keeps the next Notify
    // from being dropped along with the rest.
    ASSERT_TRUE(testkit::WaitUntil([this] { return manager_.Pending() == 0; }));
    manager_.Notify(entry, events[4]);
    ASSERT_TRUE(presenter_.WaitShows(2));
    EXPECT_EQ(presenter_.Shown()[1].second, events[4].Value()) << "only what came after the button";
    // The viewer end does not mark the shown event read.
    EXPECT_FALSE(IsRead(entries_, entry, events[0]));
}

TEST_F(PopupManager, AReadEventIsSkippedWithoutAGapWhileAnotherOfItsEntryIsUnread) {
    // A gap would outlast the wait below.
    manager_.SetTiming({5ms, 601, 60s});
    const ID entry = Entry();
    const ID read = Event(entry, 1, u"1", boost::none, true);
    const ID unread = Event(entry, 2);
    presenter_.AutoEnd(kErased);
    manager_.start();
    manager_.Notify(entry, read);
    manager_.Notify(entry, unread);
    ASSERT_TRUE(presenter_.WaitShows(1));
    // A single Prepare proves the read event was never prepared. With a 60 s gap, a show within
    // WaitShows' 10 s proves no gap was taken for the skip.
    EXPECT_EQ(presenter_.Shown()[0].second, unread.Value());
    EXPECT_EQ(presenter_.Prepares(), 1);
}

TEST_F(PopupManager, EventsThatAskForNothingOrAreGoneShowNothing) {
    const ID quiet = Entry(false, false);
    const ID entry = Entry();
    const ID ofQuiet = Event(quiet, 1);
    const ID last = Event(entry, 2);
    presenter_.AutoEnd(kErased);
    manager_.start();
    manager_.Notify(quiet, ofQuiet);           // both switches off
    manager_.Notify(entry, ID(999));           // no such event
    manager_.Notify(ID(999), ID(0));           // no such entry
    manager_.Notify(entry, Event(entry, 3, u"2"));  // voice only, and the entry's voice is off
    manager_.Notify(entry, last);
    ASSERT_TRUE(presenter_.WaitShows(1));
    EXPECT_EQ(presenter_.Shown()[0].second, last.Value());
    // Each of the first four notifications is dropped before Prepare, so Prepare runs only once.
    EXPECT_EQ(presenter_.Prepares(), 1);
}

TEST_F(PopupManager, AVoiceOnlyEventPlaysItsWholeClipThenTheNextFollows) {
    // Notice off and voice on.
    const ID voiceOnly = Entry(false, true);
    const ID entry = Entry();
    const ID spoken = Event(voiceOnly, 1, u"2", Voice(4000));
    const ID shown = Event(entry, 2);
    presenter_.AutoEnd(kErased);
    manager_.start();
    manager_.Notify(voiceOnly, spoken);
    manager_.Notify(entry, shown);
    ASSERT_TRUE(presenter_.WaitShows(1));
    EXPECT_EQ(presenter_.Shown()[0].second, shown.Value()) << "no window for the voice";
    EXPECT_EQ(presenter_.Prepares(), 1);
    ASSERT_TRUE(sink_->WaitEnd());
    EXPECT_TRUE(sink_->Drained());
    // 4000 frames at 8000 Hz: the half-second clip played to its end.
    EXPECT_EQ(sink_->Frames(), 4000u);
    EXPECT_LT(sink_->EndedAt(), presenter_.ShownAt(0)) << "the next pop-up waits for the voice";
    // Playing a voice does not mark its event read.
    EXPECT_FALSE(IsRead(entries_, voiceOnly, spoken));
}

TEST_F(PopupManager, TheVoiceRequestGoesToTheEntrysMachineAsItsUser) {
    const ID entry = Entry(false, true);
    const std::u16string url = Voice(800);
    manager_.start();
    manager_.Notify(entry, Event(entry, 1, u"4", url));
    ASSERT_TRUE(sink_->WaitEnd());
    const auto log = machine_.Log();
    const auto voice = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.route == "VOICE"; });
    ASSERT_NE(voice, log.end());
    // The file is v1 because this is the test's first Voice call.
    EXPECT_EQ(voice->target, "/pcapp/voice/v1.wav");
    const auto authorization = std::find_if(voice->headers.begin(), voice->headers.end(),
                                            [](const auto& h) { return h.first == "Authorization"; });
    ASSERT_NE(authorization, voice->headers.end());
    // rfind at position 0 checks that the header starts with "Basic ".
    EXPECT_EQ(authorization->second.rfind("Basic ", 0), 0u);
    // Worked: in a status line like "HTTP/1.1 200 OK", "HTTP/1.1 " takes nine characters, so 200
    // starts at index 9.
    EXPECT_EQ(voice->status.find("200"), 9u) << voice->status;
}

TEST_F(PopupManager, AVoiceThatCannotBeFetchedStillShowsThePopup) {
    const ID entry = Entry(true, true);
    // No item with this name was added to the machine, so the fetch fails.
    const std::string missing = "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/voice/none.wav";
    presenter_.AutoEnd(kClosed);
    manager_.start();
    const ID event = Event(entry, 1, u"3", std::u16string(missing.begin(), missing.end()));
    manager_.Notify(entry, event);
    ASSERT_TRUE(presenter_.WaitShows(1));
    EXPECT_TRUE(testkit::WaitUntil([&] { return IsRead(entries_, entry, event); }));
    // Nothing reached the sink, yet the pop-up showed and the close marked the event read.
    EXPECT_EQ(sink_->Writes(), 0);
}

TEST_F(PopupManager, ACloseStopsTheVoiceAndAnEraseLetsItPlayOn) {
    // Ten seconds of voice at 10 ms a chunk: two seconds of playback.
    sink_->Pace(10ms);
    const ID entry = Entry(true, true);
    manager_.start();

    const ID closed = Event(entry, 1, u"3", Voice(80000));
    manager_.Notify(entry, closed);
    ASSERT_TRUE(presenter_.WaitShows(1));
    // Waiting for a first write makes sure the voice is playing when the pop-up ends.
    ASSERT_TRUE(sink_->WaitWrites(1));
    presenter_.End(0, kClosed);
    ASSERT_TRUE(sink_->WaitEnd());
    EXPECT_TRUE(sink_->Dropped()) << "cut short";
    EXPECT_TRUE(IsRead(entries_, entry, closed));

    // A fresh record for the second voice. The factory reads sink_ whenever it is called.
    sink_ = std::make_shared<voicetest::SinkRecord>();
    sink_->Pace(1ms);
    // 16000 frames at 8000 Hz is two seconds of audio.
    const ID erased = Event(entry, 2, u"3", Voice(16000));
    manager_.Notify(entry, erased);
    ASSERT_TRUE(presenter_.WaitShows(2));
    ASSERT_TRUE(sink_->WaitWrites(1));
    presenter_.End(1, kErased);
    ASSERT_TRUE(sink_->WaitEnd());
    EXPECT_TRUE(sink_->Drained()) << "played to its end";
    // All 16000 frames arrived, so the erase did not cut the clip.
    EXPECT_EQ(sink_->Frames(), 16000u);
    EXPECT_FALSE(IsRead(entries_, entry, erased));
}

TEST_F(PopupManager, AStopWithAPopupOpenAndAVoicePlayingNeedsNoUser) {
    // Ten seconds of voice, two of playback.
    sink_->Pace(10ms);
    const ID entry = Entry(true, true);
    const ID event = Event(entry, 1, u"3", Voice(80000));
    manager_.start();
    manager_.Notify(entry, event);
    ASSERT_TRUE(presenter_.WaitShows(1));
    ASSERT_TRUE(sink_->WaitWrites(1));
    // The pop-up never ends by itself: the stop's close does, and the voice stops.
    manager_.stop();
    // Stop closes the open pop-up through the presenter exactly once.
    EXPECT_EQ(presenter_.Closes(), 1);
    EXPECT_TRUE(IsRead(entries_, entry, event)) << "the shut-down close marks it read";
    EXPECT_TRUE(sink_->Dropped());
    // Its end, coming late, changes nothing.
    presenter_.End(0, kErased);
    // A notification after stop is dropped, so no second show appears.
    manager_.Notify(entry, event);
    EXPECT_EQ(presenter_.Shown().size(), 1u);
}

// The voice file stalls in the middle, far within its time-outs: the stop cuts the download at
// once, and nothing shows or plays.
TEST_F(PopupManager, AStopCutsAStalledVoiceDownload) {
    Tessel::OB::Config config;
    // Widened so that the stop, not a receive time-out, has to end the stalled download.
    config.Set(Tessel::OB::RequestKind::GetImage, Tessel::HTTP::Timeout{2000, 0, 30000, 60000});
    config.SetCurrent();
    const ID entry = Entry(true, true);
    const ID event = Event(entry, 1, u"3", Voice(8000));
    fakemachine::Script stalled;
    stalled.stallAfter = 10;
    machine_.SetScript("VOICE", stalled);
    manager_.start();
    manager_.Notify(entry, event);
    // Waits until the voice request has reached the machine, so the stop lands during the
    // download.
    ASSERT_TRUE(testkit::WaitUntil([this] {
        const auto log = machine_.Log();
        return std::any_of(log.begin(), log.end(), [](const auto& e) { return e.route == "VOICE"; });
    }));
    const auto stopping = Clock::now();
    manager_.stop();
    EXPECT_LT(Clock::now() - stopping, 5s) << "not the 60 s of the receive time-out";
    // A stop that cuts a download still leaves result() at 0.
    EXPECT_EQ(manager_.result(), 0);
    EXPECT_TRUE(presenter_.Shown().empty());
    EXPECT_EQ(sink_->Writes(), 0);
}

TEST_F(PopupManager, AStopBeforeTheShowShowsNothing) {
    const ID entry = Entry();
    const ID event = Event(entry, 1);
    entrytest::Latch preparing, go;
    // The hook signals that Prepare was entered, then holds the manager's thread there until go
    // opens.
    presenter_.OnPrepare([&] {
        preparing.Open();
        go.Wait();
    });
    manager_.start();
    manager_.Notify(entry, event);
    ASSERT_TRUE(preparing.Wait());
    // The stop is requested while Prepare is held, before go opens, so the manager sees it before
    // it could call Show.
    manager_.request_stop();
    go.Open();
    manager_.stop();
    EXPECT_TRUE(presenter_.Shown().empty());
    // The event was never shown, yet the stop still marks it read.
    EXPECT_TRUE(IsRead(entries_, entry, event));
}

TEST_F(PopupManager, PairsAfterAStopAreDroppedAndStartStopCyclesNeverHang) {
    const ID entry = Entry();
    const ID dropped = Event(entry, 1), kept = Event(entry, 2);
    presenter_.AutoEnd(kErased);
    manager_.Notify(entry, dropped);  // before the first start
    // Each cycle must return, so a hang in start or stop would stall this loop.
    for (int i = 0; i < 100; ++i) {
        manager_.start();
        if (i % 10 == 0) manager_.Notify(entry, ID(1000 + i));  // pairs of no event: skipped
        manager_.stop();
    }
    manager_.Notify(entry, dropped);  // after a stop
    manager_.start();
    manager_.Notify(entry, kept);
    ASSERT_TRUE(presenter_.WaitShows(1));
    // The first show is kept, so both notifications of dropped were discarded: the one before the
    // first start and the one after a stop.
    EXPECT_EQ(presenter_.Shown()[0].second, kept.Value());
    EXPECT_EQ(manager_.result(), 0);
}

TEST_F(PopupManager, AMarkReadTheModelRefusesIsReportedAndTheNextPairShows) {
    std::vector<std::string> reports;
    std::mutex reportLock;
    // The sink is called from the manager's threads, so lines are gathered under a mutex.
    Tessel::SetReportSink([&](const std::string& line) {
        std::lock_guard lock(reportLock);
        reports.push_back(line);
    });
    const ID refused = Entry(true, false, 100);
    const ID fine = Entry(true, false, 10);
    const ID first = Event(refused, 1), second = Event(fine, 2);
    // Limits narrowed after loading: the first entry's log maximum is now out of range.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 50;
    presenter_.AutoEnd(kClosed);
    manager_.start();
    manager_.Notify(refused, first);
    manager_.Notify(fine, second);
    ASSERT_TRUE(presenter_.WaitShows(2));
    EXPECT_TRUE(testkit::WaitUntil([&] { return IsRead(entries_, fine, second); }));
    EXPECT_FALSE(IsRead(entries_, refused, first));
    // Stop comes before the sink is cleared, so no manager thread reports into it after that point
    // or after the locals it captures are gone.
    manager_.stop();
    Tessel::SetReportSink({});
    std::lock_guard lock(reportLock);
    // Exactly one report, naming the entry error and the pop-up manager.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("InvalidEntry"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("pop-up manager"), std::string::npos) << reports[0];
}

}  // namespace
