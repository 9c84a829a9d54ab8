// Message boxes by string id, the guard of every handler, end codes and the event-log request.

#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "lrc_writer.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/EventLogRequest.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Message.h"
#include "Tessel/Utility/LoadString.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::chrono_literals;
using namespace Tessel::UI;
using uitestkit::RecordingMessageService;

// Every test reads back the boxes that the Message functions hand to boxes_, and window_ is the
// parent that those boxes are expected to record at the moment they are shown.
class Messages : public uitestkit::Test {
protected:
    // Undoes what single tests change: it releases any catalog a test loaded, so later tests read
    // the built-in strings again, and restores the title "Tessel2", which the caption checks
    // expect.
    void TearDown() override {
        Tessel::CLrcReader().Release();
        SetApplicationTitle(QStringLiteral("Tessel2"));
    }

    RecordingMessageService boxes_;
    QWidget window_;
};

// One row of the table: the function that shows the box, the string id its text must come from,
// and the icon it must carry.
struct Box {
    const char* name;
    std::function<void(QWidget*)> show;
    std::uint32_t id;
    MessageIcon icon;
};

// Order matters: the loop clears the service before each row, so after it only the last row's box,
// AuthenticateFailed, is left for the CR LF check below.
const Box kBoxes[] = {
    {"InitializeFailed", Message::InitializeFailed, 175, MessageIcon::Warning},
    {"CommunicationError", Message::CommunicationError, 180, MessageIcon::Warning},
    {"InaccessibleData", Message::InaccessibleData, 178, MessageIcon::Warning},
    {"SaveFailed", Message::SaveFailed, 177, MessageIcon::Warning},
    {"LoadSettingsFailed", Message::LoadSettingsFailed, 113, MessageIcon::Warning},
    {"SaveSettingsFailed", Message::SaveSettingsFailed, 116, MessageIcon::Warning},
    {"NoUsers", Message::NoUsers, 161, MessageIcon::Information},
    {"NoDeleteAuthority", Message::NoDeleteAuthority, 214, MessageIcon::Warning},
    {"AuthenticateFailed", Message::AuthenticateFailed, 216, MessageIcon::Warning},
};

TEST_F(Messages, EachBoxShowsItsStringWithItsIcon) {
    for (const Box& box : kBoxes) {
        boxes_.Clear();
        box.show(&window_);
        ASSERT_EQ(boxes_.Boxes().size(), 1u) << box.name;
        const auto& shown = boxes_.Boxes().front();
        // The text is compared with LoadStringFromApp for the row's id rather than a fixed string,
        // so the check follows whatever table is loaded.
        EXPECT_EQ(shown.text.toStdU16String(), Tessel::LoadStringFromApp(box.id)) << box.name;
        EXPECT_EQ(shown.icon, box.icon) << box.name;
        EXPECT_EQ(shown.buttons, MessageButtons::Ok) << box.name;
        EXPECT_EQ(shown.caption, "Tessel2") << box.name;
        EXPECT_EQ(shown.parentAtShow, &window_) << box.name;
    }
    // The last one: the service gets the table's CR LF as it is.
    EXPECT_TRUE(boxes_.Boxes().front().text.startsWith(QString::fromUtf8("認証に失敗しました。\r\nユーザー名")));
}

// The catalog holds only id 180, so CommunicationError takes its text from it, while SaveFailed
// (177), absent from the catalog, still gets the built-in Japanese text. A null parent must stay
// null at show time.
TEST_F(Messages, TheCatalogAndTheTitleReachTheBox) {
    testkit::TempDir folder;
    // The record's text size defaults to its UTF-16 text plus the 0 unit, which gives one
    // well-formed string section.
    testkit::WriteFile(folder / "t.lrc", lrctest::CatalogBytes(lrctest::StringCatalog({{.id = 180, .text = u"Communication error."}})));
    ASSERT_TRUE(Tessel::CLrcReader().Load(folder / "t.lrc"));
    SetApplicationTitle(QStringLiteral("Tessel2 test"));
    Message::CommunicationError(nullptr);
    Message::SaveFailed(nullptr);
    ASSERT_EQ(boxes_.Boxes().size(), 2u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "Communication error.");
    EXPECT_EQ(boxes_.Boxes()[0].caption, "Tessel2 test");
    EXPECT_EQ(boxes_.Boxes()[0].parentAtShow, nullptr);
    EXPECT_EQ(boxes_.Boxes()[1].text, QString::fromUtf8("保存に失敗しました。"));
}

// Answers are queued in order, and each Affirmation call takes the next: Yes gives true, No gives
// false, and None makes Affirmation throw std::bad_alloc. All three boxes are still recorded.
TEST_F(Messages, AffirmationAsksYesOrNo) {
    boxes_.Answer(MessageAnswer::Yes);
    boxes_.Answer(MessageAnswer::No);
    boxes_.Answer(MessageAnswer::None);
    EXPECT_TRUE(Message::Affirmation(&window_, 115));
    EXPECT_FALSE(Message::Affirmation(&window_, 115));
    EXPECT_THROW(Message::Affirmation(&window_, 115), std::bad_alloc) << "a box that could not be shown";
    ASSERT_EQ(boxes_.Boxes().size(), 3u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromUtf8("本当によろしいですか？"));
    EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Question);
    EXPECT_EQ(boxes_.Boxes()[0].buttons, MessageButtons::YesNo);
}

// The production service: a real QMessageBox, answered by a click from a timer.
TEST(MessageBoxService, IsWindowModalPlainTextAndAnswersTheClickedButton) {
    uitestkit::App();
    QWidget parent;
    parent.setObjectName("parent");
    parent.show();
    QString seenText;
    Qt::WindowModality seenModality = Qt::NonModal;
    Qt::TextFormat seenFormat = Qt::AutoText;
    // The single shot fires inside ShowMessage's modal loop. It finds the box only as a child of
    // parent, copies what the box shows, and clicks No so that ShowMessage returns. If no box is
    // found, it returns without clicking.
    QTimer::singleShot(50, [&] {
        auto* box = parent.findChild<QMessageBox*>();
        if (!box) return;
        seenText = box->text();
        seenModality = box->windowModality();
        seenFormat = box->textFormat();
        uitestkit::Shot(box);
        box->button(QMessageBox::No)->click();
    });
    // The text carries both markup and CR LF, so one call checks the line-break conversion and the
    // plain-text format together.
    const MessageAnswer answer =
        ShowMessage(&parent, QStringLiteral("<b>one</b>\r\ntwo"), MessageIcon::Question, MessageButtons::YesNo);
    EXPECT_EQ(answer, MessageAnswer::No);
    EXPECT_EQ(seenText, "<b>one</b>\ntwo") << "CR LF is one line break; markup shows as written";
    EXPECT_EQ(seenModality, Qt::WindowModal);
    EXPECT_EQ(seenFormat, Qt::PlainText);
    // Once ShowMessage has returned, no QMessageBox child remains under parent.
    EXPECT_TRUE(parent.findChildren<QMessageBox*>().isEmpty()) << "the box is gone";
}

// Collects every report line through the sink. TearDown removes the sink before the base teardown,
// because the installed lambda captures this and must not outlive the fixture.
class Guarded : public Messages {
protected:
    void SetUp() override {
        Messages::SetUp();
        Tessel::SetReportSink([this](const std::string& line) { lines_.push_back(line); });
    }
    void TearDown() override {
        Tessel::SetReportSink({});
        Messages::TearDown();
    }
    std::vector<std::string> lines_;
};

// Guard runs inside a queued timer callback. The second single shot, queued after it on the same
// object, can only set later if the event loop keeps running after the guarded failure.
TEST_F(Guarded, AnUnexpectedFailureShowsTheGenericBoxAndTheLoopGoesOn) {
    bool later = false;
    QTimer::singleShot(0, &window_, [this] {
        Guard(&window_, [] { BOOST_THROW_EXCEPTION(Tessel::MonitoredEntry::InvalidEntry()); });
    });
    QTimer::singleShot(0, &window_, [&later] { later = true; });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return later; }));
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, "An unsupported operation was attempted.");
    EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Critical);
    EXPECT_EQ(boxes_.Boxes()[0].caption, "Tessel2");
    EXPECT_EQ(boxes_.Boxes()[0].parentAtShow, &window_);
    ASSERT_EQ(lines_.size(), 1u);
    // The single report line must name the thrown exception's type.
    EXPECT_NE(lines_[0].find("Tessel::MonitoredEntry::InvalidEntry"), std::string::npos) << lines_[0];

    // Guard returns false whenever the function threw, even a value that is not a std::exception,
    // and true when it returned normally.
    EXPECT_FALSE(Guard(nullptr, [] { throw 42; })) << "not even a std::exception escapes";
    EXPECT_TRUE(Guard(nullptr, [] {}));
}

// The handler catches its own HTTP error, so Guard sees no failure: only the handler's box appears
// and nothing is reported.
TEST_F(Guarded, AHandledFailureShowsOnlyItsOwnMessage) {
    Guard(&window_, [this] {
        try {
            BOOST_THROW_EXCEPTION(Tessel::HTTP::OpenFailure());
        } catch (const Tessel::HTTP::Error&) {
            Message::CommunicationError(&window_);
        }
    });
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, QString::fromUtf8("通信エラーが発生しました。"));
    EXPECT_TRUE(lines_.empty());
}

// The handler deletes its parent window before throwing, and the generic box that follows must
// then be shown with a null parent.
TEST_F(Guarded, AHandlerThatDeletesItsWindowBeforeFailingShowsAParentlessBox) {
    auto* doomed = new QWidget;
    Guard(doomed, [doomed] {
        delete doomed;
        throw std::runtime_error("after the window went");
    });
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].parentAtShow, nullptr);
}

// Counts each OnCancel call and then passes it on to Dialog, so the test can tell which end paths
// go through OnCancel.
class Probe : public Dialog {
public:
    // The id given to Dialog becomes the object name, "999", which the loop checks.
    Probe() : Dialog(999) {}
    int cancels = 0;

protected:
    void OnCancel() override {
        ++cancels;
        Dialog::OnCancel();
    }
};

TEST(EndCodes, OkIsOneAndEveryCancelPathIsTwo) {
    uitestkit::App();
    struct Case {
        const char* name;
        std::function<void(Probe&)> end;
        int code;
        int cancels;
    };
    // accept gives IDOK without OnCancel. Esc, the close box and reject each pass through OnCancel
    // once and give IDCANCEL. done(Rejected) gives IDCANCEL without calling OnCancel.
    const Case cases[] = {
        {"accept", [](Probe& d) { d.accept(); }, IDOK, 0},
        {"Esc", [](Probe& d) { QTest::keyClick(&d, Qt::Key_Escape); }, IDCANCEL, 1},
        {"close box", [](Probe& d) { d.close(); }, IDCANCEL, 1},
        {"reject", [](Probe& d) { d.reject(); }, IDCANCEL, 1},
        {"done(Rejected)", [](Probe& d) { d.done(QDialog::Rejected); }, IDCANCEL, 0},
    };
    for (const Case& c : cases) {
        Probe dialog;
        EXPECT_EQ(dialog.objectName(), "999");
        // finished must fire exactly once per end path, and its first argument is the end code.
        QSignalSpy finished(&dialog, &QDialog::finished);
        dialog.show();
        c.end(dialog);
        ASSERT_EQ(finished.count(), 1) << c.name;
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.code) << c.name;
        EXPECT_EQ(dialog.cancels, c.cancels) << c.name;
        EXPECT_FALSE(dialog.isVisible()) << c.name;
    }
}

TEST(EventLogRequest, RunsTheRegisteredHandlerOnTheGuiThread) {
    uitestkit::App();
    PostShowEventLogDlg();  // nobody registered: nothing happens
    uitestkit::Pump(50ms);

    int calls = 0;
    bool onGuiThread = false;
    // The handler records whether it runs on the application object's thread.
    SetShowEventLogDlgHandler([&] {
        ++calls;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    // The post comes from another thread that is joined before the check, so a zero count shows
    // the handler waits for the GUI event loop and is not run by the post.
    std::thread([] { PostShowEventLogDlg(); }).join();
    EXPECT_EQ(calls, 0) << "queued, not called at once";
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return calls == 1; }));
    EXPECT_TRUE(onGuiThread);

    // The post is queued, and the handler is cleared before any pumping, so when the queued call
    // runs it finds no handler and calls stays 1.
    PostShowEventLogDlg();
    SetShowEventLogDlgHandler({});
    uitestkit::Pump(50ms);
    EXPECT_EQ(calls, 1) << "unregistered before the queued call ran";
}

}  // namespace
