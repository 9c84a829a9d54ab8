// The entry manager dialog: its buttons, switching monitoring with the wait that follows, adding,
// removing, the notification-items page and the one window of its kind.

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWizard>

#include "../popup_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/EntryListCtrl.h"
#include "Tessel/UI/EntryManagerDlg.h"
#include "Tessel/UI/EntryWizard/Wizard.h"
#include "Tessel/UI/ProcessWide.h"
#include "entry_manager_test_support.h"

namespace {

using namespace entrymanagertest;
using Tessel::UI::EntryManagerDlg;
using Tessel::UI::MessageAnswer;
using Tessel::UI::MessageIcon;

// The dialog's controls, as uitestkit::Find looks them up by number. Enabled and the singleton
// test also read the button with id 1, the last of the six flags.
constexpr int kList = 1082, kSwitch = 1055, kItems = 1054, kAdd = 1083, kRemove = 1053, kDetail = 1052;

// Pumps until the window is gone (deleteLater).
bool Deleted(const QPointer<EntryManagerDlg>& window) {
    // Posted DeferredDelete events are flushed on each poll, so a pending deleteLater is carried
    // out inside this wait. The QPointer turns null once the object is destroyed.
    return uitestkit::PumpUntil([&window] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return window.isNull();
    });
}

class ManagerDlgTest : public uitestkit::Test {
protected:
    // home_ is a member, so XDG_DATA_HOME already points at the temporary folder when LoadConfig
    // writes config.dat there.
    ManagerDlgTest() {
        entrytest::SetLimits();
        // The 60 s subscription wait leaves the switching tests' waits to end through the state
        // that AnswerWhileWaiting stores.
        Tessel::Limits::SUBSCRIPTION_WAIT_MS = 60000;
        SetShortRecords();
        LoadConfig();
    }

    ~ManagerDlgTest() override {
        // The waiter uses manager_ and inWait_, so it has to end before those members go. A
        // std::thread that is still joinable when destroyed calls std::terminate.
        if (waiter_.joinable()) waiter_.join();
        // dialog_ is null once the dialog is gone, and deleting null does nothing.
        delete dialog_.data();
        uitestkit::Pump(20ms);
        // Tests change ENTRY_MAX, EVENT_LOG_MAX_LIMIT and SUBSCRIPTION_WAIT_MS, so the limits are
        // set back before the next test.
        entrytest::SetLimits();
    }

    EntryManagerDlg& Open() {
        // There is no parent: the fixture owns the dialog through dialog_. It works on manager_
        // with the scripted search agent.
        dialog_ = new EntryManagerDlg(manager_, kAgent);
        dialog_->show();
        EXPECT_TRUE(uitestkit::PumpUntil([this] { return dialog_->isVisible(); }));
        // After the dialog shows, a short pump lets the work it queued land before the test reads
        // its controls.
        uitestkit::Pump(20ms);
        return *dialog_;
    }

    template <class T = QPushButton>
    T* Control(int id) {
        // With no dialog the result is null, and the failed expectation names the missing id.
        T* control = dialog_ ? uitestkit::Find<T>(dialog_.data(), id) : nullptr;
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    // The row of the entry, by its machine name column.
    void Select(Key id) {
        auto* list = Control<QTreeView>(kList);
        // The list's keys are in row order, so a key's position is its row. For example, keys {5,
        // 7} and id 7 give row 1.
        const auto keys = dynamic_cast<Tessel::UI::EntryListCtrl*>(list)->GetKeys();
        const auto found = std::find(keys->begin(), keys->end(), id);
        ASSERT_NE(found, keys->end());
        list->setCurrentIndex(list->model()->index(static_cast<int>(found - keys->begin()), 0));
    }

    // Six flags in the order switch, items, add, remove, detail, close. "101111" means every
    // button but items is enabled, as for a selected unmonitored entry.
    std::string Enabled() {
        std::string flags;
        for (const int id : {kSwitch, kItems, kAdd, kRemove, kDetail, 1})
            flags += Control(id)->isEnabled() ? '1' : '0';
        return flags;
    }

    EntryProperty Property(Key id) {
        // The entry database is read under the manager's lock, as the dialog's own threads also
        // use it.
        const Tessel::ScopedLock<const EntryManager> lock(manager_);
        return manager_.GetEntryDB().GetEntry(id).GetProperty();
    }

    bool Exists(Key id) {
        const Tessel::ScopedLock<const EntryManager> lock(manager_);
        return manager_.GetEntryDB().Exists(id);
    }

    void RemoveElsewhere(Key id) {
        // The removal runs on a thread of its own, the way another window would make it. The join
        // makes sure it is committed before the dialog is touched again.
        std::thread([this, id] {
            EntryManager::Transaction transaction(manager_);
            manager_.GetEntryDB().Remove(id);
            transaction.Commit();
        }).join();
    }

    // Ends the dialog's wait as the subscriber would: once the dialog waits, with the wait cursor
    // and the switch disabled, a thread of its own stores a known subscription state.
    void AnswerWhileWaiting(Key id, bool monitoring) {
        // A zero timeout fires as soon as an event loop runs, which is the dialog's wait. At that
        // point it records the cursor and the switch, then lets the waiter go.
        QTimer::singleShot(0, [this] {
            cursorInWait_ = QGuiApplication::overrideCursor() != nullptr;
            disabledInWait_ = !Control(kSwitch)->isEnabled();
            inWait_ = true;
        });
        // This has to be set up before the click, which blocks in the wait until this thread
        // stores the state. false stores kSubscriptionFailed.
        waiter_ = std::thread([this, id, monitoring] {
            testkit::WaitUntil([this] { return inWait_.load(); });
            EXPECT_TRUE(Tessel::MonitoredEntry::ChangeEntryProperty(
                manager_, id, [monitoring](EntryProperty& property) {
                    property.SetSubscriptionState(monitoring ? EntryProperty::kSubscribed
                                                             : EntryProperty::kSubscriptionFailed);
                }));
        });
    }

    testkit::TempDir data_;
    // Declared after data_ because it uses data_'s path, and members are built in declaration
    // order.
    modeltest::ScopedEnv home_{"XDG_DATA_HOME", data_.Path().string()};
    uitestkit::RecordingMessageService boxes_;
    RecordingOpener opener_;
    EntryManager manager_;
    QPointer<EntryManagerDlg> dialog_;
    std::thread waiter_;
    // Atomic because the GUI thread writes it and the waiter polls it. The two bools are written
    // on the GUI thread and read only after the join.
    std::atomic<bool> inWait_{false};
    bool cursorInWait_ = false, disabledInWait_ = false;
};

TEST_F(ManagerDlgTest, TheButtonsFollowTheSelectedEntry) {
    const Key monitored = Append(manager_, entrytest::Property(u"10.0.0.1", true));
    const Key unmonitored = Append(manager_, entrytest::Property(u"10.0.0.2", false));
    Open();
    EXPECT_EQ(dialog_->windowTitle(), Text(126));
    EXPECT_EQ(Control(kItems)->text(), Text(188));
    auto* header = Control<QTreeView>(kList)->header();
    ASSERT_EQ(header->count(), 4);
    // Column widths of the first and last of the four header sections.
    EXPECT_EQ(header->sectionSize(0), 275);
    EXPECT_EQ(header->sectionSize(3), 80);
    uitestkit::Shot(dialog_.data());

    // Switch, items, add, remove, detail, close.
    EXPECT_EQ(Enabled(), "001001");
    // A monitored entry enables every button, items included.
    Select(monitored);
    EXPECT_EQ(Enabled(), "111111");
    Select(unmonitored);
    EXPECT_EQ(Enabled(), "101111");

    // Gone before the dialog heard of it: the items page opens nothing, and no box appears.
    Select(monitored);
    // The dialog still shows the row at this point.
    RemoveElsewhere(monitored);
    Control(kItems)->click();
    EXPECT_TRUE(opener_.Opened().empty());
    EXPECT_TRUE(boxes_.Boxes().empty());
    // Then the list moves to the remaining entry.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Enabled() == "101111"; }));
}

// `off` is moved onto `on`'s host. Switching it on turns `on` off, while `elsewhere`, on another
// host, keeps monitoring.
TEST_F(ManagerDlgTest, SwitchingOnTurnsTheHostsOtherMonitoredEntryOffInOneChange) {
    const Key on = Append(manager_, entrytest::Property(u"10.0.0.1", true));
    const Key off = Append(manager_, entrytest::Property(u"10.0.0.9", false));
    const Key elsewhere = Append(manager_, entrytest::Property(u"10.0.0.2", true));
    // New entries need hosts of their own; a changed unmonitored one may share one.
    ASSERT_TRUE(Tessel::MonitoredEntry::ChangeEntryProperty(manager_, off, [](EntryProperty& property) {
        // Only the host changes; the rest of the MFP is kept.
        auto mfp = property.GetMFP();
        mfp.SetHost(u"10.0.0.1");
        property.SetMFP(mfp);
    }));
    Open();
    Select(off);
    AnswerWhileWaiting(off, true);
    Control(kSwitch)->click();
    // Joining before the checks makes cursorInWait_ and the stored state final.
    waiter_.join();
    EXPECT_TRUE(cursorInWait_);
    EXPECT_FALSE(Property(on).GetMonitoring());
    EXPECT_TRUE(Property(off).GetMonitoring());
    EXPECT_TRUE(Property(elsewhere).GetMonitoring());
    EXPECT_EQ(Property(off).GetSubscriptionState(), EntryProperty::kSubscribed);
    EXPECT_TRUE(Control(kSwitch)->isEnabled());
    // The override cursor is taken off again once the wait ends.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(ManagerDlgTest, SwitchingOffWaitsTooAndTheButtonComesBackOnEveryWay) {
    const Key id = Append(manager_, entrytest::Property(u"10.0.0.1", true));
    Open();
    Select(id);
    AnswerWhileWaiting(id, false);
    Control(kSwitch)->click();
    waiter_.join();
    EXPECT_TRUE(cursorInWait_);
    EXPECT_TRUE(disabledInWait_);
    EXPECT_FALSE(Property(id).GetMonitoring());
    EXPECT_TRUE(Control(kSwitch)->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // A store that is refused: the entry's log no longer fits the limits.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 10;
    // There is no answerer here: the store is refused, its box shows, and the click returns with
    // the entry still off and the button back.
    Control(kSwitch)->click();
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromLatin1(Tessel::UI::kUnsupportedOperationText));
    EXPECT_FALSE(Property(id).GetMonitoring());
    EXPECT_TRUE(Control(kSwitch)->isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(ManagerDlgTest, AddOpensTheWizardBelowTheEntryLimitOnly) {
    // One entry already fills the database, so Add shows the critical box instead of the wizard.
    Tessel::Limits::ENTRY_MAX = 1;
    Append(manager_, entrytest::Property(u"10.0.0.1"));
    Open();
    Control(kAdd)->click();
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(120));
    EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Critical);

    Tessel::Limits::ENTRY_MAX = 2;
    bool opened = false, modal = false;
    // Looks for the wizard until it waits in its own modal loop, then cancels it: not while its
    // machine list fills, since a wait drops close requests to its window.
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* wizard = dialog_->findChild<QWizard*>();
        // The click itself runs outside any loop, so the wizard's modal loop is level 1. A higher
        // level means a nested wait, such as the list fill, is running.
        if (!wizard || !wizard->isVisible() || QThread::currentThread()->loopLevel() != 1) return;
        opened = true;
        modal = wizard->windowModality() == Qt::WindowModal;
        look.stop();
        // Rejecting ends the wizard's loop, which lets the click below return.
        wizard->reject();
    });
    look.start(10);
    Control(kAdd)->click();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(modal);
    // The only box is the one from the first click.
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(Entries(manager_).size(), 1u);
    EXPECT_EQ(dialog_->findChild<QWizard*>(), nullptr);
}

TEST_F(ManagerDlgTest, RemoveAsksAndTakesTheLogAlong) {
    const Key id = popuptest::AddEntry(manager_, Tessel::MonitoredEntry::MFP(boost::none, u"10.0.0.1", 80, 443, false),
                                       Tessel::MonitoredEntry::User(boost::none, u"user", Tessel::MonitoredEntry::Password()),
                                       entrytest::ValidConfig());
    // Logs one event, so the entry has a log when it is removed.
    popuptest::LogEvent(manager_, id, popuptest::Property(popuptest::EventFields{}));
    Open();
    Select(id);
    // The first question is answered No, and the entry stays.
    boxes_.Answer(MessageAnswer::No);
    Control(kRemove)->click();
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(115));
    EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Question);
    EXPECT_TRUE(Exists(id));

    Control(kRemove)->click();
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(Control<QTreeView>(kList)->model()->rowCount(), 0);
    // With no rows left, only add and close stay enabled.
    EXPECT_EQ(Enabled(), "001001");

    // An entry that vanished meanwhile is skipped without a word.
    const Key other = Append(manager_, entrytest::Property(u"10.0.0.2"));
    // The dialog learns of the appended entry on its own, so the test waits for its row.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Control<QTreeView>(kList)->model()->rowCount() == 1; }));
    Select(other);
    RemoveElsewhere(other);
    // Cleared, so the count below covers only this click.
    boxes_.Clear();
    Control(kRemove)->click();
    // The question is still asked, but the missing entry brings no second box.
    EXPECT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_TRUE(Entries(manager_).empty());
}

TEST_F(ManagerDlgTest, NotificationItemsOpensPageFourForTheUser) {
    const Key id = Append(manager_, Tessel::MonitoredEntry::EntryProperty(
                                        true, Tessel::MonitoredEntry::MFP(boost::none, u"10.0.0.1", 8080, 443, false),
                                        Tessel::MonitoredEntry::User(std::u16string(u"Yoko"), u"yoko",
                                                                     Tessel::MonitoredEntry::Password()),
                                        entrytest::ValidConfig()));
    Open();
    Select(id);
    Control(kItems)->click();
    // HTTP port 8080 goes into the address. With port 80, as in the next test, the address has no
    // port.
    EXPECT_EQ(opener_.Opened(), std::vector<std::string>{"http://10.0.0.1:8080/pcapp/tessel?KVD=4&UN=yoko"});
    EXPECT_TRUE(boxes_.Boxes().empty());
    EXPECT_TRUE(dialog_->isVisible());
}

// An opener that refuses or fails is no error, as for every page the program opens: the address
// went to it, no box shows, and the dialog stays usable.
TEST_F(ManagerDlgTest, APageFourThatDoesNotOpenLeavesTheDialogUsable) {
    const Key id = Append(manager_, EntryProperty(true, Tessel::MonitoredEntry::MFP(boost::none, u"10.0.0.1", 80, 443, false),
                                                  Tessel::MonitoredEntry::User(boost::none, u"yoko",
                                                                               Tessel::MonitoredEntry::Password()),
                                                  entrytest::ValidConfig()));
    const std::string page = "http://10.0.0.1/pcapp/tessel?KVD=4&UN=yoko";
    struct Case {
        const char* name;
        bool throws;
    };
    Open();
    Select(id);
    for (const Case c : {Case{"refused", false}, Case{"throwing", true}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> given;
        // Replaces the fixture's opener for this case. `arguments.back()` is the address given.
        Tessel::System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) -> bool {
            given.push_back(arguments.back());
            if (c.throws) throw std::runtime_error("no opener");
            return false;
        });
        Control(kItems)->click();
        EXPECT_EQ(given, std::vector<std::string>{page});
        EXPECT_TRUE(boxes_.Boxes().empty());

        // A fresh RecordingOpener installs its own opener to show the dialog still opens pages.
        // Its destructor clears the opener at the end of each case.
        RecordingOpener opener;
        EXPECT_TRUE(dialog_->isVisible());
        EXPECT_EQ(Enabled(), "111111");
        Control(kItems)->click();
        EXPECT_EQ(opener.Opened(), std::vector<std::string>{page});
    }
}

TEST_F(ManagerDlgTest, SettingsOpensOneWindowAndANewOneAfterClose) {
    // ShowEntryManagerDlg works on the published manager. It is unpublished at the end, before
    // manager_ is destroyed.
    Tessel::UI::PublishEntryManager(&manager_);
    Tessel::UI::ShowEntryManagerDlg();
    QPointer<EntryManagerDlg> first = Tessel::UI::SingletonWnd<EntryManagerDlg>::Instance();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), nullptr);
    Tessel::UI::ShowEntryManagerDlg();
    // A second show keeps the same window instead of making a new one.
    EXPECT_EQ(Tessel::UI::SingletonWnd<EntryManagerDlg>::Instance(), first.data());

    // The button with id 1 hides the window, and the window then deletes itself.
    uitestkit::Find<QPushButton>(first.data(), 1)->click();
    EXPECT_FALSE(first->isVisible());
    ASSERT_TRUE(Deleted(first));
    // With the old instance gone, showing builds a new one.
    Tessel::UI::ShowEntryManagerDlg();
    QPointer<EntryManagerDlg> second = Tessel::UI::SingletonWnd<EntryManagerDlg>::Instance();
    ASSERT_TRUE(second);
    // Escape is the cancel path, which closes it too.
    second->reject();
    ASSERT_TRUE(Deleted(second));
    Tessel::UI::PublishEntryManager(nullptr);
}

}  // namespace
