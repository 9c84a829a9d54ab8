// Waiting for device requests on the GUI thread: a local event loop that keeps timers, posted
// model changes and pop-ups alive, and drops the input aimed at everything else.

#include <atomic>
#include <thread>
#include <typeinfo>

#include <gtest/gtest.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "../entry_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/View.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/config/Limits.h"
#include "fakemachine/machine.h"
#include "fakemachine/server.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::chrono_literals;
using namespace Tessel;
using MonitoredEntry::EntryManager;
using UI::RunWhileWaiting;

class CountingView : public UI::View<QWidget> {
public:
    // Attach triggers the first call, which tests wait for with PumpUntil before counting further.
    explicit CountingView(EntryManager* manager) : UI::View<QWidget>(manager) { Attach(); }
    // Atomic because the worker thread reads it while the GUI thread increments it.
    std::atomic<int> calls{0};

protected:
    void OnModelChanged() override { ++calls; }
};

// A window with one button that counts its clicks.
struct ButtonWindow {
    // The button is a child of the window, so deleting the window deletes it too; a parent makes
    // the dialog one that parent owns. The click lambda captures this, so a ButtonWindow must stay
    // where it was built.
    explicit ButtonWindow(QWidget* parent = nullptr) : window(new QDialog(parent)), button(new QPushButton("Go", window)) {
        button->setObjectName("1078");
        window->resize(200, 80);
        button->setGeometry(10, 10, 100, 30);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window->show();
    }
    // The QPointer is null if the window was deleted elsewhere, and deleting a null pointer does
    // nothing.
    ~ButtonWindow() { delete window.data(); }
    QPointer<QDialog> window;
    QPushButton* button;
    int clicks = 0;
};

class Waiting : public uitestkit::Test {
protected:
    void SetUp() override {
        entrytest::SetLimits();
        OB::Config config;
        config.Set(OB::RequestKind::UserList, HTTP::Timeout{2000, 0, 5000, 5000});
        config.SetCurrent();
        machine_.AddUser({"alice", "Alice", "pw"});
        // bob has an empty display name.
        machine_.AddUser({"bob", "", "pw"});
    }

    // The machine answers the user list after `delay`.
    std::unique_ptr<std::vector<OB::User>> SlowUserList(std::chrono::milliseconds delay) {
        fakemachine::Script slow;
        slow.delay = delay;
        // The delay applies to the next user-list request; the request itself runs on the calling
        // thread, which in these tests is the worker inside RunWhileWaiting.
        machine_.SetScript("GETUSERLIST", slow);
        const OB::Ombrel ombrel(Mfp());
        return OB::GetUserList(ombrel);
    }

    // An entry whose subscription is not yet known.
    static BasicID<long> AddEntry(EntryManager& manager) {
        EntryManager::Transaction transaction(manager);
        const BasicID<long> id = transaction.Append(entrytest::Property(u"mfp.example"));
        transaction.Commit();
        return id;
    }

    MonitoredEntry::MFP Mfp() const {
        return MonitoredEntry::MFP(boost::none, u"127.0.0.1", machine_.HttpPort(), boost::none, false);
    }

    fakemachine::Machine machine_;
};

TEST_F(Waiting, TimersAndPostedModelChangesRunDuringTheWait) {
    EntryManager manager;
    CountingView view(&manager);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return view.calls == 1; }));
    std::atomic<int> ticks{0};
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(20);

    ButtonWindow waiting;
    std::thread::id workerThread;
    bool sawTicks = false, sawChange = false;
    const auto users = RunWhileWaiting(waiting.window, [&] {
        workerThread = std::this_thread::get_id();
        // The ticks come from a QTimer on the GUI thread, so they can only arrive if the wait runs
        // that thread's event loop.
        sawTicks = testkit::WaitUntil([&] { return ticks >= 3; });
        {
            EntryManager::Transaction transaction(manager);
            transaction.Append(entrytest::Property(u"mfp.example"));
            transaction.Commit();
        }
        // The commit's change is delivered to the view on the GUI thread, so reaching 2 shows the
        // wait handled it while the worker was still running.
        sawChange = testkit::WaitUntil([&] { return view.calls == 2; });
        return SlowUserList(200ms);
    });
    EXPECT_TRUE(sawTicks) << "the timer fired while the GUI thread waited";
    EXPECT_TRUE(sawChange) << "the commit's model change was handled during the wait";
    // The lambda ran on a thread of its own, and RunWhileWaiting returns its result.
    EXPECT_NE(workerThread, std::this_thread::get_id());
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ(users->at(1).UserName, "bob");
}

TEST_F(Waiting, InputToTheWaitingWindowAndToOtherWindowsIsDroppedNotPostponed) {
    ButtonWindow waiting, other, popup;
    UI::RegisterPopup(popup.window);
    ButtonWindow popupsBox(popup.window);  // a dialog that the pop-up owns
    int popupClicksDuring = -1, popupBoxClicksDuring = -1;
    // Fires 100 ms into the 500 ms wait. The pop-up click counts are read inside the callback
    // because the clicks arrive during the wait.
    QTimer::singleShot(100, [&] {
        QTest::mouseClick(waiting.button, Qt::LeftButton);
        QTest::keyClick(waiting.button, Qt::Key_Space);
        QTest::mouseClick(other.button, Qt::LeftButton);
        QTest::mouseClick(popup.button, Qt::LeftButton);
        QTest::mouseClick(popupsBox.button, Qt::LeftButton);
        waiting.window->close();
        popupClicksDuring = popup.clicks;
        popupBoxClicksDuring = popupsBox.clicks;
    });
    RunWhileWaiting(waiting.window, [this] { SlowUserList(500ms); });
    EXPECT_EQ(popupClicksDuring, 1) << "a pop-up stays usable";
    EXPECT_EQ(popupBoxClicksDuring, 1) << "and so do the boxes it owns";
    EXPECT_EQ(waiting.clicks, 0);
    EXPECT_EQ(other.clicks, 0);
    // The close request was dropped along with the other input, so the window is still shown.
    EXPECT_TRUE(waiting.window->isVisible()) << "the close request was dropped";

    uitestkit::Pump(200ms);
    EXPECT_EQ(waiting.clicks, 0) << "nothing is replayed after the wait";
    EXPECT_EQ(other.clicks, 0);
    QTest::mouseClick(waiting.button, Qt::LeftButton);
    EXPECT_EQ(waiting.clicks, 1) << "input works again";
}

TEST_F(Waiting, AWaitingPopupDropsItsOwnInput) {
    ButtonWindow popup;
    UI::RegisterPopup(popup.window);
    QTimer::singleShot(50, [&] { QTest::mouseClick(popup.button, Qt::LeftButton); });
    // Registering as a pop-up does not exempt the waiting window itself: its own click is dropped.
    RunWhileWaiting(popup.window, [this] { SlowUserList(300ms); });
    EXPECT_EQ(popup.clicks, 0);
}

TEST_F(Waiting, AWorkersExceptionArrivesWithItsType) {
    const OB::Ombrel refused(MonitoredEntry::MFP(boost::none, u"127.0.0.1", fakemachine::RefusedPort(), boost::none, false));
    std::string direct;
    try {
        OB::GetUserList(refused);
    } catch (const HTTP::Error& e) {
        // The dynamic type of a direct call's failure, for comparison with what the worker's
        // rethrow gives.
        direct = typeid(e).name();
    }
    ASSERT_FALSE(direct.empty());
    try {
        // A null window is allowed; the worker's exception reaches the caller with the same
        // dynamic type.
        RunWhileWaiting(nullptr, [&refused] { return OB::GetUserList(refused); });
        FAIL() << "no exception";
    } catch (const HTTP::Error& e) {
        EXPECT_EQ(typeid(e).name(), direct);
    }
    EXPECT_THROW(RunWhileWaiting(nullptr, [] { BOOST_THROW_EXCEPTION(OB::AuthenticateFailure()); }),
                 OB::AuthenticateFailure);
    // Plain return values pass through unchanged.
    EXPECT_EQ(RunWhileWaiting(nullptr, [] { return 7; }), 7);
}

TEST_F(Waiting, AWindowDeletedDuringTheWaitIsNotTouched) {
    auto* waiting = new QDialog;
    waiting->show();
    const QPointer<QDialog> watched(waiting);
    // Deleted 50 ms into the 300 ms wait; the wait must not touch the window afterwards, and the
    // click at 100 ms on another window must still be dropped.
    QTimer::singleShot(50, [waiting] { delete waiting; });
    ButtonWindow other;
    QTimer::singleShot(100, [&] { QTest::mouseClick(other.button, Qt::LeftButton); });
    RunWhileWaiting(waiting, [this] { SlowUserList(300ms); });
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(other.clicks, 0) << "the wait went on dropping input";
}

TEST_F(Waiting, ThePauseKeepsTheLoopAliveForTheSubscriptionWait) {
    Limits::SUBSCRIPTION_WAIT_MS = 20000;
    EntryManager manager;
    const BasicID<long> id = AddEntry(manager);
    // The subscriber's result arrives through the GUI thread's own loop, which the pause runs.
    QTimer::singleShot(300, [&] {
        // Runs on the GUI thread, so it happens only if the pause passed to
        // WaitForSubscriptionResult runs the event loop.
        EXPECT_TRUE(
            MonitoredEntry::ChangeEntryProperty(manager, id, [](MonitoredEntry::EntryProperty& property) {
                property.SetSubscriptionState(MonitoredEntry::EntryProperty::kSubscribed);
            }));
    });
    ButtonWindow window;
    MonitoredEntry::WaitForSubscriptionResult(manager, id, UI::WaitingPause(window.window));
    // Read before any further event: without a loop in the pause the timer could not have fired.
    ScopedLock<EntryManager> lock(manager);
    EXPECT_EQ(manager.GetEntryDB().GetEntry(id).GetProperty().GetSubscriptionState(),
              MonitoredEntry::EntryProperty::kSubscribed);
}

// The quit begins while the machine holds a request far within its time-outs: the wait ends at
// once with the request's failure, and a request made after it fails without reaching the machine.
TEST_F(Waiting, TheQuitCutsAStalledRequestAndTheRequestsAfterIt) {
    OB::Config config;
    // Time-outs far beyond the 5 s bound checked below, so only the quit can end the request in
    // time.
    config.Set(OB::RequestKind::UserList, HTTP::Timeout{2000, 0, 30000, 60000});
    config.SetCurrent();
    fakemachine::Script stalled;
    stalled.delay = 60s;
    machine_.SetScript("GETUSERLIST", stalled);
    ButtonWindow window;
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [&] {
        // Polls every 10 ms and sets quitting only once the machine has logged the request, so the
        // quit cuts a request that is already in flight.
        if (machine_.Log().empty()) return;
        UI::SetQuitting(true);
        quit.stop();
    });
    quit.start(10);
    QElapsedTimer clock;
    clock.start();
    const auto listUsers = [this] {
        const OB::Ombrel ombrel(Mfp());
        return OB::GetUserList(ombrel);
    };
    EXPECT_THROW(RunWhileWaiting(window.window, listUsers), HTTP::Error);
    EXPECT_LT(clock.elapsed(), 5000) << "not the 60 s of the receive time-out";
    EXPECT_THROW(RunWhileWaiting(window.window, listUsers), HTTP::Error);
    // The second request failed without reaching the machine: the log still holds one request.
    EXPECT_EQ(machine_.Log().size(), 1u);
    // Quitting is set through a free function and so outlives this test; it is cleared before the
    // next request, which must then succeed.
    UI::SetQuitting(false);
    machine_.ClearScripts();
    EXPECT_NO_THROW(RunWhileWaiting(window.window, listUsers)) << "a fresh start has a fresh canceller";
}

// The close sequence waits for nested loops to end: the subscription wait ends at the quit, long
// before the subscription wait's own bound.
TEST_F(Waiting, TheSubscriptionWaitEndsAtTheQuit) {
    Limits::SUBSCRIPTION_WAIT_MS = 180000;
    EntryManager manager;
    const BasicID<long> id = AddEntry(manager);
    // The quit comes at 100 ms, far inside the 180 s bound, and the wait must end within 5 s.
    QTimer::singleShot(100, [] { UI::SetQuitting(true); });
    ButtonWindow window;
    QElapsedTimer clock;
    clock.start();
    MonitoredEntry::WaitForSubscriptionResult(manager, id, UI::WaitingPause(window.window));
    EXPECT_LT(clock.elapsed(), 5000);
    // Cleared so that later waits are not cut.
    UI::SetQuitting(false);
}

}  // namespace
