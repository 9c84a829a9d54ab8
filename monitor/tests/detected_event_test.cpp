// Feed items becoming detected events, the notice flags, and the consumer that logs them in batches
// and tells the recorder, with a real entry manager and real threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "entry_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MachineEvent/DetectedEventManager.h"
#include "Tessel/MachineEvent/NoticeFlags.h"
#include "Tessel/Monitor/ConvertItemToEvent.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "engine/recording_notifiable_event_manager.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel::MonitoredEntry;
using Tessel::MachineEvent::DetectedEventManager;
using Tessel::MachineEvent::DetectedEventPtr;
using Tessel::MachineEvent::DetectedEventQueue;
using Tessel::MachineEvent::ReadNoticeFlags;
using Tessel::Monitor::ConvertItemToEvent;
using Tessel::RSS::Item;
using enginefakes::Pair;
using enginefakes::RecordingNotifiableEventManager;
using ID = Tessel::BasicID<long>;
using Text = boost::optional<std::u16string>;
using namespace std::chrono_literals;

// Default publication time of every item. One conversion test expects the event to give this exact
// text back from its time.
constexpr const char* kPub = "Tue, 15 Dec 2026 10:00:00 GMT";

// The defaults make one fax item with notice flags "1". Each test changes only the fields it
// varies, and the rest stay valid for ConvertItemToEvent.
struct ItemFields {
    std::string title = "Received document";
    std::string description = "http://127.0.0.1/pcapp/tessel?KVD=6&DC=1";
    std::string descriptionview = "0";
    std::string category = "Fax";
    std::string categoryid = "1";
    std::string categorytype = "fax";
    std::string categorynotice = "1";
    std::string enclosure;
    std::string enclosuretype;
    std::string guid = "1";
    std::string pub = kPub;
};

// For GoogleTest, which prints std::optional.
std::optional<std::u16string> Std(const Text& text) {
    // An unset boost optional maps to nullopt, while a set but empty string stays set. The table
    // below depends on that difference, as in "detail table, empty".
    return text ? std::optional<std::u16string>(*text) : std::nullopt;
}

// The literal "html" and "1234" fill Item positions that no test here varies, so two items differ
// only in the given fields.
Item MakeItem(const ItemFields& f) {
    return Item(f.title, f.description, f.descriptionview, "html", f.category, f.categoryid, f.categorytype,
                f.categorynotice, f.enclosure, f.enclosuretype, "1234", f.guid, f.pub);
}

// Conversion

TEST(ConvertItemToEvent, DescriptionAndEnclosureRules) {
    // Item inputs come first, then the four optional fields the event is expected to carry.
    struct Case {
        const char* name;
        std::string type, view, description, guid, enclosure, enclosureType;
        Text detailList, thumbNailURL, docID, voiceURL;
    };
    // An unset value, which is not the same as a set empty string.
    const Text none;
    // Read off the rows: only type "1" together with view "1" puts the description, even an empty
    // one, into the detail list. Otherwise a non-empty description becomes the thumbnail URL and
    // the guid, even an empty one, becomes the document ID. A voice URL needs both an enclosure
    // and a type of exactly "audio/wav", with case and blanks counted.
    const std::vector<Case> cases = {
        {"detail table, empty", "1", "1", "", "g1", "", "", std::u16string(), none, none, none},
        {"detail table", "1", "1", "<TABLE/>", "g1", "", "", std::u16string(u"<TABLE/>"), none, none, none},
        {"thumbnail, empty guid", "1", "0", "http://m/t", "", "", "", none, std::u16string(u"http://m/t"),
         std::u16string(), none},
        {"view 1 alone is no table", "0", "1", "http://m/t", "g2", "", "", none, std::u16string(u"http://m/t"),
         std::u16string(u"g2"), none},
        {"type 0, nothing described", "0", "0", "", "g3", "", "", none, none, none, none},
        {"voice", "0", "0", "", "g4", "http://m/v.wav", "audio/wav", none, none, none,
         std::u16string(u"http://m/v.wav")},
        {"voice type in other case", "0", "0", "", "g5", "http://m/v.wav", "Audio/wav", none, none, none, none},
        {"voice type with a trailing blank", "0", "0", "", "g6", "http://m/v.wav", "audio/wav ", none, none,
         none, none},
        {"voice without enclosure", "0", "0", "", "g7", "", "audio/wav", none, none, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemFields f;
        f.categorytype = c.type;
        f.descriptionview = c.view;
        f.description = c.description;
        f.guid = c.guid;
        f.enclosure = c.enclosure;
        f.enclosuretype = c.enclosureType;
        // The entry ID is passed through to the event unchanged, which the next check confirms.
        const DetectedEventPtr event = ConvertItemToEvent(ID(7), MakeItem(f));
        ASSERT_TRUE(event);
        EXPECT_EQ(event->GetEntryID(), ID(7));
        const EventProperty& p = event->GetProperty();
        // Each field is compared as std::optional, so a set empty string and an unset value fail
        // against each other.
        EXPECT_EQ(Std(p.GetDetailList()), Std(c.detailList));
        EXPECT_EQ(Std(p.GetThumbNailURL()), Std(c.thumbNailURL));
        EXPECT_EQ(Std(p.GetDocID()), Std(c.docID));
        EXPECT_EQ(Std(p.GetVoiceURL()), Std(c.voiceURL));
    }
}

// Text fields are decoded from UTF-8 into UTF-16. The protocol fields stay std::string and keep
// even bytes that are not UTF-8.
TEST(ConvertItemToEvent, TextsWidenWhileTheProtocolFieldsStayByteForByte) {
    ItemFields f;
    f.title = "\xE5\x8F\x97\xE4\xBF\xA1\xE6\x96\x87\xE6\x9B\xB8";          // 受信文書
    // The stray 0xFF at the end is expected to become exactly one U+FFFD further down, not to be
    // dropped and not to throw.
    f.category = "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xAF\xE3\x82\xB9 \xFF";  // ファクス, then no UTF-8
    f.categoryid = "12";
    f.categorynotice = "5";
    // A byte that is not UTF-8 plus a control byte, both kept byte for byte by the check below.
    f.categorytype = "t\xFF\x01";
    // A lead byte with no continuation byte after it, which is also kept as it stands.
    f.descriptionview = "v\xC3";
    const DetectedEventPtr event = ConvertItemToEvent(ID(3), MakeItem(f));
    const EventProperty& p = event->GetProperty();
    EXPECT_EQ(p.GetInfo(), u"受信文書");
    EXPECT_EQ(p.GetCategory(), u"ファクス \uFFFD");
    EXPECT_EQ(p.GetCategoryid(), u"12");
    EXPECT_EQ(p.GetCategorynotice(), u"5");
    EXPECT_EQ(p.GetCategorytype(), "t\xFF\x01");
    EXPECT_EQ(p.GetDescriptionview(), "v\xC3");
    EXPECT_EQ(p.GetTime().Text(), kPub);
}

// A pub that does not parse throws InvalidTimeString rather than producing an event with no time.
TEST(ConvertItemToEvent, APubThatDoesNotParseThrows) {
    ItemFields f;
    f.pub = "yesterday";
    EXPECT_THROW(ConvertItemToEvent(ID(1), MakeItem(f)), Tessel::RSS::InvalidTimeString);
}

// Notice flags

TEST(NoticeFlags, ReadLikeAMachinesDecimalValue) {
    // The rows show the reading: leading C whitespace is skipped, then one optional sign, then
    // digits up to the first non-digit. No digits, or a value outside int32, gives 0. For example,
    // 4294967297 is 2^32+1, whose low 32 bits would be 1, yet it reads as 0.
    const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    const struct {
        std::u16string text;
        std::int32_t flags;
    } cases[] = {
        {u"", 0},
        {u"x1", 0},
        {u" 3", 3},
        {u"\t\n\v\f\r 6", 6},
        {u"+5", 5},
        {u"-1", -1},
        {u"3a", 3},
        {u"007", 7},
        {u"+", 0},
        {u"- 1", 0},
        {u"１", 0},         // a full-width digit is another character
        {u"\u00A01", 0},    // so is a no-break space
        {u"\u30001", 0},    // and an ideographic space
        {u"2147483647", kMax},
        {u"-2147483648", kMin},
        {u"2147483648", 0},  // beyond 32 bits: no flags, never the low bits
        {u"4294967297", 0},
        {u"-2147483649", 0},
        {u"99999999999999999999999999", 0},
    };
    for (const auto& c : cases) {
        // The narrowing to std::string serves only the failure message.
        EXPECT_EQ(ReadNoticeFlags(c.text), c.flags) << std::string(c.text.begin(), c.text.end());
    }
}

// The consumer

struct Switches {
    // Add copies these switches into Config.Notice and Config.NoticeVoice. The defaults are notice
    // on and voice off.
    bool notice = true;
    bool voice = false;
};

// An entry manager, the queue, the consumer and the recorder; reports captured.
class Consumer : public ::testing::Test {
protected:
    // The report sink is called from the consumer's thread, so the lines are appended under
    // reportLock_.
    void SetUp() override {
        entrytest::SetLimits();
        // This is the global that caps the batch size. One test lowers it to 3 after SetUp has
        // run.
        Tessel::Limits::DETECTED_EVENT_QUEUE_SIZE = 50;
        Tessel::SetReportSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(reportLock_);
            reports_.push_back(line);
        });
    }

    // The consumer is stopped first, so its thread can no longer report while the sink is being
    // replaced.
    void TearDown() override {
        if (consumer_) consumer_->stop();
        Tessel::SetReportSink({});
    }

    // The entry is appended through a committed transaction, and its new ID is returned. LogMax is
    // set here so that a test can later narrow the limit under it.
    ID Add(const std::u16string& host, Switches switches = {}, std::int32_t logMax = 25) {
        EntryProperty property = entrytest::Property(host);
        Config config = property.GetConfig();
        config.Notice = switches.notice;
        config.NoticeVoice = switches.voice;
        config.LogMax = logMax;
        property.SetConfig(config);
        EntryManager::Transaction transaction(manager_);
        const ID id = transaction.Append(property);
        transaction.Commit();
        return id;
    }

    // The queue and the consumer, not started: events pushed before the start form one batch.
    void Make(RecordingNotifiableEventManager* recorder, std::uint32_t capacity = 50) {
        // The queue's capacity is passed separately from Limits::DETECTED_EVENT_QUEUE_SIZE. A test
        // that lowers one lowers the other too.
        queue_ = std::make_unique<DetectedEventQueue>(capacity);
        consumer_ = std::make_unique<DetectedEventManager>(manager_, *queue_);
        consumer_->SetObserver(recorder);
    }

    void Start(RecordingNotifiableEventManager* recorder, std::uint32_t capacity = 50) {
        Make(recorder, capacity);
        consumer_->start();
    }

    // The title is also the guid, so pushing one title twice pushes the same item twice. The
    // conversion runs on the test thread.
    void Push(ID entry, const std::string& title, const std::string& notice = "1") {
        ItemFields f;
        f.title = title;
        f.guid = title;
        f.categorynotice = notice;
        queue_->push(ConvertItemToEvent(entry, MakeItem(f)));
    }

    // The entry's log is read under the manager's lock, with each event's title narrowed back to
    // the ASCII given to Push.
    std::vector<std::string> Logged(ID entry) const {
        std::vector<std::string> titles;
        Tessel::ScopedLock lock(manager_);
        for (const Event& event : manager_.GetEntryDB().GetEntry(entry).ReadEventLog().GetEventList()) {
            const std::u16string& info = event.GetProperty().GetInfo();
            titles.emplace_back(info.begin(), info.end());
        }
        return titles;
    }

    // Tests also call this from inside the recorder's callback, which runs on the consumer's
    // thread.
    std::size_t LogSize(ID entry) const {
        Tessel::ScopedLock lock(manager_);
        return manager_.GetEntryDB().GetEntry(entry).ReadEventLog().GetEventList().size();
    }

    std::vector<std::string> Reports() const {
        std::lock_guard<std::mutex> lock(reportLock_);
        return reports_;
    }

    // Declared before queue_ and consumer_, so it is destroyed after both.
    EntryManager manager_;
    std::unique_ptr<DetectedEventQueue> queue_;
    std::unique_ptr<DetectedEventManager> consumer_;

private:
    // It is mutable so that the const Reports can take the lock.
    mutable std::mutex reportLock_;
    std::vector<std::string> reports_;
};

// Eight events 20 ms apart form one batch. The whole batch is logged before the recorder hears of
// the first event, and each event is told in push order.
TEST_F(Consumer, ABurstIsOneBatchLoggedBeforeTheFirstNotification) {
    const ID a = Add(u"10.0.0.1");
    const ID b = Add(u"10.0.0.2");
    std::size_t loggedAtFirstCall = 0;
    bool first = true;
    // The callback runs once per notification, and only the first call takes the log sizes.
    RecordingNotifiableEventManager recorder([&](ID, ID) {
        if (!first) return;
        first = false;
        loggedAtFirstCall = LogSize(a) + LogSize(b);
    });
    Start(&recorder);
    for (int i = 0; i < 8; ++i) {
        Push(i % 2 ? b : a, "doc " + std::to_string(i));
        std::this_thread::sleep_for(20ms);  // well inside the quiet window
    }
    ASSERT_TRUE(recorder.WaitFor(8));
    // Eight means all of the batch was in the logs when the first notification came.
    EXPECT_EQ(loggedAtFirstCall, 8u);
    // Each pair is an entry and the event's index in that entry's log. For example, push 5 goes to
    // b, since i is odd, and it is b's third event, so its index is 2.
    const std::vector<Pair> expected = {{a.Value(), 0}, {b.Value(), 0}, {a.Value(), 1}, {b.Value(), 1},
                                        {a.Value(), 2}, {b.Value(), 2}, {a.Value(), 3}, {b.Value(), 3}};
    EXPECT_EQ(recorder.Pairs(), expected);
    EXPECT_EQ(Logged(a), (std::vector<std::string>{"doc 0", "doc 2", "doc 4", "doc 6"}));
}

// Both the limit and the queue capacity are 3, so ten pushes need at least four batches.
TEST_F(Consumer, ALongBurstIsLoggedInBatchesOfAtMostTheQueueSize) {
    Tessel::Limits::DETECTED_EVENT_QUEUE_SIZE = 3;
    const ID a = Add(u"10.0.0.1");
    std::vector<std::size_t> loggedAtCall;
    RecordingNotifiableEventManager recorder([&](ID, ID) { loggedAtCall.push_back(LogSize(a)); });
    Start(&recorder, 3);
    for (int i = 0; i < 10; ++i)
        Push(a, "doc " + std::to_string(i));
    ASSERT_TRUE(recorder.WaitFor(10));
    // Every call of one batch sees the same log: all of that batch and of the batches before it.
    std::size_t logged = 0;
    // A run of equal log sizes marks one batch. For batches of 3, 3, 3 and 1, the calls see
    // 3,3,3,6,6,6,9,9,9,10: each run is at most 3 long, and its value is the running total.
    for (std::size_t i = 0; i < loggedAtCall.size();) {
        std::size_t j = i;
        while (j < loggedAtCall.size() && loggedAtCall[j] == loggedAtCall[i])
            ++j;
        const std::size_t batch = j - i;
        EXPECT_LE(batch, 3u);
        logged += batch;
        EXPECT_EQ(loggedAtCall[i], logged);
        i = j;
    }
    EXPECT_EQ(logged, 10u);
}

// Duplicates are dropped both inside a batch and across batches. An empty report list shows that
// dropping them is not an error.
TEST_F(Consumer, TheSameItemIsLoggedOnceAndToldAtMostOnce) {
    const ID a = Add(u"10.0.0.1");
    RecordingNotifiableEventManager recorder;
    Make(&recorder);
    Push(a, "twice");
    Push(a, "twice");  // in one batch
    consumer_->start();
    // Waiting here makes the first batch finish, so the third push lands in a later batch.
    ASSERT_TRUE(recorder.WaitFor(1));
    Push(a, "twice");  // in a later one
    Push(a, "other");
    ASSERT_TRUE(recorder.WaitFor(2));
    consumer_->stop();
    EXPECT_EQ(Logged(a), (std::vector<std::string>{"twice", "other"}));
    EXPECT_EQ(recorder.Pairs(), (std::vector<Pair>{{a.Value(), 0}, {a.Value(), 1}}));
    EXPECT_TRUE(Reports().empty());
}

// Events for an entry that was removed are dropped without a report. The entry that remains keeps
// indexes 0 and 1, with no gap for b's event.
TEST_F(Consumer, EventsOfARemovedEntryAreDroppedAndTheRestStored) {
    const ID a = Add(u"10.0.0.1");
    const ID b = Add(u"10.0.0.2");
    RecordingNotifiableEventManager recorder;
    Start(&recorder);
    {
        // The consumer cannot handle the batch before the removal is committed.
        EntryManager::Transaction transaction(manager_);
        Push(a, "a1");
        Push(b, "b1");
        Push(a, "a2");
        manager_.GetEntryDB().Remove(b);
        transaction.Commit();
    }
    // The test relies on stop returning only after the queued batch has been handled.
    consumer_->stop();
    EXPECT_EQ(Logged(a), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(recorder.Pairs(), (std::vector<Pair>{{a.Value(), 0}, {a.Value(), 1}}));
    EXPECT_TRUE(Reports().empty());
}

TEST(ConsumerNotice, TheRuleWithinOneBatch) {
    struct Pushed {
        int entry;
        const char* notice;
    };
    // Switches are given per entry, the events are pushed in order, and "told" lists which events
    // reach the recorder.
    const struct Case {
        const char* name;
        Switches first, second;  // of the two entries
        std::vector<Pushed> events;
        std::vector<int> told;  // indexes into events, in handling order
    } cases[] = {
        {"4 for two entries: only the first", {}, {}, {{0, "4"}, {1, "4"}}, {0}},
        {"6 for both: 4 wins over 2", {}, {}, {{0, "6"}, {1, "6"}}, {0}},
        {"5 for both: 1 decides first", {}, {}, {{0, "5"}, {1, "5"}}, {0, 1}},
        {"2 is told every time", {}, {}, {{0, "2"}, {1, "2"}, {0, "4"}, {1, "2"}}, {0, 1, 2, 3}},
        {"notice off, voice on: 1 ignored", {false, true}, {}, {{0, "1"}, {0, "3"}}, {1}},
        {"both switches off: 1 told", {false, false}, {}, {{0, "1"}}, {0}},
        {"an entry with voice off uses up 4", {false, false}, {true, true}, {{0, "4"}, {1, "4"}}, {0}},
        {"no flags: logged, not told", {}, {}, {{0, ""}, {0, "x1"}, {1, "0"}, {1, "8"}}, {}},
    };
    // Limits are set here because this test has no fixture. Every case then builds its own
    // manager, queue and consumer.
    entrytest::SetLimits();
    Tessel::Limits::DETECTED_EVENT_QUEUE_SIZE = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntryManager manager;
        ID ids[2];
        const Switches switches[2] = {c.first, c.second};
        for (int i = 0; i < 2; ++i) {
            EntryProperty property = entrytest::Property(i ? u"10.0.0.2" : u"10.0.0.1");
            Config config = property.GetConfig();
            config.Notice = switches[i].notice;
            config.NoticeVoice = switches[i].voice;
            property.SetConfig(config);
            EntryManager::Transaction transaction(manager);
            ids[i] = transaction.Append(property);
            transaction.Commit();
        }
        DetectedEventQueue queue(50);
        RecordingNotifiableEventManager recorder;
        DetectedEventManager consumer(manager, queue);
        consumer.SetObserver(&recorder);
        std::vector<Pair> expected;
        // This counts the events per entry, giving each event's index in its entry's log. pairs[i]
        // is what event i would be told as.
        int logged[2] = {0, 0};
        std::vector<Pair> pairs;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Pushed& e = c.events[i];
            ItemFields f;
            f.title = f.guid = "event " + std::to_string(i);
            f.categorynotice = e.notice;
            queue.push(ConvertItemToEvent(ids[e.entry], MakeItem(f)));
            // For the events (0,"2"), (1,"2"), (0,"4"), (1,"2"), this gives (e0,0), (e1,0),
            // (e0,1), (e1,1).
            pairs.emplace_back(ids[e.entry].Value(), logged[e.entry]++);
        }
        for (int i : c.told)
            expected.push_back(pairs[i]);
        // Queued before the start: one batch. The stop waits for it to be handled.
        consumer.start();
        consumer.stop();
        EXPECT_EQ(recorder.Pairs(), expected);
        // Every pushed event must be in its log, including those not told. The flags decide only
        // the telling.
        Tessel::ScopedLock lock(manager);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(manager.GetEntryDB().GetEntry(ids[i]).ReadEventLog().GetEventList().size(),
                      static_cast<std::size_t>(logged[i]));
    }
}

// With the observer cleared, batches are still logged and the recorder hears nothing.
// ClearObserver is called while the thread is already running.
TEST_F(Consumer, AfterClearObserverBatchesAreStillLoggedAndNothingIsTold) {
    const ID a = Add(u"10.0.0.1");
    RecordingNotifiableEventManager recorder;
    Start(&recorder);
    consumer_->ClearObserver();
    Push(a, "a1");
    Push(a, "a2");
    consumer_->stop();
    EXPECT_EQ(Logged(a), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(recorder.Pairs().empty());
}

TEST_F(Consumer, AnEntryThatNoLongerValidatesCostsOnlyItsOwnEvents) {
    // The first entry gets LogMax 10 and the second 40. Once the limit drops to 20 below, only the
    // second one fails validation.
    const ID good = Add(u"10.0.0.1", {}, 10);
    const ID bad = Add(u"10.0.0.2", {}, 40);
    // data.dat can hold such an entry: a narrowed limit does not stop it from loading.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 20;
    RecordingNotifiableEventManager recorder;
    Make(&recorder);
    Push(good, "g1");
    Push(bad, "b1");
    Push(good, "g2");
    Push(bad, "b2", "4");  // refused: it does not use up the voice of the batch
    Push(good, "g3", "4");
    consumer_->start();
    ASSERT_TRUE(recorder.WaitFor(3));
    Push(good, "g4");
    ASSERT_TRUE(recorder.WaitFor(4));
    // The failure does not stop the thread, and no exception is held for rethrow.
    EXPECT_TRUE(consumer_->is_running());
    EXPECT_NO_THROW(consumer_->rethrow());
    EXPECT_EQ(Logged(good), (std::vector<std::string>{"g1", "g2", "g3", "g4"}));
    EXPECT_TRUE(Logged(bad).empty());
    EXPECT_EQ(recorder.Pairs(),
              (std::vector<Pair>{{good.Value(), 0}, {good.Value(), 1}, {good.Value(), 2}, {good.Value(), 3}}));
    const auto reports = Reports();
    // Both refused events were in one batch, and together they produce a single report that names
    // the entry and the exception type.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("(entry " + std::to_string(bad.Value()) + ")"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("Tessel::MonitoredEntry::InvalidEntry"), std::string::npos) << reports[0];
}

// Closing the queue ends the consumer's thread. The sync_queue_disabled it ended on is kept for
// rethrow and is reported once.
TEST_F(Consumer, AClosedQueueEndsTheThreadWithAReport) {
    RecordingNotifiableEventManager recorder;
    Start(&recorder);
    queue_->close();
    // The check polls, because rethrow throws nothing until the thread has ended.
    ASSERT_TRUE(testkit::WaitUntil([&] {
        try {
            consumer_->rethrow();
            return false;
        } catch (const vantrel::sync_queue_disabled&) {
            return true;
        }
    }));
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("vantrel::sync_queue_disabled"), std::string::npos) << reports[0];
    // Ended by itself, it stays running until stopped.
    EXPECT_TRUE(consumer_->is_running());
    consumer_->stop();
    EXPECT_FALSE(consumer_->is_running());
}

// Each stop must leave a stopped consumer with no held error. Events pushed between a start and a
// stop are still handled, so rounds 1, 3 and 5 each log and tell one event.
TEST_F(Consumer, StartAndStopInALoopNeverHang) {
    const ID a = Add(u"10.0.0.1");
    RecordingNotifiableEventManager recorder;
    Start(&recorder);
    for (int i = 0; i < 6; ++i) {
        if (i % 2) Push(a, "doc " + std::to_string(i));
        consumer_->stop();
        EXPECT_FALSE(consumer_->is_running());
        EXPECT_NO_THROW(consumer_->rethrow());
        consumer_->start();
    }
    consumer_->stop();
    EXPECT_EQ(Logged(a), (std::vector<std::string>{"doc 1", "doc 3", "doc 5"}));
    EXPECT_EQ(recorder.Pairs().size(), 3u);
}

}  // namespace
