// The event log viewer against a real entry manager: which entry it shows and how, its buttons,
// opening an event, mark-all, the event list's order and fonts, and model changes made by other
// threads. The refresh and live updates run against the engine and the fake machine on loopback.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "../model_test_support.h"
#include "../popup_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Monitor/Signal.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/RSS/EventTime.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/EntryListCtrl.h"
#include "Tessel/UI/EventDlg.h"
#include "Tessel/UI/EventListCtrl.h"
#include "Tessel/UI/EventLogDlg.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/ProcessWide.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/machine_log.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

// Outside any namespace, as Qt's resource macros need: the list icons (and 128) leave the resource
// tree, as when the program was built without them.
static void UnregisterIcons() {
    // Unregisters the icon resource from Qt's resource system, so the list icons cannot be found
    // until RegisterIcons adds them back; the icons test calls the two in that order so that later
    // tests still find them.
    Q_CLEANUP_RESOURCE(tessel_ui_icons);
}
static void RegisterIcons() {
    // Registers the same resource again, which lets the icons test end by opening a working viewer
    // and leaves the icons in place for every test after it.
    Q_INIT_RESOURCE(tessel_ui_icons);
}

namespace {

using namespace std::chrono_literals;
using namespace popuptest;
using Tessel::UI::EventDlg;
using Tessel::UI::EventKey;
using Tessel::UI::EventLogDlg;

// Tests that check that something stays away, such as a second fetch, wait this long before
// counting; a shorter wait could let a late request arrive after the check and pass unseen.
constexpr auto kWindow = 1s;  // for what must not happen

// The viewer's columns of the event list.
enum EventColumn { kUnread = 0, kName = 1, kTime = 2, kInfo = 3 };

// Widens byte by byte, so the characters come out unchanged only for ASCII input; here it serves
// account names, passwords and numbered info texts.
std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// Tests vary the time text to set the rows' order, and the category and info texts to drive the
// name and information columns and to keep events of the same time apart.
EventFields Fields(const std::string& time, std::u16string category = u"Fax", std::u16string info = u"Received") {
    EventFields fields;
    fields.time = time;
    fields.category = std::move(category);
    fields.info = std::move(info);
    // No thumbnail: opening an event asks the machine for nothing.
    fields.document = boost::none;
    return fields;
}

// The defaults describe a monitored entry for account alice on loopback, with no machine name and
// no display name.
struct EntrySpec {
    EntrySpec(Text name = boost::none, std::u16string host = u"127.0.0.1", Text displayName = boost::none,
              std::u16string account = u"alice", bool monitoring = true)
        : name(std::move(name)), host(std::move(host)), displayName(std::move(displayName)),
          account(std::move(account)), monitoring(monitoring) {}

    // When none, the viewer's machine field falls back to the host text, as the host-b case shows.
    Text name;
    std::u16string host;
    // When none, the user field falls back to the account, as the bob case shows.
    Text displayName;
    std::u16string account;
    // The Refresh and Login buttons are enabled only for a monitored entry; Mark-all depends on
    // unread events instead.
    bool monitoring;
};

// Runs the viewer over an entry manager without the engine; model changes reach it as posted
// changes, so tests pump, through Settle or PumpUntil, before they read the lists.
class ViewerTest : public uitestkit::Test {
protected:
    ViewerTest() {
        entrytest::SetLimits();
        // The viewer finds the entry manager through this publication, so it must precede Open;
        // the destructor withdraws it only after the viewer is gone.
        Tessel::UI::PublishEntryManager(&entries_);
    }

    ~ViewerTest() override {
        // The QPointer is null when a test already closed the viewer, since Close destroys it;
        // deleting only a live viewer keeps a second delete away.
        if (viewer_) delete viewer_.data();
        // Lets deferred deletions and queued model changes run while the entry manager is still
        // published and alive.
        uitestkit::Pump(20ms);
        Tessel::UI::PublishEntryManager(nullptr);
    }

    ID Add(const EntrySpec& spec) {
        // Port 80 is why the login address checked later carries no port.
        const MFP mfp(spec.name, spec.host, 80, boost::none, false);
        return AddEntry(entries_, mfp, User(spec.displayName, spec.account, Password(u"secret")),
                        entrytest::ValidConfig(), spec.monitoring);
    }

    // Events are logged unread unless the test says otherwise; unread rows show bold texts and
    // image 2.
    ID Log(ID entry, const EventFields& fields, bool read = false) {
        return LogEvent(entries_, entry, Property(fields), read);
    }

    // Opens the viewer as the program does, and waits for its first model change.
    EventLogDlg* Open() {
        // Creates the single viewer or raises the existing one; the pointer comes from
        // SingletonWnd because this call returns none.
        Tessel::UI::ShowEventLogDlg();
        viewer_ = Tessel::UI::SingletonWnd<EventLogDlg>::Instance();
        EXPECT_TRUE(viewer_);
        // The first model change fills the lists; without this pause the rows and fields would
        // still be empty.
        Settle();
        return viewer_.data();
    }

    // Lets the posted model changes arrive.
    void Settle() { uitestkit::Pump(50ms); }

    QPushButton* Button(int id) const { return uitestkit::Find<QPushButton>(viewer_.data(), id); }
    QString Field(int id) const { return uitestkit::Find<QLabel>(viewer_.data(), id)->text(); }

    std::optional<ID> SelectedEntry() const { return viewer_->GetEntryList().GetSelectedKey(); }

    // The row is the key's position in the entry list's own order, so the list must already show
    // the entry; the assertions stop the test when it does not.
    void SelectEntry(ID id) {
        auto& list = viewer_->GetEntryList();
        const auto keys = list.GetKeys();
        ASSERT_TRUE(keys);
        const auto found = std::find(keys->begin(), keys->end(), id);
        ASSERT_NE(found, keys->end());
        // ClearAndSelect with Rows replaces any earlier selection with the whole row, as a user's
        // click would, and the viewer's fields follow the new current row.
        list.selectionModel()->setCurrentIndex(list.model()->index(static_cast<int>(found - keys->begin()), 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // The event identifiers of the shown rows, top to bottom.
    std::vector<ID> Rows() const {
        // Keeps only the event identifier, the second member of each EventKey.
        std::vector<ID> rows;
        // A list without keys, as when no entry is selected, gives an empty vector rather than
        // failing.
        if (const auto keys = viewer_->GetEventList().GetKeys())
            for (const EventKey& key : *keys) rows.push_back(key.second);
        return rows;
    }

    QVariant Cell(int row, int column, int role) const {
        // Reads from the view's model, so the result follows the current sort order.
        const auto* model = viewer_->GetEventList().model();
        return model->data(model->index(row, column), role);
    }

    bool Bold(int row, int column) const {
        const QVariant font = Cell(row, column, Qt::FontRole);
        // An invalid variant means the model gave no font, which counts as not bold.
        return font.isValid() && font.value<QFont>().bold();
    }

    // The index of the image list that the row's unread column shows.
    int Image(int row) const {
        // Icons are matched by cacheKey against the list's image list; no match gives -1. Unread
        // rows give 2, and read rows give 1.
        const QIcon icon = Cell(row, kUnread, Qt::DecorationRole).value<QIcon>();
        const auto& images = viewer_->GetEventList().GetImageList();
        for (std::size_t i = 0; i < images.size(); ++i)
            if (images[i].cacheKey() == icon.cacheKey()) return static_cast<int>(i);
        return -1;
    }

    // Only makes the row current; nothing opens and nothing is marked.
    void SelectEvent(std::size_t row) {
        auto& list = viewer_->GetEventList();
        list.selectionModel()->setCurrentIndex(list.model()->index(static_cast<int>(row), 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    void DoubleClickEvent(int row) {
        auto& list = viewer_->GetEventList();
        // Aims at the centre of the name cell, so the point lies inside the row whatever the
        // column widths are.
        const QPoint at = list.visualRect(list.model()->index(row, kName)).center();
        // The single click makes the row current first, because opening an event needs a selected
        // row, as WithoutASelectedEventNothingOpens shows.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
    }

    void ClickHeader(int section) {
        QHeaderView* header = viewer_->GetEventList().header();
        // The middle of the section in viewport coordinates: a section starting at 100 and 80 wide
        // is clicked at 140, halfway down the header.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }

    // Changes the model from another thread, as the engine does.
    template <class Change>
    void FromThread(Change change) {
        // Joining blocks until the change has committed, so the commit count already includes it
        // when the call returns, while the viewer learns of it only through a posted model change.
        std::thread thread(change);
        thread.join();
    }

    // Members are built in declaration order, so the folder exists before runtime_ points
    // XDG_RUNTIME_DIR at it.
    testkit::TempDir temp_;
    modeltest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.Path().string()};
    // Built after the environment is set and destroyed before it is restored.
    EntryManager entries_;
    // Becomes null by itself when the viewer destroys itself on Close, which the close test
    // checks.
    QPointer<EventLogDlg> viewer_;
};

// The events are logged at 10, 12 and 11 o'clock, yet they show as noon, eleven, ten, so the list
// orders by time and not by log order.
TEST_F(ViewerTest, TheOnlyEntryIsShownWithoutAClickItsEventsNewestFirst) {
    // Not monitored: the viewer still selects the database's only entry.
    const ID entry = Add({std::u16string(u"Front desk"), u"127.0.0.1", std::u16string(u"Alice Example"), u"alice", false});
    const ID ten = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    const ID noon = Log(entry, Fields("Tue, 15 Dec 2026 12:00:00 GMT"));
    const ID eleven = Log(entry, Fields("Tue, 15 Dec 2026 11:00:00 GMT"));
    Open();

    EXPECT_EQ(SelectedEntry(), std::optional<ID>(entry));
    EXPECT_EQ(Rows(), (std::vector<ID>{noon, eleven, ten}));
    // The GMT time is shown as written, as yyyy/MM/dd HH:mm:ss, with no conversion to another
    // zone.
    EXPECT_EQ(Cell(0, kTime, Qt::DisplayRole).toString(), QStringLiteral("2026/12/15 12:00:00"));
    EXPECT_EQ(Field(EventLogDlg::kMachine), QStringLiteral("Front desk"));
    EXPECT_EQ(Field(EventLogDlg::kUser), QStringLiteral("Alice Example"));
    EXPECT_EQ(viewer_->windowTitle(), QStringLiteral("イベント履歴"));
}

// With more than one entry nothing is picked for the user: the buttons stay disabled and the
// fields and rows stay empty until a pick.
TEST_F(ViewerTest, TwoEntriesAndNoSelectionShowNothingUntilOneIsPicked) {
    const ID first = Add({boost::none, u"host-a"});
    const ID second = Add({boost::none, u"host-b", boost::none, u"bob"});
    Log(first, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    const ID event = Log(second, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Open();

    EXPECT_FALSE(SelectedEntry());
    // Streaming the id into the failure message names the button that failed.
    for (int id : {EventLogDlg::kRefresh, EventLogDlg::kLogin, EventLogDlg::kAllConfirm})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    EXPECT_TRUE(Field(EventLogDlg::kMachine).isEmpty());
    EXPECT_TRUE(Field(EventLogDlg::kUser).isEmpty());
    EXPECT_TRUE(Rows().empty());

    SelectEntry(second);
    EXPECT_EQ(Rows(), std::vector<ID>{event});
    EXPECT_EQ(Field(EventLogDlg::kMachine), QStringLiteral("host-b"));
    EXPECT_EQ(Field(EventLogDlg::kUser), QStringLiteral("bob"));
    EXPECT_TRUE(Button(EventLogDlg::kRefresh)->isEnabled());
}

// Each case sets the entry's texts, its monitoring and its number of unread events; the expected
// fields show the fallbacks to host and account.
TEST_F(ViewerTest, ButtonsAndFieldsFollowTheSelectedEntry) {
    struct Case {
        EntrySpec spec;
        int unread;
        QString machine, user;
    };
    const std::vector<Case> cases = {
        {{std::u16string(u"Front desk"), u"host-a", std::u16string(u"Alice Example"), u"alice", true}, 0,
         "Front desk", "Alice Example"},
        {{boost::none, u"host-b", boost::none, u"bob", true}, 2, "host-b", "bob"},
        {{boost::none, u"host-c", std::u16string(u"受付"), u"carol", false}, 0, "host-c", "受付"},
        {{std::u16string(u"二階"), u"host-d", boost::none, u"dave", false}, 1, "二階", "dave"},
    };
    std::vector<ID> ids;
    for (const Case& c : cases) {
        ids.push_back(Add(c.spec));
        // One read event per entry keeps every list non-empty, so a case with no unread events
        // still checks that Mark-all is disabled while rows are shown.
        Log(ids.back(), Fields("Tue, 15 Dec 2026 09:00:00 GMT"), true);
        for (int i = 0; i < c.unread; ++i)
            Log(ids.back(), Fields("Tue, 15 Dec 2026 10:00:00 GMT", u"Fax", u"document " + Wide(std::to_string(i))));
    }
    Open();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        SelectEntry(ids[i]);
        EXPECT_EQ(Button(EventLogDlg::kRefresh)->isEnabled(), cases[i].spec.monitoring);
        EXPECT_EQ(Button(EventLogDlg::kLogin)->isEnabled(), cases[i].spec.monitoring);
        EXPECT_EQ(Button(EventLogDlg::kAllConfirm)->isEnabled(), cases[i].unread > 0);
        EXPECT_EQ(Field(EventLogDlg::kMachine), cases[i].machine);
        EXPECT_EQ(Field(EventLogDlg::kUser), cases[i].user);
        // Every entry has its one read event plus its unread ones; for the 二階 entry that is 1 + 1
        // = 2 rows.
        EXPECT_EQ(Rows().size(), static_cast<std::size_t>(cases[i].unread + 1));
    }
}

TEST_F(ViewerTest, OpeningAnUnreadEventMarksItReadInOneCommitBeforeItsDialogShows) {
    const ID entry = Add({});
    const ID read = Log(entry, Fields("Tue, 15 Dec 2026 09:00:00 GMT"), true);
    const ID unread = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Open();
    ASSERT_EQ(Rows(), (std::vector<ID>{unread, read}));
    EXPECT_TRUE(Bold(0, kName));
    // The unread row shows image 2 before opening and image 1 after closing.
    EXPECT_EQ(Image(0), 2);

    // Marking the event read must cost exactly one commit, and that commit must come before the
    // dialog shows, hence the count taken here.
    const std::uint64_t before = entries_.GetCommitCount();
    std::optional<bool> readAtShow;
    std::optional<std::uint64_t> commitsAtShow;
    bool modal = false;
    QTimer poll;
    // The timer samples the model at the moment the event dialog first becomes visible, then
    // clicks its Close button so that the double click's handling can end.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = viewer_->findChild<EventDlg*>();
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        readAtShow = IsRead(entries_, entry, unread);
        commitsAtShow = entries_.GetCommitCount();
        // Modal only over the viewer's window, and parented to it, so the viewer stays the owner
        // of the dialog.
        modal = dialog->windowModality() == Qt::WindowModal && dialog->parentWidget() == viewer_.data();
        QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kClose), Qt::LeftButton);
    });
    poll.start(10);
    DoubleClickEvent(0);
    // Stopping the timer here keeps it from firing into later steps if the dialog never showed.
    poll.stop();

    ASSERT_TRUE(readAtShow) << "the event dialog showed";
    EXPECT_TRUE(*readAtShow);
    EXPECT_EQ(commitsAtShow, std::optional<std::uint64_t>(before + 1));
    EXPECT_TRUE(modal) << "window-modal over the viewer";
    // The font and the image change only when the posted model change arrives, hence Settle before
    // checking them.
    Settle();
    EXPECT_FALSE(Bold(0, kName));
    EXPECT_EQ(Image(0), 1);
    EXPECT_FALSE(Button(EventLogDlg::kAllConfirm)->isEnabled());
}

TEST_F(ViewerTest, WithoutASelectedEventNothingOpens) {
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Open();
    ASSERT_EQ(Rows().size(), 1u);
    // The only entry is selected on its own, but no event row is; that is the state this test
    // needs.
    ASSERT_FALSE(viewer_->GetEventList().GetSelectedKey());
    const std::uint64_t before = entries_.GetCommitCount();
    // Called directly, the handler returns 1, makes no commit and opens no dialog.
    EXPECT_EQ(viewer_->OnDblclkEventList(), 1);
    EXPECT_EQ(entries_.GetCommitCount(), before);
    EXPECT_EQ(viewer_->findChild<EventDlg*>(), nullptr);
}

// Three unread and one read event: a click costs three commits, one per unread event, not one
// shared commit.
TEST_F(ViewerTest, AllConfirmMarksEachEventInACommitOfItsOwnThenDisablesItself) {
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 09:00:00 GMT"), true);
    for (const char* time : {"Tue, 15 Dec 2026 10:00:00 GMT", "Tue, 15 Dec 2026 11:00:00 GMT",
                             "Tue, 15 Dec 2026 12:00:00 GMT"})
        Log(entry, Fields(time));
    Open();
    ASSERT_TRUE(Button(EventLogDlg::kAllConfirm)->isEnabled());
    const std::uint64_t before = entries_.GetCommitCount();
    QTest::mouseClick(Button(EventLogDlg::kAllConfirm), Qt::LeftButton);
    EXPECT_EQ(entries_.GetCommitCount(), before + 3) << "one per unread event";
    EXPECT_EQ(Unread(entries_, entry), 0u);
    // Disabled at once, before any model change arrives, and still disabled after Settle, so the
    // later change does not turn it back on.
    EXPECT_FALSE(Button(EventLogDlg::kAllConfirm)->isEnabled());
    Settle();
    EXPECT_FALSE(Button(EventLogDlg::kAllConfirm)->isEnabled());
    // All four rows, the read one included, lose their bold time text.
    for (int row = 0; row < 4; ++row) EXPECT_FALSE(Bold(row, kTime)) << row;
}

// The second event vanishes once the first is marked: the loop stops there, without a box.
TEST_F(ViewerTest, AnEventThatVanishesDuringAllConfirmStopsIt) {
    // Marking walks the 10:00 event first, finds the removed 11:00 event next and stops, so the
    // 12:00 event stays unread.
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    const ID vanishing = Log(entry, Fields("Tue, 15 Dec 2026 11:00:00 GMT"));
    const ID last = Log(entry, Fields("Tue, 15 Dec 2026 12:00:00 GMT"));
    Open();
    uitestkit::RecordingMessageService boxes;
    const std::uint64_t before = entries_.GetCommitCount();
    // The hook runs at each step, but the check on the commit count lets the removal run only
    // once, right after the first mark; after the removal the count is before + 2 and the check
    // fails.
    EventLogDlg::SetAllConfirmStepHook([&] {
        if (entries_.GetCommitCount() != before + 1) return;
        FromThread([&] {
            // Rebuilds the log from a copy that keeps every other event, the next identifier and
            // the maximum, so the remaining events keep their identifiers.
            EXPECT_TRUE(ChangeEntry(entries_, entry, [vanishing](Entry& copy) {
                const std::shared_ptr<const EventLog> log = copy.GetEventLog();
                EventLog::EventListType kept;
                for (const Event& event : log->GetEventList())
                    if (event.GetID() != vanishing) kept.push_back(event);
                copy.SetEventLog(std::make_shared<EventLog>(kept, log->GetNextID(), log->GetMax()));
            }));
        });
    });
    QTest::mouseClick(Button(EventLogDlg::kAllConfirm), Qt::LeftButton);
    // Clears the hook, so the second click and later tests run without it.
    EventLogDlg::SetAllConfirmStepHook({});
    EXPECT_EQ(entries_.GetCommitCount(), before + 2) << "one mark, the removal";
    EXPECT_FALSE(IsRead(entries_, entry, last));
    EXPECT_TRUE(boxes.Boxes().empty());

    // The next model change shows the rest, and the button still works.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Rows().size() == 2; }));
    ASSERT_TRUE(Button(EventLogDlg::kAllConfirm)->isEnabled());
    QTest::mouseClick(Button(EventLogDlg::kAllConfirm), Qt::LeftButton);
    EXPECT_EQ(Unread(entries_, entry), 0u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The entry is removed on another thread after the viewer showed it, so the lists still hold it
// while the change is queued; every action must then find the entry gone and make no commit, no
// opener call and no message box.
TEST_F(ViewerTest, AnEntryGoneBeforeTheViewerHeardOfItMakesEveryActionDoNothing) {
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Open();
    SelectEvent(0);
    std::vector<std::vector<std::string>> opened;
    // Records the arguments instead of launching anything; returning true reports the opening as
    // done.
    Tessel::System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) {
        opened.push_back(arguments);
        return true;
    });
    uitestkit::RecordingMessageService boxes;
    FromThread([&] {
        EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(entry);
        transaction.Commit();
    });
    const std::uint64_t before = entries_.GetCommitCount();
    // The removal's model change is still queued: the lists show the entry and its event.
    for (int id : {EventLogDlg::kRefresh, EventLogDlg::kLogin, EventLogDlg::kAllConfirm}) Button(id)->click();
    EXPECT_EQ(viewer_->OnDblclkEventList(), 1);
    Tessel::System::SetOpener({});
    EXPECT_EQ(entries_.GetCommitCount(), before);
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
    Settle();
    // After the change arrives no entry is left, so nothing is selected and the list shows no
    // rows.
    EXPECT_FALSE(SelectedEntry());
    EXPECT_TRUE(Rows().empty());
}

// Both the click and the double click must show the guard's box with kUnsupportedOperationText,
// mark nothing and open no dialog, and the window must stay usable afterwards.
TEST_F(ViewerTest, AFailingActionShowsTheGuardsBoxAndTheWindowStaysUsable) {
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Open();
    SelectEvent(0);
    // The entry's log maximum now lies outside the limits: storing it is refused.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 10;
    uitestkit::RecordingMessageService boxes;
    QTest::mouseClick(Button(EventLogDlg::kAllConfirm), Qt::LeftButton);
    DoubleClickEvent(0);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    for (const auto& box : boxes.Boxes())
        EXPECT_EQ(box.text, QString::fromLatin1(Tessel::UI::kUnsupportedOperationText));
    EXPECT_EQ(viewer_->findChild<EventDlg*>(), nullptr) << "nothing opens when marking failed";
    EXPECT_EQ(Unread(entries_, entry), 1u);
    EXPECT_TRUE(Button(EventLogDlg::kAllConfirm)->isEnabled());

    // With the limits restored, Mark-all stores again and adds no box: the count stays at the two
    // boxes from before.
    entrytest::SetLimits();
    QTest::mouseClick(Button(EventLogDlg::kAllConfirm), Qt::LeftButton);
    EXPECT_EQ(Unread(entries_, entry), 0u);
    EXPECT_EQ(boxes.Boxes().size(), 2u);
}

// Events at 10:00 (a), 12:00 (b) and 10:00 (c): newest first gives b, a, c, and oldest first gives
// a, c, b. Equal times keep arrival order in both directions, so the second order is not a plain
// reverse of the first.
TEST_F(ViewerTest, TheTimeHeaderListsTheOldestFirstThenTheNewestEqualTimesInArrivalOrder) {
    const ID entry = Add({});
    // The log keeps two events of one time when they differ otherwise.
    const ID a = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT", u"Fax", u"first"));
    const ID b = Log(entry, Fields("Tue, 15 Dec 2026 12:00:00 GMT", u"Fax", u"second"));
    const ID c = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT", u"Fax", u"third"));
    Open();
    EXPECT_EQ(Rows(), (std::vector<ID>{b, a, c}));
    ClickHeader(kTime);
    EXPECT_EQ(Rows(), (std::vector<ID>{a, c, b}));
    ClickHeader(kTime);
    EXPECT_EQ(Rows(), (std::vector<ID>{b, a, c}));
}

// Comparison is by UTF-16 code unit and ignores case: 'B' (0x42) < 'a' (0x61) < 'フ' (0x30D5), so
// the names sort descending as kana, lower, upper; by info, 'b' (0x62) > 'C' (0x43) > 'A' (0x41)
// gives upper, lower, kana.
TEST_F(ViewerTest, NameAndInformationOrderByCodeUnits) {
    const ID entry = Add({});
    const ID upper = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT", u"B", u"b"));
    const ID lower = Log(entry, Fields("Tue, 15 Dec 2026 11:00:00 GMT", u"a", u"C"));
    const ID kana = Log(entry, Fields("Tue, 15 Dec 2026 12:00:00 GMT", u"ファクス", u"A"));
    Open();
    struct Case {
        int column;
        std::vector<ID> firstClick, secondClick;
    };
    // The first click on a column sorts it descending.
    const Case cases[] = {{kName, {kana, lower, upper}, {upper, lower, kana}},
                          {kInfo, {upper, lower, kana}, {kana, lower, upper}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        ClickHeader(c.column);
        EXPECT_EQ(Rows(), c.firstClick);
        ClickHeader(c.column);
        EXPECT_EQ(Rows(), c.secondClick);
    }
}

// One read and one unread event; the unread one is newer and so comes first.
TEST_F(ViewerTest, BoldMarksTheTextsOfUnreadEventsOnly) {
    const ID entry = Add({});
    Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"), true);
    Log(entry, Fields("Tue, 15 Dec 2026 11:00:00 GMT"));
    Open();
    // Row 0 is the unread (newer) event.
    for (int column : {kName, kTime, kInfo}) {
        EXPECT_TRUE(Bold(0, column)) << column;
        EXPECT_FALSE(Bold(1, column)) << column;
    }
    // The unread column never turns bold; it shows image 2 for unread and image 1 for read
    // instead.
    EXPECT_FALSE(Bold(0, kUnread));
    EXPECT_EQ(Image(0), 2);
    EXPECT_EQ(Image(1), 1);
}

// 10:30 without seconds counts as 10:30:00 and so comes before 10:00:00 when newest is first; 31
// Feb counts as 3 Mar, after 2 Mar. The times are shown in the form they were written, with or
// without seconds.
TEST_F(ViewerTest, ALogThatMixesTimesWithAndWithoutSecondsSortsAndRefreshes) {
    const ID entry = Add({});
    const ID seconds = Log(entry, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    const ID minutes = Log(entry, Fields("Tue, 15 Dec 2026 10:30 GMT"));
    // 31 February, as an older data.dat may hold it: 3 March.
    const ID february = Log(entry, Fields("31 Feb 2026 09:00:00 GMT"));
    const ID march = Log(entry, Fields("2 Mar 2026 09:00 GMT"));
    uitestkit::RecordingMessageService boxes;
    Open();
    EXPECT_EQ(Rows(), (std::vector<ID>{minutes, seconds, february, march}));
    EXPECT_EQ(Cell(1, kTime, Qt::DisplayRole).toString(), QStringLiteral("2026/12/15 10:00:00"));
    EXPECT_EQ(Cell(0, kTime, Qt::DisplayRole).toString(), QStringLiteral("2026/12/15 10:30"));
    EXPECT_EQ(Cell(2, kTime, Qt::DisplayRole).toString(), QStringLiteral("2026/02/31 09:00:00"));

    // The new 10:15 event arrives through a posted change, hence the wait; it lands between 10:30
    // and 10:00, and since all five times differ the ascending click reverses the list exactly.
    const ID later = Log(entry, Fields("Tue, 15 Dec 2026 10:15 GMT"));
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Rows().size() == 5; }));
    EXPECT_EQ(Rows(), (std::vector<ID>{minutes, later, seconds, february, march}));
    ClickHeader(kTime);
    EXPECT_EQ(Rows(), (std::vector<ID>{march, february, seconds, later, minutes}));
    // No box: none of these times makes sorting or refreshing fail.
    EXPECT_TRUE(boxes.Boxes().empty());
}

// EventTimeOrder must order the texts as they are written and count 1 Jan 1970 00:00:00 as zero.
TEST(EventTimeOrder, CountsTheStatedSecondsWithoutEverFailing) {
    using Tessel::RSS::EventTime;
    using Tessel::UI::EventTimeOrder;
    struct Case {
        const char *a, *b;
        int order;  // the sign of a - b
    };
    const Case cases[] = {
        {"15 Dec 2026 10:30 GMT", "15 Dec 2026 10:30:00 GMT", 0},   // missing seconds are 00
        {"15 Dec 2026 10:30 GMT", "15 Dec 2026 10:30:01 GMT", -1},
        {"31 Feb 2026 09:00 GMT", "3 Mar 2026 09:00 GMT", 0},       // days run on into March
        {"29 Feb 2028 00:00 GMT", "1 Mar 2028 00:00 GMT", -1},      // a leap day exists
        {"15 Dec 2026 10:30 +0900", "15 Dec 2026 10:30 GMT", 0},    // the zone is not used
        {"31 Dec 2026 23:59:59 GMT", "1 Jan 2027 00:00:00 GMT", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        const std::int64_t a = EventTimeOrder(EventTime(c.a)), b = EventTimeOrder(EventTime(c.b));
        // Turns the comparison into -1, 0 or 1, the form of the table's order column.
        EXPECT_EQ((a > b) - (a < b), c.order);
    }
    EXPECT_EQ(EventTimeOrder(EventTime("1 Jan 1970 00:00:00 GMT")), 0);
}

// The selected entry is removed on another thread; the selection moves to the remaining entry, and
// the fields and rows follow it, with the user field falling back to the account alice.
TEST_F(ViewerTest, RemovingTheSelectedEntryMovesTheSelectionAndTheFieldsFollow) {
    const ID first = Add({std::u16string(u"First"), u"host-a"});
    const ID second = Add({std::u16string(u"Second"), u"host-b", boost::none, u"bob"});
    const ID event = Log(first, Fields("Tue, 15 Dec 2026 10:00:00 GMT"));
    Log(second, Fields("Tue, 15 Dec 2026 11:00:00 GMT"));
    Open();
    SelectEntry(second);
    ASSERT_EQ(Field(EventLogDlg::kMachine), QStringLiteral("Second"));
    FromThread([&] {
        EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(second);
        transaction.Commit();
    });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return SelectedEntry() == std::optional<ID>(first); }));
    EXPECT_EQ(Field(EventLogDlg::kMachine), QStringLiteral("First"));
    EXPECT_EQ(Field(EventLogDlg::kUser), QStringLiteral("alice"));
    EXPECT_EQ(Rows(), std::vector<ID>{event});
}

// The last argument of the opener is the address: host and account from the entry, with no port
// because the entry uses 80.
TEST_F(ViewerTest, LoginOpensTheMachinesPageForTheUser) {
    Add({boost::none, u"127.0.0.1", boost::none, u"alice"});
    Open();
    std::vector<std::vector<std::string>> opened;
    Tessel::System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) {
        opened.push_back(arguments);
        return true;
    });
    QTest::mouseClick(Button(EventLogDlg::kLogin), Qt::LeftButton);
    Tessel::System::SetOpener({});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].back(), "http://127.0.0.1/pcapp/tessel?KVD=3&UN=alice");
}

// A second ShowEventLogDlg raises the same top-level window; Close destroys it and clears the
// singleton, and a later Open builds a new, empty viewer, since the entry has no events.
TEST_F(ViewerTest, OpeningTwiceRaisesTheSameWindowAndCloseDestroysIt) {
    Add({});
    EventLogDlg* first = Open();
    Tessel::UI::ShowEventLogDlg();
    EXPECT_EQ(Tessel::UI::SingletonWnd<EventLogDlg>::Instance(), first);
    EXPECT_EQ(first->parentWidget(), nullptr) << "a top-level window of its own";
    QTest::mouseClick(Button(EventLogDlg::kClose), Qt::LeftButton);
    uitestkit::Pump(50ms);
    ASSERT_TRUE(viewer_.isNull()) << "destroyed, not hidden";
    EXPECT_EQ(Tessel::UI::SingletonWnd<EventLogDlg>::Instance(), nullptr);
    EventLogDlg* second = Open();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Rows().size(), 0u);
}

// Without the icons, building the event list throws SystemError, and so does showing the viewer;
// no singleton and no window of the viewer's template remain, and once the icons are back Open
// succeeds.
TEST_F(ViewerTest, MissingListIconsAreASystemErrorAndNoViewerOpens) {
    Add({});
    UnregisterIcons();
    EXPECT_THROW(Tessel::UI::EventListCtrl(), Tessel::SystemError);
    EXPECT_THROW(Tessel::UI::ShowEventLogDlg(), Tessel::SystemError);
    uitestkit::Pump(20ms);
    EXPECT_EQ(Tessel::UI::SingletonWnd<EventLogDlg>::Instance(), nullptr);
    EXPECT_EQ(uitestkit::FindWindow(EventLogDlg::kTemplate), nullptr);
    RegisterIcons();
    EXPECT_NE(Open(), nullptr);
}

// A screenshot for a person to look at: long and non-ASCII texts, a time without seconds, a second
// unmonitored entry and a selected middle row; only the row count is asserted.
TEST_F(ViewerTest, Picture) {
    const ID entry = Add({std::u16string(u"複合機 3F"), u"127.0.0.1", std::u16string(u"山田 太郎"), u"yamada"});
    Add({boost::none, u"printer-2.example.test", boost::none, u"guest", false});
    Log(entry, Fields("Tue, 15 Dec 2026 09:12:00 GMT", u"ファクス受信", u"受付からの FAX (3 ページ)"), true);
    Log(entry, Fields("Tue, 15 Dec 2026 10:30 GMT", u"スキャン", u"scan_0001.pdf"));
    Log(entry, Fields("Tue, 15 Dec 2026 11:45:30 GMT", u"Print job finished",
                      u"A long piece of related information that runs past the column's edge"));
    Open();
    SelectEntry(entry);
    SelectEvent(1);
    uitestkit::Shot(viewer_.data());
    EXPECT_EQ(Rows().size(), 3u);
}

fakemachine::MachineOptions Signalling() {
    // The fake machine signals when an item is added, so monitors fetch new events without waiting
    // for their interval.
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    return options;
}

// The viewer over the running engine: the refresh wakes one event monitor, and new events appear
// by themselves.
class LiveViewerTest : public uitestkit::Test {
protected:
    LiveViewerTest() {
        // One user for each of the two entries that the live tests seed on this machine.
        machine_->AddUser({"alice", "Alice Example", "alice-pw"});
        machine_->AddUser({"bob", "Bob Example", "bob-pw"});
    }

    ~LiveViewerTest() override {
        // The viewer goes first, and queued work runs, before the observer and the entry manager
        // are withdrawn and the engine closes.
        if (viewer_) delete viewer_.data();
        uitestkit::Pump(20ms);
        Tessel::UI::PublishEventSignalObserver(nullptr);
        Tessel::UI::PublishEntryManager(nullptr);
        if (fixture_.Running()) fixture_.Close();
    }

    // Entries saved before the start, monitored, fetching only when signalled after the first.
    std::vector<ID> Seed(const std::vector<std::pair<std::u16string, std::string>>& hostsAndUsers) {
        // Entries are written through the Serializer and saved before Start, so the engine finds
        // them already stored when it starts.
        Tessel::Serializer serializer;
        serializer.LoadWithRecovery();
        std::vector<ID> ids;
        {
            EntryManager::Transaction transaction(serializer.GetEntryManager());
            for (const auto& [host, user] : hostsAndUsers) {
                Config config = entrytest::ValidConfig();
                config.Interval = 3600000;
                const MFP mfp(boost::none, host, machine_->HttpPort(), boost::none, false);
                ids.push_back(transaction.Append(
                    EntryProperty(true, mfp, User(boost::none, Wide(user), Password(Wide(user + "-pw"))), config)));
            }
            transaction.Commit();
        }
        // Without the save the engine would start with no entries and fetch nothing.
        serializer.Save();
        return ids;
    }

    void Start() {
        fixture_.Start();
        // Published after the engine starts, so the viewer sees the engine's entry manager, and
        // its Refresh reaches the event monitors through the observer.
        Tessel::UI::PublishEntryManager(&fixture_.Entries());
        Tessel::UI::PublishEventSignalObserver(&fixture_.Engine().GetEventMonitorManager());
    }

    EventLogDlg* Open() {
        Tessel::UI::ShowEventLogDlg();
        viewer_ = Tessel::UI::SingletonWnd<EventLogDlg>::Instance();
        uitestkit::Pump(50ms);
        return viewer_.data();
    }

    void SelectEntry(ID id) {
        auto& list = viewer_->GetEntryList();
        const auto keys = list.GetKeys();
        const auto found = std::find(keys->begin(), keys->end(), id);
        ASSERT_NE(found, keys->end());
        list.selectionModel()->setCurrentIndex(list.model()->index(static_cast<int>(found - keys->begin()), 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::size_t Rows() const {
        const auto keys = viewer_->GetEventList().GetKeys();
        return keys ? keys->size() : 0;
    }

    enginefakes::EngineFixture fixture_;  // before the machine: it sets XDG_DATA_HOME
    std::unique_ptr<fakemachine::Machine> machine_ = std::make_unique<fakemachine::Machine>(Signalling());
    testkit::TempDir temp_;
    modeltest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", temp_.Path().string()};
    QPointer<EventLogDlg> viewer_;
};

// localhost and LOCALHOST reach the same machine, and each entry fetches once at start; Refresh on
// alice's entry causes a second FEED for alice only, and after kWindow bob still has one, so a
// monitor is woken only when its host text matches exactly.
TEST_F(LiveViewerTest, RefreshWakesOnlyTheMonitorWhoseHostTextIsIdentical) {
    // One machine under two host texts that differ in letter case only.
    const std::vector<ID> ids = Seed({{u"localhost", "alice"}, {u"LOCALHOST", "bob"}});
    Start();
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 1, "alice"));
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 1, "bob"));
    Open();
    SelectEntry(ids[0]);
    QTest::mouseClick(uitestkit::Find<QPushButton>(viewer_.data(), EventLogDlg::kRefresh), Qt::LeftButton);
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 2, "alice"));
    std::this_thread::sleep_for(kWindow);
    EXPECT_EQ(enginefakes::Count(*machine_, "FEED", "alice"), 2u);
    EXPECT_EQ(enginefakes::Count(*machine_, "FEED", "bob"), 1u) << "the other letter case stays asleep";
}

// Nothing is clicked: the machine's signal makes the monitor fetch, and the row appears through
// the viewer's live update; the new event is unread, which enables Mark-all.
TEST_F(LiveViewerTest, EventsThatArriveWhileItIsOpenAppearByThemselves) {
    Seed({{u"127.0.0.1", "alice"}});
    Start();
    ASSERT_TRUE(enginefakes::WaitCount(*machine_, "FEED", 1, "alice"));
    Open();
    ASSERT_TRUE(viewer_->GetEntryList().GetSelectedKey()) << "the only entry";
    EXPECT_EQ(Rows(), 0u);
    fakemachine::ItemSpec item;
    item.title = "Fax from the front desk";
    item.thumbnailLink = false;
    // The machine signals the receiver, and the monitor fetches: no click.
    machine_->AddItem("alice", item);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return Rows() == 1; }));
    const auto* model = viewer_->GetEventList().model();
    EXPECT_EQ(model->data(model->index(0, kInfo), Qt::DisplayRole).toString(), QStringLiteral("Fax from the front desk"));
    EXPECT_TRUE(uitestkit::Find<QPushButton>(viewer_.data(), EventLogDlg::kAllConfirm)->isEnabled());
}

}  // namespace
