// The pop-up window, the Qt presenter of the pop-up manager, and an event's whole way from the
// consumer's queue to a pop-up closed by the user.

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "Tessel/MachineEvent/DetectedEventManager.h"
#include "Tessel/MachineEvent/PopupEventManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/PopupEventDlg.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/config/Limits.h"
#include "../voice_test_support.h"
#include "event_dlg_test_support.h"

namespace {

using namespace eventdlgtest;
using Tessel::MachineEvent::PopupEnd;
using Tessel::UI::IDCANCEL;
using Tessel::UI::IDOK;
using Tessel::UI::PopupEventDlg;
using Tessel::UI::QtPopupPresenter;

// Adds helpers on top of the event-dialog fixture. They set the erase time, open a pop-up and wait
// for it to show, and inspect or force its erase timer, which they find by the object name
// "EraseTimer".
class Popup : public Fixture {
protected:
    // EraseTime is in milliseconds. With 0, as EraseTimeZeroKeepsItOpen shows, no timer runs.
    void SetEraseTime(std::int32_t milliseconds) {
        ChangeConfig([milliseconds](auto& config) { config.EraseTime = milliseconds; });
    }

    // The wait's result is not asserted here, so callers that need the window visible check that
    // themselves.
    PopupEventDlg* OpenPopup(const EventFields& fields) {
        auto* popup = Open<PopupEventDlg>(fields, false);
        popup->Open();
        uitestkit::PumpUntil([popup] { return popup->isVisible(); });
        return popup;
    }

    // The erase time is up now.
    static void Expire(PopupEventDlg* popup) {
        // A failed ASSERT in this void helper returns only from the helper, and the calling test
        // goes on running.
        auto* timer = popup->findChild<QTimer*>(QStringLiteral("EraseTimer"));
        ASSERT_TRUE(timer && timer->isActive());
        // Restarting the timer with 1 ms makes it fire on the next loop turn, so a pop-up set to
        // 60000 ms expires at once and the test does not wait a minute.
        timer->start(1);
    }

    // A missing timer and a stopped one both count as not running.
    static bool TimerRunning(const PopupEventDlg* popup) {
        const auto* timer = popup->findChild<QTimer*>(QStringLiteral("EraseTimer"));
        return timer && timer->isActive();
    }
};

// The expected size comes from a plain event dialog opened on the same document. The frame,
// including its border, must end at the bottom-right corner of the primary screen's available
// area.
TEST_F(Popup, ItSitsAtTheWorkAreasCornerAboveOtherWindows) {
    PopupEventDlg* popup = OpenPopup(Document());
    const QSize size = Open(Document())->size();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return popup->isVisible(); }));
    // Gives the window system time to place the window before its frame is compared.
    uitestkit::Pump(50ms);
    EXPECT_EQ(popup->frameGeometry().bottomRight(), QGuiApplication::primaryScreen()->availableGeometry().bottomRight());
    EXPECT_EQ(popup->size(), size) << "the event dialog's size";
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    uitestkit::Shot(popup);
}

TEST_F(Popup, EraseTimeZeroKeepsItOpen) {
    PopupEventDlg* popup = OpenPopup(Document());
    EXPECT_FALSE(TimerRunning(popup));
    uitestkit::Pump(200ms);
    EXPECT_TRUE(popup->isVisible());
}

// The clock starts just before Open(), so the elapsed time must reach the full 500 ms, and the
// IDCANCEL end code marks the pop-up as erased by its timer.
TEST_F(Popup, TheEraseTimerEndsItAsErasedNotBeforeItsTime) {
    SetEraseTime(500);
    auto* popup = Open<PopupEventDlg>(Document(), false);
    QSignalSpy finished(popup, &QDialog::finished);
    QElapsedTimer elapsed;
    elapsed.start();
    popup->Open();
    // Qt's default, coarse timer may fire up to 5 % early.
    EXPECT_EQ(popup->findChild<QTimer*>(QStringLiteral("EraseTimer"))->timerType(), Qt::PreciseTimer);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return finished.count() == 1; }));
    EXPECT_GE(elapsed.elapsed(), 500);
    EXPECT_EQ(finished[0][0].toInt(), IDCANCEL);
}

// The entry is removed from the store after its event is logged. The pop-up must then run no erase
// timer even with 300 ms configured, leave Mark read unchecked, and ask (text 213) before a
// delete. The prepared No answer means no KVD=5 request is made and the pop-up stays open.
TEST_F(Popup, AnEntryGoneAtOpeningKeepsItOpenMarksNothingAndAsksBeforeADelete) {
    // Settings that the pop-up must not fall back to.
    SetEraseTime(300);
    const EventProperty property = Property(Document());
    const ID event = LogEvent(entries_, entry_, property);
    {
        EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(entry_);
        transaction.Commit();
    }
    // The answer is queued before the click, so the confirmation box gets No at once.
    uitestkit::RecordingMessageService boxes;
    boxes.Answer(Tessel::UI::MessageAnswer::No);
    auto* popup = OpenLogged<PopupEventDlg>(property, event, false);
    popup->Open();
    ASSERT_TRUE(uitestkit::PumpUntil([popup] { return popup->isVisible(); }));
    EXPECT_FALSE(TimerRunning(popup)) << "erase time 0";
    EXPECT_FALSE(uitestkit::Find<QCheckBox>(popup, EventDlg::kMarkRead)->isChecked());
    QTest::mouseClick(uitestkit::Find(popup, EventDlg::kDelete), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, QString::fromStdU16String(Tessel::UI::LoadText(213)));
    EXPECT_TRUE(Requests("KVD=5").empty());
    EXPECT_TRUE(popup->isVisible());
}

// An erase time of 60 s keeps the timer from firing on its own during a case. A move over a label
// or the picture must stop the timer, while a move over a button or the check box leaves it
// running. reject() ends each case's pop-up before the next case opens one.
TEST_F(Popup, AMouseMoveOverALabelKeepsItOpenAndOneOverAButtonDoesNot) {
    SetEraseTime(60000);
    struct Case {
        const char* name;
        int control;
        bool keeps;
    };
    const Case cases[] = {
        {"value label", EventDlg::kMachine, true}, {"name label", EventDlg::kMachineLabel, true},
        {"picture", EventDlg::kPicture, true},     {"Close button", EventDlg::kClose, false},
        {"Print button", EventDlg::kPrint, false}, {"check box", EventDlg::kMarkRead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PopupEventDlg* popup = OpenPopup(Document());
        ASSERT_TRUE(TimerRunning(popup));
        QWidget* control = uitestkit::Find(popup, c.control);
        QTest::mouseMove(control, control->rect().center());
        uitestkit::Pump(20ms);
        EXPECT_EQ(TimerRunning(popup), !c.keeps);
        popup->reject();
    }
}

// Each case uses a fresh presenter and a newly logged event. Close, Esc and the close box end with
// IDOK and keep pending pop-ups, the viewer button ends with IDCANCEL and drops them, and no case
// counts as erased.
TEST_F(Popup, CloseEscAndTheCloseBoxEndWithIdOkAndTheViewerButtonDrops) {
    struct Case {
        const char* name;
        std::function<void(PopupEventDlg*)> close;
        int code;
        bool drop;
    };
    const Case cases[] = {
        {"Close",
         [](PopupEventDlg* d) { QTest::mouseClick(uitestkit::Find(d, EventDlg::kClose), Qt::LeftButton); },
         IDOK, false},
        {"Esc", [](PopupEventDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDOK, false},
        {"close box", [](PopupEventDlg* d) { d->close(); }, IDOK, false},
        {"viewer",
         [](PopupEventDlg* d) {
             QTest::mouseClick(uitestkit::Find(d, EventDlg::kEventLogViewer), Qt::LeftButton);
         },
         IDCANCEL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QtPopupPresenter presenter;
        const EventProperty property = Property(Document());
        const ID event = LogEvent(entries_, entry_, property);
        const Tessel::MachineEvent::Event shown(
            Mfp(), Tessel::MonitoredEntry::User(boost::none, u"alice", Password(u"secret")), property);
        std::optional<PopupEnd> end;
        // Show takes the prepared pop-up and a callback for its PopupEnd. Its last argument
        // returns false here; with true, as in AShowAfterTheStopShowsNothing, nothing is shown.
        presenter.Show(presenter.Prepare(entries_, entry_, event, shown), [&](const PopupEnd& e) { end = e; },
                       [] { return false; });
        ASSERT_TRUE(uitestkit::PumpUntil([&] { return presenter.Current() && presenter.Current()->isVisible(); }));
        c.close(presenter.Current());
        ASSERT_TRUE(uitestkit::PumpUntil([&] { return end.has_value(); }));
        EXPECT_EQ(end->code, c.code);
        EXPECT_EQ(end->dropPending, c.drop);
        EXPECT_FALSE(end->erased);
    }
}

// The item never becomes ready, so the preview job is still running when the 300 ms erase timer
// fires. The pop-up may end only after that job has been cancelled: no job left, one cancel at the
// machine, and no box.
TEST_F(Popup, TheEraseTimerDuringAPreviewWaitsForTheJobsCancel) {
    SetEraseTime(300);
    Tessel::UI::SetJobTiming({20ms, 10, 120, 400});
    uitestkit::RecordingMessageService boxes;
    fakemachine::ItemSpec item;
    item.neverReady = true;
    PopupEventDlg* popup = OpenPopup(Document(item));
    QSignalSpy finished(popup, &QDialog::finished);
    QTest::mouseClick(uitestkit::Find(popup, EventDlg::kPreview), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished[0][0].toInt(), IDCANCEL);
    EXPECT_EQ(Tessel::UI::RunningEventDlgJobs(), 0) << "ended after its job";
    EXPECT_EQ(machine_.Cancels().size(), 1u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// Save opens a window-modal file dialog inside the pop-up, and the wait allows it up to 30 s to
// appear. The pop-up expires while the dialog is open, must still end with IDCANCEL, and
// afterwards no file whose name begins with ~QV may be left in the temp folder.
TEST_F(Popup, TheEraseTimerClosesAnOpenSaveFileDialogFirst) {
    SetEraseTime(60000);
    PopupEventDlg* popup = OpenPopup(Document());
    QSignalSpy finished(popup, &QDialog::finished);
    QTest::mouseClick(uitestkit::Find(popup, EventDlg::kSave), Qt::LeftButton);
    ASSERT_TRUE(uitestkit::PumpUntil([&] {
        auto* files = popup->findChild<QFileDialog*>();
        return files && files->isVisible();
    }, 30s));
    EXPECT_EQ(popup->findChild<QFileDialog*>()->windowModality(), Qt::WindowModal);
    Expire(popup);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return finished.count() == 1; }));
    EXPECT_EQ(finished[0][0].toInt(), IDCANCEL);
    ASSERT_TRUE(uitestkit::PumpUntil([] { return Tessel::UI::RunningEventDlgJobs() == 0; }));
    // A short pump after the jobs end, before the folder is listed.
    uitestkit::Pump(50ms);
    for (const auto& entry : std::filesystem::directory_iterator(temp_.Path()))
        EXPECT_NE(entry.path().filename().string().rfind("~QV", 0), 0u) << entry.path();
}

// The KVD=1 reply fails with status 500, so the preview opens a message box inside the pop-up.
TEST_F(Popup, TheEraseTimerClosesABoxAJobOpenedFirst) {
    SetEraseTime(60000);
    fakemachine::Script failure;
    failure.statusLine = "HTTP/1.0 500 Internal Server Error";
    machine_.SetScript("KVD=1", failure);
    PopupEventDlg* popup = OpenPopup(Document());
    QSignalSpy finished(popup, &QDialog::finished);
    // The box runs its own loop: a timer looks from inside it.
    bool boxSeen = false;
    QTimer look;
    // This timer also fires inside the box's nested loop, and boxSeen ensures that Expire runs
    // only once, on the first sight of a visible box.
    QObject::connect(&look, &QTimer::timeout, [&] {
        const auto* box = popup->findChild<QMessageBox*>();
        if (!boxSeen && box && box->isVisible()) {
            boxSeen = true;
            Expire(popup);
        }
    });
    look.start(10);
    QTest::mouseClick(uitestkit::Find(popup, EventDlg::kPreview), Qt::LeftButton);
    // The erase timer ends the pop-up from inside the box's loop, closing the box first.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return finished.count() == 1; }));
    EXPECT_TRUE(boxSeen);
    EXPECT_EQ(finished[0][0].toInt(), IDCANCEL);
    uitestkit::Pump(50ms);
    EXPECT_FALSE(popup->isVisible());
    const auto* box = popup->findChild<QMessageBox*>();
    EXPECT_TRUE(!box || !box->isVisible());
}

// A print whose KVD=2 reply is delayed 800 ms keeps the other window waiting. At 100 ms, Close is
// clicked on the pop-up, and finished must already count 1 right after the click, still within
// that wait.
TEST_F(Popup, ItsCloseWorksWhileAnotherWindowWaits) {
    PopupEventDlg* popup = OpenPopup(Document());
    QSignalSpy finished(popup, &QDialog::finished);
    QDialog other;
    other.show();
    fakemachine::Script slow;
    slow.delay = 800ms;
    machine_.SetScript("KVD=2", slow);
    int endedDuring = -1;
    QTimer::singleShot(100, [&] {
        QTest::mouseClick(uitestkit::Find(popup, EventDlg::kClose), Qt::LeftButton);
        endedDuring = static_cast<int>(finished.count());
    });
    Tessel::UI::RunWhileWaiting(&other, [this] {
        const Tessel::OB::Ombrel ombrel(Mfp());
        ombrel.Print(Tessel::MonitoredEntry::User(boost::none, u"alice", Password(u"secret")), u"doc1",
                     Tessel::OB::Config::Current(Tessel::OB::RequestKind::Print));
    });
    EXPECT_EQ(endedDuring, 1);
}

// A stop predicate that returns true ends the pop-up at once with IDOK and leaves no current
// window.
TEST_F(Popup, AShowAfterTheStopShowsNothing) {
    QtPopupPresenter presenter;
    const EventProperty property = Property(Document());
    const ID event = LogEvent(entries_, entry_, property);
    const Tessel::MachineEvent::Event shown(Mfp(), Tessel::MonitoredEntry::User(boost::none, u"alice", Password(u"secret")),
                                            property);
    std::optional<PopupEnd> end;
    presenter.Show(presenter.Prepare(entries_, entry_, event, shown), [&](const PopupEnd& e) { end = e; },
                   [] { return true; });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return end.has_value(); }));
    EXPECT_EQ(end->code, IDOK);
    EXPECT_EQ(presenter.Current(), nullptr);

    // A close of an open pop-up ends it as shut-down does.
    end.reset();
    presenter.Show(presenter.Prepare(entries_, entry_, event, shown), [&](const PopupEnd& e) { end = e; },
                   [] { return false; });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return presenter.Current() != nullptr; }));
    const QPointer<PopupEventDlg> open = presenter.Current();
    presenter.Close();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return end.has_value(); }));
    EXPECT_EQ(end->code, IDOK);
    ASSERT_TRUE(uitestkit::PumpUntil([&] {
        // Deferred deletes are sent explicitly so that the closed window's deleteLater takes
        // effect while the QPointer is polled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return open.isNull();
    }));
}

// Shut-down with the real presenter: the GUI thread stops the manager while a pop-up is open and
// its voice plays, without running its event loop, and the stop returns; the queued close then
// ends the window.
TEST_F(Popup, AStopWithThePopupOpenAndItsVoicePlayingReturnsWithoutTheUser) {
    ChangeConfig([](auto& config) { config.NoticeVoice = true; });
    fakemachine::ItemSpec item;
    item.guid = "spoken";
    item.voice = true;
    // One channel at 8000 samples per second.
    const auto wav = voicetest::Wav(1, 8000, 80000);  // ten seconds
    item.voiceBytes.assign(wav.begin(), wav.end());
    EventFields fields = Document(item);
    fields.notice = u"3";
    fields.voice = VoiceUrl("spoken");
    const ID event = LogEvent(entries_, entry_, Property(fields));

    auto sink = std::make_shared<voicetest::SinkRecord>();
    sink->Pace(20ms);  // four seconds of playback
    QtPopupPresenter presenter;
    Tessel::MachineEvent::PopupEventManager popups(entries_, presenter);
    popups.SetPlayerFactory([sink] { return std::make_unique<Tessel::MachineEvent::CVoiceThread>(voicetest::FakeSinks(sink)); });
    popups.start();
    // The manager takes the logged event and shows it through the presenter.
    popups.Notify(entry_, event);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return presenter.Current() && presenter.Current()->isVisible(); }));
    const QPointer<PopupEventDlg> popup = presenter.Current();
    // After the first write, the sink has neither dropped nor drained, so the voice is still
    // playing when the stop comes.
    ASSERT_TRUE(sink->WaitWrites(1));
    ASSERT_FALSE(sink->Dropped() || sink->Drained()) << "still playing";

    // stop() runs on the GUI thread without pumping and must return 0, mark the event read and
    // drop the voice, while the window itself stays alive until its queued close runs.
    popups.stop();
    EXPECT_EQ(popups.result(), 0);
    EXPECT_TRUE(IsRead(entries_, entry_, event)) << "the shut-down close marks it read";
    EXPECT_TRUE(sink->Dropped()) << "the voice stopped";
    ASSERT_TRUE(popup) << "closed by a queued call, after the stop";
    // The spy is attached after the stop, so it counts the finished signal that the queued close
    // sends during pumping.
    QSignalSpy finished(popup.data(), &QDialog::finished);
    ASSERT_TRUE(uitestkit::PumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return popup.isNull();
    }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(Unread(entries_, entry_), 0u);
}

// The thumbnail stalls in the middle of the picture, far within its time-outs: the stop cuts the
// download at once, and the event's pop-up never shows.
TEST_F(Popup, AStopCutsAStalledThumbnailDownloadAndShowsNothing) {
    // The KVD=6 reply stalls part way, well within the installed thumbnail time-outs. The clock
    // starts only once that request has arrived, and stop() must then return in under 5 s.
    InstallTimeouts(Tessel::OB::RequestKind::Thumbnail);
    fakemachine::Script stalled;
    stalled.stallAfter = 10;
    machine_.SetScript("KVD=6", stalled);
    const ID event = LogEvent(entries_, entry_, Property(Document()));
    QtPopupPresenter presenter;
    Tessel::MachineEvent::PopupEventManager popups(entries_, presenter);
    popups.start();
    popups.Notify(entry_, event);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return !Requests("KVD=6").empty(); }));
    QElapsedTimer clock;
    clock.start();
    popups.stop();
    EXPECT_LT(clock.elapsed(), 5000) << "not the 60 s of the receive time-out";
    EXPECT_EQ(popups.result(), 0);
    uitestkit::Pump(50ms);
    EXPECT_EQ(presenter.Current(), nullptr);
    // No PopupEventDlg may exist among the top-level windows.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(dynamic_cast<PopupEventDlg*>(window)) << "no pop-up was made";
}

// The whole way: the consumer logs a detected event, the manager fetches the thumbnail and the
// voice (which has no device to play on), the real pop-up shows, and Close marks the event read.
TEST_F(Popup, AnEventFromTheQueueToAPopupClosedByTheUser) {
    // The global queue limit is set to the same 50 as the queue built below.
    Tessel::Limits::DETECTED_EVENT_QUEUE_SIZE = 50;
    ChangeConfig([](auto& config) { config.NoticeVoice = true; });
    fakemachine::ItemSpec item;
    item.guid = "e2e";
    item.voice = true;
    EventFields fields = Document(item);
    fields.notice = u"3";
    fields.voice = VoiceUrl("e2e");

    QtPopupPresenter presenter;
    Tessel::MachineEvent::PopupEventManager popups(entries_, presenter);
    Tessel::MachineEvent::DetectedEventQueue queue(50);
    Tessel::MachineEvent::DetectedEventManager consumer(entries_, queue);
    // The consumer reports each event it logs to the manager, which it holds as its observer.
    consumer.SetObserver(&popups);
    popups.start();
    consumer.start();
    // The detected event is pushed from the test thread, and the consumer takes it from there.
    queue.push(boost::make_shared<const Tessel::MachineEvent::DetectedEvent>(entry_, Property(fields)));

    ASSERT_TRUE(uitestkit::PumpUntil([&] { return presenter.Current() && presenter.Current()->isVisible(); }));
    PopupEventDlg* popup = presenter.Current();
    EXPECT_FALSE(uitestkit::Find<QLabel>(popup, EventDlg::kPicture)->pixmap().isNull())
        << "the thumbnail shows";
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return !Requests("VOICE").empty(); })) << "the voice was fetched";
    // The event is still unread while its pop-up is open, and Close must bring the count to 0.
    EXPECT_EQ(Unread(entries_, entry_), 1u);
    uitestkit::Shot(popup);
    QTest::mouseClick(uitestkit::Find(popup, EventDlg::kClose), Qt::LeftButton);
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return Unread(entries_, entry_) == 0; }));

    // The consumer is stopped and detached before the manager stops, so no notification reaches a
    // stopped manager.
    consumer.stop();
    consumer.ClearObserver();
    popups.stop();
    uitestkit::Pump(20ms);
}

}  // namespace
