// The event dialog against the loopback fake machine: layouts, texts, the unread count, the
// thumbnail and its size rule, the detail lines, print, delete, login and every way to close it.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "Tessel/Exceptions.h"
#include "Tessel/System/System.h"
#include "Tessel/UI/EventLogRequest.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/Utility/StretchBitmap.h"
#include "event_dlg_test_support.h"

namespace {

using namespace eventdlgtest;
using Tessel::UI::IDCANCEL;
using Tessel::UI::IDOK;
using Tessel::UI::MessageAnswer;
using Tessel::UI::MessageIcon;

// Loads a resource text by its ID and turns the UTF-16 string into a QString, so it compares
// directly with widget texts and titles.
QString Text(std::uint32_t id) {
    return QString::fromStdU16String(Tessel::UI::LoadText(id));
}

// Renders the icon at the size asked for and compares it as a QImage, so the check is on pixel
// content. Callers pass the shown pixmap's size so both sides are drawn at the same size.
QImage IconImage(int id, QSize size) {
    return Tessel::UI::LoadIcon(id).pixmap(size).toImage();
}

// Tests use the Fixture's loopback machine (machine_), its entry store (entries_, entry_) and its
// Open, OpenLogged and Requests helpers.
class EventDialog : public Fixture {};

// The size rule keeps the aspect ratio, never enlarges and truncates. For 600x200 in 300x250 the
// factors are 0.5 and 1.25, so 0.5 wins and the result is 300x100. For 200x600 the factor is
// 250/600, giving 83.3, which becomes 83. For 1000x333 in 270x150 the factor 0.27 gives 89.91,
// which becomes 89. A side that would fall below 1 is held at 1.
TEST(StretchBitmap, TheSizeRule) {
    struct Case {
        const char* name;
        QSize source, bounds, expected;
    };
    const Case cases[] = {
        {"wider than the frame", {600, 200}, {300, 250}, {300, 100}},
        {"higher than the frame", {200, 600}, {300, 250}, {83, 250}},
        {"smaller: never enlarged", {100, 50}, {300, 250}, {100, 50}},
        {"exactly the frame", {300, 250}, {300, 250}, {300, 250}},
        {"a thin line keeps a side of 1", {3000, 1}, {300, 250}, {300, 1}},
        {"a thin column keeps a side of 1", {1, 3000}, {300, 250}, {1, 250}},
        {"both limits alike", {600, 500}, {300, 250}, {300, 250}},
        {"the limiting side lands on the bound", {1000, 333}, {270, 150}, {270, 89}},
    };
    for (const Case& c : cases) {
        // The pure size calculation is checked first, so a mismatch can be told apart from a fault
        // in the stretching itself.
        EXPECT_EQ(Tessel::FittedSize(c.source, c.bounds), c.expected) << c.name;
        // A filled image of the source size is stretched into a rectangle placed at (5, 7). The
        // result must have the same fitted size, so the rectangle's position has no effect, only
        // its size.
        QImage source(c.source, QImage::Format_RGB32);
        source.fill(Qt::red);
        EXPECT_EQ(Tessel::BitmapStretcher()(QRect(QPoint(5, 7), c.bounds), source).size(), c.expected) << c.name;
    }
    // A null QImage has no size to report, so GetSize throws SystemError rather than returning
    // 0x0.
    EXPECT_THROW(Tessel::GetSize(QImage()), Tessel::SystemError);
}

// Three documents pick the three layouts. One has a thumbnail, one has type and view "1" with
// detail text but no document, and one has neither.
TEST_F(EventDialog, TheThreeLayouts) {
    struct Case {
        const char* name;
        std::vector<int> visible, hidden, enabled, disabled;
    };
    const std::vector<int> actions = {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave,
                                      EventDlg::kDelete, EventDlg::kMarkRead};
    EventFields detail;
    detail.type = "1";
    detail.view = "1";
    detail.details = std::u16string(u"Pages: 3\nFrom: 0312345678\nResolution: fine\n");
    detail.document = boost::none;
    detail.info = u"details";
    EventFields plain;
    plain.document = boost::none;
    plain.info = u"plain";

    // All three dialogs stay open together, so their heights and widths can be compared later in
    // the test.
    EventDlg* thumbnail = Open(Document());
    EventDlg* detailed = Open(detail);
    EventDlg* bare = Open(plain);
    // Hidden controls are still checked for being enabled. In the thumbnail layout the hidden
    // detail list is disabled, while in the detail layout the hidden action buttons are disabled
    // and the list is enabled.
    const Case cases[] = {
        {"thumbnail",
         {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave, EventDlg::kDelete, EventDlg::kMarkRead,
          EventDlg::kPicture},
         {EventDlg::kDetailList, EventDlg::kDetailSection, EventDlg::kDetailGroup, EventDlg::kThumbnailFrame},
         actions,
         {EventDlg::kDetailList}},
        {"detail",
         {EventDlg::kDetailGroup, EventDlg::kDetailList},
         {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave, EventDlg::kDelete, EventDlg::kMarkRead,
          EventDlg::kDetailSection, EventDlg::kThumbnailFrame, EventDlg::kPicture},
         {EventDlg::kDetailList},
         actions},
        {"plain",
         {},
         {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave, EventDlg::kDelete, EventDlg::kMarkRead,
          EventDlg::kDetailList, EventDlg::kDetailSection, EventDlg::kDetailGroup, EventDlg::kThumbnailFrame,
          EventDlg::kPicture},
         {},
         {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave, EventDlg::kDelete, EventDlg::kMarkRead,
          EventDlg::kDetailList}},
    };
    // The order matches cases[], so index i pairs each dialog with its expectations.
    EventDlg* dialogs[] = {thumbnail, detailed, bare};
    for (int i = 0; i < 3; ++i) {
        // Labels every failure in this loop with the layout's name.
        SCOPED_TRACE(cases[i].name);
        const EventDlg* dialog = dialogs[i];
        for (int id : cases[i].visible)
            EXPECT_TRUE(Control(dialog, id)->isVisible()) << id;
        for (int id : cases[i].hidden)
            EXPECT_FALSE(Control(dialog, id)->isVisible()) << id;
        for (int id : cases[i].enabled)
            EXPECT_TRUE(Control(dialog, id)->isEnabled()) << id;
        for (int id : cases[i].disabled)
            EXPECT_FALSE(Control(dialog, id)->isEnabled()) << id;
        // Every layout has these.
        for (int id : {EventDlg::kClose, EventDlg::kLogin, EventDlg::kEventLogViewer, EventDlg::kMachine,
                       EventDlg::kTime})
            EXPECT_TRUE(Control(dialog, id)->isVisible()) << id;
        // One picture per layout.
        auto* shown = const_cast<EventDlg*>(dialog);
        // The object name is changed only around the screenshot and then set back to "134", which
        // the last check of the test expects.
        shown->setObjectName(QStringLiteral("134-") + QString::fromLatin1(cases[i].name));
        uitestkit::Shot(shown);
        shown->setObjectName(QStringLiteral("134"));
    }
    // Document texts only with a thumbnail, the detail title only with details.
    EXPECT_EQ(Control<QPushButton>(thumbnail, EventDlg::kPreview)->text(), Text(166));
    EXPECT_EQ(Control<QPushButton>(thumbnail, EventDlg::kPrint)->text(), Text(167));
    EXPECT_EQ(Control<QPushButton>(thumbnail, EventDlg::kSave)->text(), Text(172));
    EXPECT_EQ(Control<QPushButton>(detailed, EventDlg::kPreview)->text(), QStringLiteral("Pre&view..."));
    // The group title comes from resource 1137 only in the detail layout. The thumbnail layout
    // keeps the built-in title "DetailList".
    EXPECT_EQ(Control<QGroupBox>(detailed, EventDlg::kDetailGroup)->title(), Text(1137));
    EXPECT_EQ(Control<QGroupBox>(thumbnail, EventDlg::kDetailGroup)->title(), QStringLiteral("DetailList"));
    // A removed band leaves no gap: the plain dialog is the shortest, Close moves up with it.
    EXPECT_LT(bare->height(), detailed->height());
    EXPECT_LT(detailed->height(), thumbnail->height());
    EXPECT_EQ(bare->width(), thumbnail->width());
    for (EventDlg* dialog : dialogs) {
        const QWidget* close = Control(dialog, EventDlg::kClose);
        // Close's bottom edge is mapped into dialog coordinates and must lie above the dialog's
        // bottom edge.
        EXPECT_LT(close->mapTo(dialog, QPoint(0, close->height())).y(), dialog->height()) << "Close stays inside";
    }
    EXPECT_EQ(thumbnail->windowTitle(), Text(117));
    EXPECT_EQ(thumbnail->objectName(), QStringLiteral("134"));
}

// The category and info carry markup. They must appear literally, and the category label must be
// in plain-text format so the markup is not rendered.
TEST_F(EventDialog, HeaderValuesAndTheirFallbacks) {
    EventFields fields = Document();
    fields.category = u"<b>Fax</b> & <i>more</i>";
    fields.info = u"<a href='x'>link</a>";
    EventDlg* withSeconds = Open(fields);
    // No machine name is set on the entry yet, so the machine label shows the host address.
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kMachine)->text(), QStringLiteral("127.0.0.1"))
        << "no name: the host";
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kUser)->text(), QStringLiteral("Alice Example"));
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kCategory)->text(),
              QStringLiteral("<b>Fax</b> & <i>more</i>"));
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kCategory)->textFormat(), Qt::PlainText);
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kInfo)->text(), QStringLiteral("<a href='x'>link</a>"));
    // With seconds in the event time, the label reads yyyy/MM/dd HH:mm:ss. The second dialog below
    // shows that a time without seconds drops the seconds field.
    EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kTime)->text(), QStringLiteral("2026/12/15 10:00:00"));
    // Assumes the five caption labels have consecutive IDs starting at kMachineLabel, matching
    // texts 121 to 125 in that order.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Control<QLabel>(withSeconds, EventDlg::kMachineLabel + i)->text(),
                  Text(121 + static_cast<std::uint32_t>(i)));

    // A named machine, a user without a display name, a time without seconds.
    ASSERT_TRUE(Tessel::MonitoredEntry::ChangeEntryProperty(
        entries_, entry_, [this](Tessel::MonitoredEntry::EntryProperty& property) {
            // A named machine replaces the host fallback. The user is given no display name
            // (boost::none), so the user label falls back to the ID "alice".
            property.SetMFP(Mfp(std::u16string(u"Office MFP")));
            property.SetUser(Tessel::MonitoredEntry::User(boost::none, u"alice", Password(u"secret")));
        }));
    EventFields later = Document();
    later.time = "Wed, 6 Jan 2027 08:05 GMT";
    EventDlg* withoutSeconds = Open(later);
    EXPECT_EQ(Control<QLabel>(withoutSeconds, EventDlg::kMachine)->text(), QStringLiteral("Office MFP"));
    EXPECT_EQ(Control<QLabel>(withoutSeconds, EventDlg::kUser)->text(), QStringLiteral("alice"))
        << "no display name: the ID";
    EXPECT_EQ(Control<QLabel>(withoutSeconds, EventDlg::kTime)->text(), QStringLiteral("2027/01/06 08:05"));
}

// With one more event logged before Open, the unread count reads "2" in bold and the unread icon
// is resource 208.
TEST_F(EventDialog, TheUnreadCountAndTheEntrysSettings) {
    LogEvent(entries_, entry_, Property(Document()));
    EventDlg* unread = Open(Document());
    auto* count = Control<QLabel>(unread, EventDlg::kCount);
    EXPECT_EQ(count->text(), QStringLiteral("2") + Text(211));
    EXPECT_TRUE(count->font().bold());
    auto* icon = Control<QLabel>(unread, EventDlg::kUnreadIcon);
    EXPECT_EQ(icon->pixmap().toImage(), IconImage(208, icon->pixmap().size()));
    EXPECT_TRUE(Control(unread, EventDlg::kLogin)->isVisible());
    EXPECT_FALSE(Control<QCheckBox>(unread, EventDlg::kMarkRead)->isChecked());

    // Everything read, monitoring off, documents marked read on fetch.
    const EventProperty property = Property(Document());
    // Every logged event is then marked read, monitoring is switched off and EventRead is set.
    // Each of these changes one thing the next dialog shows.
    const ID read = LogEvent(entries_, entry_, property, true);
    ASSERT_TRUE(
        Tessel::MonitoredEntry::ChangeEntry(entries_, entry_, [](Tessel::MonitoredEntry::Entry& entry) {
            auto log = entry.GetEventLog();
            // The loop walks a copied vector because SetEvent changes the log while the loop runs.
            for (const auto& event : std::vector<Tessel::MonitoredEntry::Event>(log->GetEventList())) {
                auto copy = event;
                copy.SetRead(true);
                log->SetEvent(copy);
            }
            // The changed log and settings are written back to the entry. Edits on the copies
            // alone would not reach the entry.
            entry.SetEventLog(log);
            auto settings = entry.GetProperty();
            settings.SetMonitoring(false);
            auto config = settings.GetConfig();
            config.EventRead = true;
            settings.SetConfig(config);
            entry.SetProperty(settings);
        }));
    // Opens the dialog for the already logged event instead of logging a new one, so the count
    // stays at 0.
    EventDlg* none = OpenLogged(property, read);
    EXPECT_EQ(Control<QLabel>(none, EventDlg::kCount)->text(), QStringLiteral("0") + Text(211));
    EXPECT_FALSE(Control<QLabel>(none, EventDlg::kCount)->font().bold());
    // Uses the first dialog's icon size, so both icons are compared at one size.
    EXPECT_EQ(Control<QLabel>(none, EventDlg::kUnreadIcon)->pixmap().toImage(),
              IconImage(209, icon->pixmap().size()));
    EXPECT_FALSE(Control(none, EventDlg::kLogin)->isVisible()) << "monitoring off: no Login";
    // The box starts checked because the entry's EventRead setting is on.
    EXPECT_TRUE(Control<QCheckBox>(none, EventDlg::kMarkRead)->isChecked());

    // The entry gone: a count of 0, the pop-up's safe settings.
    {
        // The removal is committed inside its own scope, so the transaction has ended before the
        // next dialog reads the store.
        Tessel::MonitoredEntry::EntryManager::Transaction transaction(entries_);
        entries_.GetEntryDB().Remove(entry_);
        transaction.Commit();
    }
    // With no entry, the dialog still opens. The count falls back to 0 and the mark-read box is
    // unchecked.
    EventDlg* gone = OpenLogged(property, read);
    EXPECT_EQ(Control<QLabel>(gone, EventDlg::kCount)->text(), QStringLiteral("0") + Text(211));
    EXPECT_FALSE(Control<QCheckBox>(gone, EventDlg::kMarkRead)->isChecked());
}

// Only lines ended by a line feed are listed, up to the first empty line. They are sorted by
// UTF-16 code unit: "B" (0x42) comes before "a" (0x61), then "b" (0x62), then "é" (0xE9).
TEST_F(EventDialog, DetailLines) {
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<QString> lines;
    };
    std::u16string many;
    for (int i = 0; i < 1500; ++i)
        many += u"line\n";
    const Case cases[] = {
        {"an empty line ends the list", u"a\nb\n\nc\n", {"a", "b"}},
        {"text after the last line feed is not shown", u"x\ny", {"x"}},
        {"empty", u"", {}},
        {"a leading empty line", u"\na\n", {}},
        {"sorted by code unit", u"b\nB\na\n\u00e9\n", {"B", "a", "b", QString::fromUtf8("\xc3\xa9")}},
        {"a carriage return stays in its line", u"one\r\ntwo\r\n", {"one\r", "two\r"}},
        {"markup as written", u"<b>bold</b>\n", {"<b>bold</b>"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventFields fields;
        fields.type = "1";
        fields.view = "1";
        fields.details = c.text;
        fields.document = boost::none;
        // Each case gets its own info text: "details a", then "details b", and so on, as n counts
        // up.
        fields.info = u"details " + std::u16string(1, static_cast<char16_t>(u'a' + n++));
        EventDlg* dialog = Open(fields, false);
        auto* list = Control<QListWidget>(dialog, EventDlg::kDetailList);
        std::vector<QString> shown;
        for (int row = 0; row < list->count(); ++row)
            shown.push_back(list->item(row)->text());
        EXPECT_EQ(shown, c.lines);
    }
    EventFields fields;
    fields.type = "1";
    fields.view = "1";
    fields.details = many;
    fields.document = boost::none;
    // 1500 terminated lines are given, but the list holds 1000 items.
    EventDlg* capped = Open(fields, false);
    EXPECT_EQ(Control<QListWidget>(capped, EventDlg::kDetailList)->count(), 1000);
}

TEST_F(EventDialog, TheThumbnailIsScaledIntoItsFrameAndCentred) {
    EventDlg* dialog = Open(Document());
    auto* picture = Control<QLabel>(dialog, EventDlg::kPicture);
    const QWidget* frame = Control(dialog, EventDlg::kThumbnailFrame);
    ASSERT_FALSE(picture->pixmap().isNull());
    // The document's default thumbnail is 600x200. Being wider than it is high, it is limited by
    // width, so it fills the frame's width exactly.
    EXPECT_EQ(picture->pixmap().size(), Tessel::FittedSize({600, 200}, frame->size()));
    EXPECT_EQ(picture->pixmap().width(), frame->width()) << "the limiting side lands on the frame";
    // Centred vertically within one pixel, to allow for an odd leftover height when the centres
    // are rounded.
    EXPECT_LE(std::abs(picture->geometry().center().y() - frame->geometry().center().y()), 1);

    fakemachine::ItemSpec small;
    // A 40x30 picture fits inside the frame as it is, so it keeps its own size.
    small.thumbnailBytes = Jpeg(40, 30);
    EventDlg* kept = Open(Document(small));
    EXPECT_EQ(Control<QLabel>(kept, EventDlg::kPicture)->pixmap().size(), QSize(40, 30)) << "never enlarged";
}

TEST_F(EventDialog, AThumbnailThatCannotBeFetchedShowsTextAndDisablesTheActions) {
    // A 500 status on the thumbnail request makes the fetch fail.
    fakemachine::Script failure;
    failure.statusLine = "HTTP/1.0 500 Internal Server Error";
    machine_.SetScript("KVD=6", failure);
    EventDlg* dialog = Open(Document());
    auto* picture = Control<QLabel>(dialog, EventDlg::kPicture);
    // On a failed fetch the picture label shows text 215 instead of a pixmap, stays visible and
    // stays inside the frame.
    EXPECT_EQ(picture->text(), Text(215));
    EXPECT_TRUE(picture->pixmap().isNull());
    EXPECT_TRUE(picture->isVisible());
    EXPECT_TRUE(Control(dialog, EventDlg::kThumbnailFrame)->geometry().contains(picture->geometry()));
    // Every document action is disabled. Close, Login and the viewer button stay enabled.
    for (int id :
         {EventDlg::kPreview, EventDlg::kPrint, EventDlg::kSave, EventDlg::kDelete, EventDlg::kMarkRead})
        EXPECT_FALSE(Control(dialog, id)->isEnabled()) << id;
    for (int id : {EventDlg::kClose, EventDlg::kLogin, EventDlg::kEventLogViewer})
        EXPECT_TRUE(Control(dialog, id)->isEnabled()) << id;
    uitestkit::Shot(dialog);

    // Bytes that are no picture: no picture, and the dialog stays usable.
    fakemachine::ItemSpec garbage;
    // A successful fetch whose bytes cannot be decoded leaves the label empty, with no text and no
    // pixmap. Unlike a failed fetch, it keeps the actions enabled.
    garbage.thumbnailBytes = "not a picture at all";
    EventDlg* undecodable = Open(Document(garbage));
    EXPECT_TRUE(Control<QLabel>(undecodable, EventDlg::kPicture)->pixmap().isNull());
    EXPECT_TRUE(Control<QLabel>(undecodable, EventDlg::kPicture)->text().isEmpty());
    EXPECT_TRUE(Control(undecodable, EventDlg::kPrint)->isEnabled());
}

TEST_F(EventDialog, PrintFollowsTheCheckBox) {
    uitestkit::RecordingMessageService boxes;
    EventDlg* dialog = Open(Document());
    // A successful print shows an information box with text 217, parented to this dialog.
    QTest::mouseClick(Control(dialog, EventDlg::kPrint), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Text(217));
    EXPECT_EQ(boxes.Boxes()[0].icon, MessageIcon::Information);
    EXPECT_EQ(boxes.Boxes()[0].parentAtShow, dialog);

    // Toggling the box between two prints changes QRD from "0" to "1". The second print also sends
    // the user ID as UN.
    QTest::mouseClick(Control(dialog, EventDlg::kMarkRead), Qt::LeftButton);
    QTest::mouseClick(Control(dialog, EventDlg::kPrint), Qt::LeftButton);
    const auto prints = Requests("KVD=2");
    ASSERT_EQ(prints.size(), 2u);
    EXPECT_EQ(Param(prints[0], "QRD"), "0");
    EXPECT_EQ(Param(prints[1], "QRD"), "1");
    EXPECT_EQ(Param(prints[1], "UN"), "alice");
    EXPECT_EQ(machine_.Prints().size(), 2u);

    fakemachine::Script failure;
    failure.statusLine = "HTTP/1.0 500 Internal Server Error";
    // With print requests failing, the box shows text 178 and the dialog stays open.
    machine_.SetScript("KVD=2", failure);
    boxes.Clear();
    QTest::mouseClick(Control(dialog, EventDlg::kPrint), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Text(178));
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(EventDialog, TimersKeepFiringWhilePrintWaitsForTheMachine) {
    uitestkit::RecordingMessageService boxes;
    fakemachine::Script slow;
    // The machine answers the print request 2 seconds late, which gives the timer time to fire.
    slow.delay = 2s;
    machine_.SetScript("KVD=2", slow);
    EventDlg* dialog = Open(Document());
    // Ticks counted while the click's handler waits: a blocked event loop would deliver none.
    // (Counting only once the machine has the request proved too tight on a starved machine.)
    int ticks = 0;
    bool waiting = false;
    QTimer timer;
    // Ticks count only while waiting is true, that is, inside mouseClick, which returns only after
    // the click's handler has finished.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (waiting) ++ticks;
    });
    timer.start(20);
    waiting = true;
    QTest::mouseClick(Control(dialog, EventDlg::kPrint), Qt::LeftButton);
    waiting = false;
    // At 20 ms a tick, two ticks show that the event loop kept running during the 2 second wait.
    EXPECT_GE(ticks, 2);
    EXPECT_EQ(Requests("KVD=2").size(), 1u);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Text(217));
}

TEST_F(EventDialog, Delete) {
    uitestkit::RecordingMessageService boxes;
    EventDlg* dialog = Open(Document());
    QSignalSpy finished(dialog, &QDialog::finished);

    // Asked first; No sends nothing.
    boxes.Answer(MessageAnswer::No);
    QTest::mouseClick(Control(dialog, EventDlg::kDelete), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, Text(213));
    EXPECT_EQ(boxes.Boxes()[0].buttons, Tessel::UI::MessageButtons::YesNo);
    EXPECT_TRUE(Requests("KVD=5").empty());

    // The machine refuses: 214, and the dialog stays.
    machine_.AddUser({"alice", "Alice", "secret", false});
    boxes.Clear();
    QTest::mouseClick(Control(dialog, EventDlg::kDelete), Qt::LeftButton);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].text, Text(214));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(finished.count(), 0);

    // Success ends the dialog with IDOK; a delete sends no mark-read field.
    machine_.AddUser({"alice", "Alice", "secret", true});
    QTest::mouseClick(Control(dialog, EventDlg::kMarkRead), Qt::LeftButton);
    QTest::mouseClick(Control(dialog, EventDlg::kDelete), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), IDOK);
    const auto deletes = Requests("KVD=5");
    ASSERT_EQ(deletes.size(), 2u);
    EXPECT_EQ(Param(deletes[1], "QRD"), "(none)");
}

TEST_F(EventDialog, DeleteWithoutConfirmationActsAtOnce) {
    uitestkit::RecordingMessageService boxes;
    // With DeleteMsg off, no confirmation box appears. The click deletes and ends the dialog with
    // IDOK.
    ChangeConfig([](auto& config) { config.DeleteMsg = false; });
    EventDlg* dialog = Open(Document());
    QSignalSpy finished(dialog, &QDialog::finished);
    QTest::mouseClick(Control(dialog, EventDlg::kDelete), Qt::LeftButton);
    EXPECT_TRUE(boxes.Boxes().empty());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished[0][0].toInt(), IDOK);
}

TEST_F(EventDialog, EveryCloseButTheViewerButtonEndsWithIdOk) {
    struct Case {
        const char* name;
        std::function<void(EventDlg*)> close;
        int code;
    };
    // Counts how often the dialog asks for the event log viewer. The handler captures this local
    // by reference.
    int viewerRequests = 0;
    Tessel::UI::SetShowEventLogDlgHandler([&] { ++viewerRequests; });
    const Case cases[] = {
        {"Close",
         [](EventDlg* d) { QTest::mouseClick(uitestkit::Find(d, EventDlg::kClose), Qt::LeftButton); }, IDOK},
        {"Esc", [](EventDlg* d) { QTest::keyClick(d, Qt::Key_Escape); }, IDOK},
        {"close box", [](EventDlg* d) { d->close(); }, IDOK},
        {"viewer",
         [](EventDlg* d) {
             QTest::mouseClick(uitestkit::Find(d, EventDlg::kEventLogViewer), Qt::LeftButton);
         },
         IDCANCEL},
    };
    // Each way of closing gets a fresh dialog, emits finished exactly once with its code and
    // leaves the dialog hidden. Only the viewer button gives IDCANCEL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventDlg* dialog = Open(Document());
        QSignalSpy finished(dialog, &QDialog::finished);
        c.close(dialog);
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished[0][0].toInt(), c.code);
        EXPECT_FALSE(dialog->isVisible());
    }
    // The events loop is pumped until the viewer request arrives, so a request delivered after
    // finished is still counted.
    EXPECT_TRUE(uitestkit::PumpUntil([&] { return viewerRequests == 1; })) << "the viewer was asked for";
    // The handler is cleared because it refers to viewerRequests, a local that ends with this
    // test.
    Tessel::UI::SetShowEventLogDlgHandler({});
}

TEST_F(EventDialog, LoginOpensTheMachinesPageForTheUser) {
    std::vector<std::vector<std::string>> opened;
    // The opener records each argument list and reports success, so no real browser starts. It
    // captures opened by reference.
    Tessel::System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) {
        opened.push_back(arguments);
        return true;
    });
    EventDlg* dialog = Open(Document());
    QTest::mouseClick(Control(dialog, EventDlg::kLogin), Qt::LeftButton);
    // The opener is restored before the assertions, so a failing ASSERT cannot leave the recording
    // opener installed.
    Tessel::System::SetOpener({});
    ASSERT_EQ(opened.size(), 1u);
    // The last argument is the machine's page, reached at its HTTP port with KVD=3 and the user's
    // ID.
    EXPECT_EQ(opened[0].back(),
              "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/tessel?KVD=3&UN=alice");
}

TEST_F(EventDialog, TheViewersWayInShowsItWindowModalAndReturnsTheEndCode) {
    QDialog viewer;
    viewer.resize(400, 300);
    viewer.show();
    const EventFields fields = Document();
    const EventProperty property = Property(fields);
    const ID event = LogEvent(entries_, entry_, property);
    // The event being shown has a user "alice" with no display name.
    const Tessel::MachineEvent::Event shown(Mfp(), Tessel::MonitoredEntry::User(boost::none, u"alice", Password(u"secret")),
                                            property);
    bool checked = false;
    QTimer poll;
    // ShowModal blocks until the dialog ends, so this timer is what acts on the dialog. Once the
    // dialog is a visible child of the viewer, the timer stops itself, records the modality and
    // whether the thumbnail loaded, then clicks the viewer button.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = viewer.findChild<EventDlg*>();
        if (!dialog || !dialog->isVisible()) return;
        poll.stop();
        checked = dialog->windowModality() == Qt::WindowModal &&
                  !uitestkit::Find<QLabel>(dialog, EventDlg::kPicture)->pixmap().isNull();
        QTest::mouseClick(uitestkit::Find(dialog, EventDlg::kEventLogViewer), Qt::LeftButton);
    });
    poll.start(10);
    // The viewer button ends the dialog with IDCANCEL, and ShowModal returns that end code.
    EXPECT_EQ(EventDlg::ShowModal(&viewer, entries_, entry_, event, shown), IDCANCEL);
    EXPECT_TRUE(checked) << "window-modal over the viewer, its thumbnail fetched";
    // After ShowModal returns, no EventDlg child remains under the viewer.
    EXPECT_EQ(viewer.findChild<EventDlg*>(), nullptr) << "gone with its end";
}

}  // namespace
