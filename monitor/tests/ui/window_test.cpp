// The window utilities, one window per kind, and the About box.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "lrc_writer.h"
#include "Tessel/Exceptions.h"
#include "Tessel/UI/AboutDlg.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/FileInfo.h"
#include "Tessel/Utility/LoadString.h"
#include "testkit/testkit.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace Tessel;
using namespace Tessel::UI;

// WorkAreaCornerPosition puts the frame's bottom-right corner on the work area's bottom-right
// corner, whatever the frame's own position. In the second case the area ends at 100 + 800 = 900
// and 50 + 600 = 650, so the 200 by 100 frame goes to (700, 550).
TEST(Placement, TheCornerOfTheWorkArea) {
    struct Case {
        QRect frame, workArea;
        QPoint expected;
    };
    // In the third case 0 - 201 = -201 and 1024 - 99 = 925. The fourth case shows that a frame
    // bigger than the area is not clamped: it goes to 1024 - 1300 = -276 and 768 - 900 = -132.
    const Case cases[] = {
        {{0, 0, 200, 100}, {0, 0, 1024, 768}, {824, 668}},
        {{500, 500, 200, 100}, {100, 50, 800, 600}, {700, 550}},   // offset work area (a taskbar at the top left)
        {{0, 0, 201, 99}, {-1280, 0, 1280, 1024}, {-201, 925}},    // a screen left of the primary one
        {{0, 0, 1300, 900}, {0, 0, 1024, 768}, {-276, -132}},      // larger than the work area
    };
    for (const Case& c : cases) EXPECT_EQ(WorkAreaCornerPosition(c.frame, c.workArea), c.expected) << c.expected.x();
}

// CenteredRect keeps the window's size and shifts it by the difference of the two centres. Each
// centre is (left + left + width) / 2 in integers, so in the first case (100 + 120) / 2 - (0 + 10)
// / 2 = 105.
TEST(Placement, CentringUsesIntegerHalvesOfTheSummedEdges) {
    struct Case {
        QRect window, reference, expected;
    };
    // In the third case the shift is added to the window's own position: x = 3 + 0 - 7 = -4 and y
    // = 7 + 0 - 8 = -1.
    const Case cases[] = {
        {{0, 0, 10, 10}, {100, 100, 20, 20}, {105, 105, 10, 10}},
        {{0, 0, 5, 5}, {10, 10, 4, 4}, {10, 10, 5, 5}},        // odd sums: (10+14)/2 - (0+5)/2 = 10
        {{3, 7, 9, 3}, {0, 0, 1, 1}, {-4, -1, 9, 3}},          // (0+1)/2 = 0, (3+12)/2 = 7, (7+10)/2 = 8
        {{0, 0, 4, 4}, {-11, -11, 4, 4}, {-11, -11, 4, 4}},    // negative edges round toward zero
    };
    for (const Case& c : cases) EXPECT_EQ(CenteredRect(c.window, c.reference), c.expected) << c.expected.x();
}

// The corner is checked against the primary screen's available geometry, so the test assumes the
// window opens on that screen.
TEST(Placement, RealWindowsLandWhereTheArithmeticSays) {
    uitestkit::App();
    QDialog window;
    window.setFixedSize(300, 120);
    MoveToWorkAreaCorner(&window);
    window.show();
    // The frame geometry, decorations included, is compared only after the window is visible.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return window.isVisible(); }));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(window.frameGeometry().bottomRight(), area.bottomRight());

    // A child centred on a control of the same dialog, left to right and right to left.
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // The expected rectangle is the same in both layout directions, so CenterWindowOn does not
        // mirror the child's position in a right-to-left dialog.
        QDialog parent;
        parent.setLayoutDirection(direction);
        parent.resize(400, 300);
        auto* reference = new QLabel(&parent);
        reference->setGeometry(50, 60, 101, 41);
        auto* child = new QLabel(&parent);
        child->setGeometry(0, 0, 30, 10);
        parent.show();
        CenterWindowOn(child, reference, &parent);
        // Centred on screen: the reference's centre is (100, 80) in the dialog, the child's (15, 5).
        EXPECT_EQ(child->geometry(), QRect(85, 75, 30, 10)) << direction;
    }
}

// Each display name uses the entry's own name when it is set. Otherwise it falls back to the host
// for an MFP and to the account for a User, and GetUserDisplayName falls back from the name to the
// login.
TEST(DisplayNames, FallBackToHostAccountAndUserName) {
    using MonitoredEntry::MFP;
    using MonitoredEntry::User;
    EXPECT_EQ(GetDisplayName(MFP(u"Lobby"s, u"10.0.0.5", 80, boost::none, false)), u"Lobby");
    EXPECT_EQ(GetDisplayName(MFP(boost::none, u"10.0.0.5", 80, boost::none, false)), u"10.0.0.5");
    EXPECT_EQ(GetDisplayName(User(u"Yoko"s, u"yoko", MonitoredEntry::Password())), u"Yoko");
    EXPECT_EQ(GetDisplayName(User(boost::none, u"yoko", MonitoredEntry::Password())), u"yoko");
    EXPECT_EQ(GetUserDisplayName(OB::User{1, "Aiko", "aiko"}), "Aiko");
    // An empty name counts as missing here, as boost::none does for the monitored entries.
    EXPECT_EQ(GetUserDisplayName(OB::User{2, "", "kenji"}), "kenji");
}

// Month, day and each time field are zero-padded to two digits, and seconds appear only when the
// source has them. The shown clock time is the one written in the stamp, whatever its zone (+0900,
// GMT, Z or -0500).
TEST(EventTimes, PaddedExceptTheYear) {
    struct Case {
        const char* rfc822;
        std::u16string shown;
    };
    const Case cases[] = {
        {"Mon, 05 Jan 2009 08:04:03 +0900", u"2009/01/05 08:04:03"},
        {"5 Jan 2009 08:04 GMT", u"2009/01/05 08:04"},
        {"31 Dec 1999 23:59:59 Z", u"1999/12/31 23:59:59"},
        {"1 Feb 2010 00:00 -0500", u"2010/02/01 00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatEventTime(RSS::EventTime(c.rfc822)), c.shown) << c.rfc822;
}

// GetDlgItem finds a control by the number in its object name and searches nested children too. A
// control of the wrong type, such as a QLabel asked for as a QPushButton, throws the same
// SystemError as a missing one.
TEST(Controls, FoundByIdOrSystemError1421) {
    uitestkit::App();
    QDialog dialog;
    auto* label = new QLabel(&dialog);
    label->setObjectName("1086");
    auto* group = new QGroupBox(&dialog);
    group->setObjectName("1081");
    auto* button = new QPushButton(group);
    button->setObjectName("1");

    EXPECT_EQ(GetDlgItem<QLabel>(&dialog, 1086), label);
    EXPECT_EQ(GetDlgItem<QPushButton>(&dialog, 1), button) << "nested controls too";
    // The unary plus turns each captureless lambda into a plain function pointer, so both can
    // share one initializer list.
    for (auto lookup : {+[](QDialog& d) { GetDlgItem<QLabel>(&d, 4242); },
                        +[](QDialog& d) { GetDlgItem<QPushButton>(&d, 1086); }}) {
        try {
            lookup(dialog);
            ADD_FAILURE() << "no exception";
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code().value(), 1421);
        }
    }

    // SetItemText loads the string of the given id and writes it to the control's own text field:
    // the label's text, the button's text and the group box's title.
    SetItemText(&dialog, 1086, 121);
    EXPECT_EQ(label->text(), QString::fromUtf8("機器名称"));
    // Plain text format keeps the loaded string from being read as rich text.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    SetItemText(&dialog, 1, 192);
    EXPECT_EQ(button->text(), QString::fromUtf8("閉じる(&C)"));
    SetItemText(&dialog, 1081, 1137);
    EXPECT_EQ(group->title(), QString::fromUtf8("詳細情報"));
    EXPECT_THROW(SetItemText(&dialog, 4242, 121), SystemError);
}

// The ids of the program's icons load, and an unknown id throws SystemError with code 1814.
TEST(Icons, TheProgramsIconsLoadAndOthersThrow) {
    uitestkit::App();
    for (int id : {128, 139, 140, 142}) EXPECT_FALSE(LoadIcon(id).pixmap(16, 16).isNull()) << id;
    QDialog dialog;
    SetWindowIcon(&dialog, 128);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    try {
        LoadIcon(4242);
        FAIL() << "no exception";
    } catch (const SystemError& e) {
        EXPECT_EQ(e.code().value(), 1814);
    }
}

// A modeless window kind of its own, so that its shut-down close leaves the other kinds alone.
class Kind : public Dialog, public SingletonWnd<Kind> {
public:
    // The id 777 is the one uitestkit::FindWindow looks the window up by in the test below.
    Kind() : Dialog(777) { resize(120, 60); }

protected:
    // Both closing paths end the dialog and schedule its deletion, so a later
    // SingletonWnd<Kind>::Show has to build a new window.
    void OnOK() override {
        done(IDOK);
        deleteLater();
    }
    void OnCancel() override {
        done(IDCANCEL);
        deleteLater();
    }
};

// Show builds the window without a parent and places it at the work area's corner. While that
// window exists, Show returns it again, even when it is minimized.
TEST(SingleWindows, OneWindowPerKindUntilTheShutDownClose) {
    uitestkit::App();
    Kind* first = SingletonWnd<Kind>::Show();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), nullptr);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(first->frameGeometry().bottomRight(), area.bottomRight());
    first->showMinimized();
    EXPECT_EQ(SingletonWnd<Kind>::Show(), first) << "raised, not made again";

    // The QPointer becomes null when the window is deleted, so the test can check the deletion
    // without touching a dangling raw pointer.
    const QPointer<Kind> watched(first);
    first->accept();
    // Pumping the event loop lets the deferred deletion from OnOK run.
    uitestkit::Pump(50ms);
    EXPECT_TRUE(watched.isNull()) << "OK deletes the window";
    Kind* second = SingletonWnd<Kind>::Show();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());

    // After CloseAtShutdown the open window is hidden, and Show makes no new one but returns
    // nullptr.
    SingletonWnd<Kind>::CloseAtShutdown();
    EXPECT_FALSE(second->isVisible());
    EXPECT_EQ(SingletonWnd<Kind>::Show(), nullptr);
    EXPECT_EQ(uitestkit::FindWindow(777), nullptr);
    uitestkit::Pump(20ms);
}

// Each About test opens box 143 through ShowAboutDlg. TearDown closes the box if it is still open,
// unloads the language catalog and restores the default version provider, so no test leaves state
// to the next.
class About : public uitestkit::Test {
protected:
    void TearDown() override {
        if (QWidget* box = uitestkit::FindWindow(143)) static_cast<QDialog*>(box)->accept();
        uitestkit::Pump(20ms);
        CLrcReader().Release();
        FileVersionInfo::SetProvider({});
    }

    // Assumes box 143 is open: the result of FindWindow goes straight into Find, and the label is
    // used without a check.
    static QString Text(int id) { return uitestkit::Find<QLabel>(uitestkit::FindWindow(143), id)->text(); }
};

TEST_F(About, ShowsNameVersionLanguageAndCopyright) {
    EXPECT_EQ(FileVersionInfo::StampedFileVersion(), u"2.0.0.0");
    ShowAboutDlg();
    QWidget* box = uitestkit::FindWindow(143);
    ASSERT_NE(box, nullptr);
    uitestkit::Shot(box);
    EXPECT_EQ(box->windowTitle(), QString::fromUtf8("バージョン情報"));
    EXPECT_FALSE(box->windowIcon().isNull());
    EXPECT_EQ(Text(1110), "Tessel2");
    EXPECT_EQ(Text(1111), "Version 2.0.0.0");
    // With no catalog loaded, the language field shows a dash.
    EXPECT_EQ(Text(1113), "Language -");
    EXPECT_EQ(Text(1112).toStdU16String(), FileVersionInfo::StampedLegalCopyright());
    EXPECT_FALSE(Text(1112).isEmpty());
    ASSERT_NE(uitestkit::Find<QPushButton>(box, 1), nullptr);
    EXPECT_EQ(uitestkit::Find<QPushButton>(box, 1)->text(), "OK");

    // A second ShowAboutDlg while the box is open raises that box instead of making another.
    ShowAboutDlg();
    EXPECT_EQ(uitestkit::FindWindow(143), box) << "the open box is raised";
    // Clicking OK finishes the dialog once with IDOK, and the box is gone afterwards.
    QSignalSpy finished(static_cast<QDialog*>(box), &QDialog::finished);
    QTest::mouseClick(uitestkit::Find<QPushButton>(box, 1), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), IDOK);
    EXPECT_EQ(uitestkit::FindWindow(143), nullptr);
}

// A catalog loaded through CLrcReader supplies the box's title (string 184) and its four-part
// version, which the language field shows as 1.2.0.33.
TEST_F(About, ShowsTheCatalogsLanguage) {
    testkit::TempDir folder;
    lrctest::Catalog english = lrctest::StringCatalog({{.id = 184, .text = u"About Tessel2"}}, 0);
    // The comma operator sets all four version parts in one statement.
    english.version[0] = 1, english.version[1] = 2, english.version[2] = 0, english.version[3] = 33;
    testkit::WriteFile(folder / "en.lrc", lrctest::CatalogBytes(english));
    ASSERT_TRUE(CLrcReader().Load(folder / "en.lrc"));
    ShowAboutDlg();
    ASSERT_NE(uitestkit::FindWindow(143), nullptr);
    uitestkit::Shot(uitestkit::FindWindow(143));
    EXPECT_EQ(uitestkit::FindWindow(143)->windowTitle(), "About Tessel2");
    EXPECT_EQ(Text(1113), "Language 1.2.0.33");
    static_cast<QDialog*>(uitestkit::FindWindow(143))->reject();

    // After a lookup misses the catalog, the language field gains a trailing " !".
    LoadText(185);  // a text the catalog lacks
    ShowAboutDlg();
    EXPECT_EQ(Text(1113), "Language 1.2.0.33 !");
}

// With the provider returning no version information, ShowAboutDlg throws. Guard catches it,
// reports it in one message box and returns false, and no box opens.
TEST_F(About, WithoutVersionInformationNoBoxOpensAndTheProgramGoesOn) {
    FileVersionInfo::SetProvider([](const std::filesystem::path&) { return std::nullopt; });
    uitestkit::RecordingMessageService boxes;
    EXPECT_FALSE(Guard(nullptr, [] { ShowAboutDlg(); }));
    EXPECT_EQ(uitestkit::FindWindow(143), nullptr);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "An unsupported operation was attempted.");

    // Restoring the default provider makes the same call succeed.
    FileVersionInfo::SetProvider({});
    EXPECT_TRUE(Guard(nullptr, [] { ShowAboutDlg(); }));
    EXPECT_NE(uitestkit::FindWindow(143), nullptr);
}

// A provider that returns a one-entry block makes FileVersionInfo read only that entry. The
// version is found, a key absent from the block throws SystemError, and StringFileInfo reads the
// same value straight from the block.
TEST(VersionInformation, ValuesAndTheirFailures) {
    const FileVersionInfo::Block block{{u"\\StringFileInfo\\041104b0\\FileVersion", u"9.8.7.6"}};
    FileVersionInfo::SetProvider([&](const std::filesystem::path&) { return block; });
    const FileVersionInfo info("/any/file");
    EXPECT_EQ(info.GetFileVersion(), u"9.8.7.6");
    EXPECT_THROW(info.GetLegalCopyright(), SystemError);
    EXPECT_EQ(FileVersionInfo::StringFileInfo(block).GetValue(u"\\StringFileInfo\\041104b0\\FileVersion"), u"9.8.7.6");
    FileVersionInfo::SetProvider({});
    // With the default provider, a file other than the program has no stamp, and its constructor
    // throws.
    EXPECT_THROW(FileVersionInfo("/bin/sh"), SystemError) << "only the program carries the stamp";
}

}  // namespace
