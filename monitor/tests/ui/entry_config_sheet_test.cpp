// The entry settings sheet: its three pages, their validity, their commits and the machine pick.

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "../entry_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/PasswordCodec.h"
#include "Tessel/UI/EntryConfigPage.h"
#include "Tessel/UI/EntryConfigSheet.h"
#include "Tessel/UI/EntryConfigUserDlg.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/UpDownCtrl.h"
#include "Tessel/Utility/LoadString.h"
#include "Tessel/config/Limits.h"
#include "platform/last_error.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace Tessel;
using namespace Tessel::UI;
using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;
using MonitoredEntry::MFP;
using MonitoredEntry::Password;
using MonitoredEntry::User;
using Key = BasicID<long>;

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Loads the application's string resource with this ID as a QString. The text tests compare
// control captions against these.
QString Table(std::uint32_t id) {
    return QString::fromStdU16String(LoadStringFromApp(id));
}

// The search agent's library: what the pick and the copy of the picked machine answer.
struct Agent {
    std::int32_t selectResult = 0;
    std::int32_t selectStatus = 0;
    std::int32_t copyResult = 1;
    std::int32_t copyStatus = 0;
    tagSCLMFPADDRW picked{};
    void* owner = nullptr;
    int selects = 0;
};
Agent g_agent;

// Stands in for the agent's get call. Mode 2 is the pick: it counts the call, records the owner
// handle and answers selectStatus and selectResult. Any other mode is the copy of the pick: it
// writes `picked` into the record only when copyResult is nonzero. Every call first sets the
// platform last-error value to 5, so code reading it afterwards sees a nonzero value.
std::int32_t AgentGet(void* owner, tagSCLMFPADDRW* record, std::int32_t mode, std::int32_t, std::int32_t* status) {
    platform::SetLastError(5);
    if (mode == 2) {
        ++g_agent.selects;
        g_agent.owner = owner;
        *status = g_agent.selectStatus;
        return g_agent.selectResult;
    }
    *status = g_agent.copyStatus;
    if (g_agent.copyResult) *record = g_agent.picked;
    return g_agent.copyResult;
}
// Answers a listing with no records, a count of 0 and a status of 1.
tagSCLMFPADDRW* AgentList(void*, std::int32_t, std::int32_t* count, std::int32_t* status) {
    *count = 0;
    *status = 1;
    return nullptr;
}
void AgentFree(tagSCLMFPADDRW*) {}
// The function table passed to every sheet the tests open, whether through Open or through
// ShowEntryConfigSheet.
const SearchAgent::Library kAgent{&AgentGet, &AgentList, &AgentFree};

tagSCLMFPADDRW Record(std::u16string_view ipv4, std::u16string_view name, std::uint16_t http, std::uint16_t https) {
    // Zero-initialised, so the copied characters are followed by zeros in the fixed arrays.
    tagSCLMFPADDRW record{};
    std::copy(ipv4.begin(), ipv4.end(), record.IPv4Address);
    std::copy(name.begin(), name.end(), record.MachineName);
    record.HTTPPort = http;
    record.HTTPSPort = https;
    return record;
}

// The info text "event n" lets the trimming test tell which events survived. Widening the bytes
// one by one is exact because the text is ASCII.
MonitoredEntry::EventProperty Event(int n) {
    const std::string text = "event " + std::to_string(n);
    return MonitoredEntry::EventProperty(u"Fax", u"1", "fax", u"1", std::u16string(text.begin(), text.end()),
                                         boost::none, boost::none, boost::none, "0", boost::none,
                                         RSS::EventTime("Mon, 05 Jan 2009 10:20:30 +0900"));
}

// A password cipher that always fails.
struct FailingCipher {
    static int Cipher(const unsigned char*, std::uint32_t, const unsigned char*, std::uint32_t, unsigned char**,
                      std::uint32_t*) {
        return obxcodec::kCryptoFailure;
    }
    static void Free(void*) {}
    static inline const MonitoredEntry::PasswordCodec::Functions kFunctions{&Cipher, &Cipher, &Free};
};

class Sheet : public uitestkit::Test {
protected:
    void SetUp() override {
        entrytest::SetLimits();
        g_agent = Agent{};
        first_ = Add(EntryProperty(true, MFP(u"Lobby"s, u"10.0.0.1", 80, 443, false),
                                   User(u"Yoko"s, u"yoko", Password(u"secret")), entrytest::ValidConfig()));
        second_ = Add(entrytest::Property(u"10.0.0.2"));
    }

    void TearDown() override {
        // The sheet is destroyed and the queued events are processed before the limits are
        // restored and before the fixture's manager goes away.
        sheet_.reset();
        uitestkit::Pump(20ms);
        entrytest::SetLimits();
    }

    Key Add(const EntryProperty& property) {
        EntryManager::Transaction transaction(manager_);
        const Key id = transaction.Append(property);
        transaction.Commit();
        return id;
    }

    // Changes an entry as another window or a monitor thread would.
    void Change(Key id, const std::function<void(MonitoredEntry::Entry&)>& change) {
        // A failed ASSERT here returns only from this helper, not from the calling test.
        ASSERT_TRUE(MonitoredEntry::ChangeEntry(manager_, id, change));
    }

    void Remove(Key id) {
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id);
        transaction.Commit();
    }

    // Reads under the manager's lock and returns the property by value, so it can be checked after
    // the lock is released.
    EntryProperty Property(Key id) {
        ScopedLock<const EntryManager> lock(manager_);
        return manager_.GetEntryDB().GetEntry(id).GetProperty();
    }

    bool Exists(Key id) {
        ScopedLock<const EntryManager> lock(manager_);
        return manager_.GetEntryDB().Exists(id);
    }

    EntryConfigSheet& Open(Key id) {
        // Assigning here destroys any sheet opened earlier in the same test. The finished spy and
        // root_ are then pointed at the new sheet before it is shown. The wait lets each test
        // start from a visible sheet.
        sheet_ = std::make_unique<EntryConfigSheet>(manager_, id, nullptr, kAgent);
        finished_ = std::make_unique<QSignalSpy>(sheet_.get(), &QDialog::finished);
        root_ = sheet_.get();
        sheet_->show();
        EXPECT_TRUE(uitestkit::PumpUntil([&] { return sheet_->isVisible(); }));
        return *sheet_;
    }

    // Switching tabs is what makes the sheet load a page, as the removal and load-failure tests
    // depend on.
    void ShowTab(int index) { root_->findChild<QTabWidget*>()->setCurrentIndex(index); }

    template <class T = QWidget>
    T* Control(int id) {
        // After the sheet is deleted, root_ becomes null. The lookup then yields null with a
        // failed expectation instead of touching a dead widget.
        T* control = root_ ? uitestkit::Find<T>(root_.data(), id) : nullptr;
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    bool OkEnabled() { return Control<QPushButton>(IDOK)->isEnabled(); }

    // Replaces an edit's text key by key, as a user does (QTest types ASCII only; other texts are
    // pasted at once).
    void Type(int id, const QString& text) {
        QLineEdit* edit = Control<QLineEdit>(id);
        // The selection is deleted first, so the edit ends up holding exactly `text`. ASCII is
        // typed key by key, so the page re-checks validity after each keystroke.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (ascii) {
            QTest::keyClicks(edit, text);
        } else {
            edit->insert(text);
        }
    }

    // Clicks a check box on its box, which lies at its left whatever its width.
    void Click(int id) {
        auto* box = Control<QCheckBox>(id);
        // (h/2, h/2) lies on the indicator, which is as wide as the box is tall, so a stretched
        // check box still toggles.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    }

    void ClickOk() {
        QTest::mouseClick(Control<QPushButton>(IDOK), Qt::LeftButton);
        // The pump lets the commit and the closing of the sheet run before the test reads the
        // store.
        uitestkit::Pump(20ms);
    }

    // The sheet's picture per tab, for a person to look at.
    void Shot(int tab) {
        const QString name = sheet_->objectName();
        // The tab number is appended to the sheet's object name only for the duration of the shot,
        // then the old name is restored.
        sheet_->setObjectName(QStringLiteral("%1-tab%2").arg(name).arg(tab));
        uitestkit::Shot(sheet_.get());
        sheet_->setObjectName(name);
    }

    EntryManager manager_;
    Key first_, second_;
    std::unique_ptr<EntryConfigSheet> sheet_;
    // The sheet whose controls Control() finds.
    QPointer<QWidget> root_;
    std::unique_ptr<QSignalSpy> finished_;
    // Collects the message boxes the sheet raises, which tests read through Boxes() and empty with
    // Clear().
    uitestkit::RecordingMessageService boxes_;
};

TEST_F(Sheet, EveryPageShowsItsTextsAndTheEntry) {
    Open(first_);
    EXPECT_EQ(sheet_->windowTitle(), Q("監視ユーザー詳細設定"));
    EXPECT_FALSE(sheet_->windowIcon().isNull());
    auto* tabs = sheet_->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), Q("監視機器"));
    EXPECT_EQ(tabs->tabText(1), Q("ユーザー"));
    EXPECT_EQ(tabs->tabText(2), Q("設定"));
    EXPECT_EQ(Control<QPushButton>(IDCANCEL)->isEnabled(), true);
    EXPECT_TRUE(OkEnabled());

    struct Text {
        int control;
        std::uint32_t string;
    };
    // Each pair maps a control ID to the ID of the string resource it must show.
    const Text texts[] = {
        {1056, 164}, {1084, 163}, {1086, 121}, {1088, 130}, {1089, 131}, {1090, 132}, {1057, 193},
        {1091, 122}, {1093, 108}, {1095, 109},
        {1096, 150}, {1097, 152}, {1058, 1135}, {1059, 1134}, {1117, 204}, {1121, 205}, {1122, 206}, {1123, 207},
    };
    const auto text = [this](int id) {
        QWidget* control = Control(id);
        if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
        return qobject_cast<QAbstractButton*>(control)->text();
    };
    // Every page is shown once, and pictured, before the table is checked, so all three pages have
    // been loaded.
    for (int tab = 0; tab < 3; ++tab) {
        ShowTab(tab);
        uitestkit::Pump(20ms);
        Shot(tab);
    }
    for (const Text& t : texts) EXPECT_EQ(text(t.control), Table(t.string)) << t.control;
    EXPECT_EQ(text(1098), Q("(最大50)"));
    EXPECT_EQ(text(1099), Q("分(1-60)"));
    EXPECT_EQ(text(1120), Q("秒(0-100000)"));

    // The entry's values.
    EXPECT_EQ(text(1087), "Lobby");
    EXPECT_EQ(Control<QLineEdit>(1060)->text(), "10.0.0.1");
    EXPECT_EQ(Control<QLineEdit>(1061)->text(), "80");
    EXPECT_EQ(Control<QLineEdit>(1062)->text(), "443");
    EXPECT_FALSE(Control<QCheckBox>(1057)->isChecked());
    EXPECT_EQ(text(1092), "Yoko");
    EXPECT_EQ(text(1094), "yoko");
    auto* password = Control<QLineEdit>(1063);
    EXPECT_EQ(password->text(), "secret");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(password->toolTip().isEmpty());
    EXPECT_TRUE(password->accessibleName().isEmpty());
    // 25 events and 30 minutes come from the first entry's settings. The erase edit below shows
    // its 10000 ms as 10 seconds.
    EXPECT_EQ(Control<QLineEdit>(1064)->text(), "25");
    EXPECT_EQ(Control<QLineEdit>(1065)->text(), "30");
    EXPECT_TRUE(Control<QCheckBox>(1058)->isChecked());
    EXPECT_FALSE(Control<QCheckBox>(1059)->isChecked());
    EXPECT_EQ(Control<QLineEdit>(1118)->text(), "10");
    EXPECT_FALSE(Control<QCheckBox>(1122)->isChecked());
    EXPECT_TRUE(Control<QCheckBox>(1123)->isChecked());

    // Nothing overlaps, and no text is cut: each control's own size holds its text.
    for (int tab = 0; tab < 3; ++tab) {
        ShowTab(tab);
        uitestkit::Pump(20ms);
        QWidget* page = tabs->widget(tab);
        const auto controls = page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        for (QWidget* a : controls) {
            if (!a->isVisible()) continue;
            if (qobject_cast<QLabel*>(a) || qobject_cast<QAbstractButton*>(a)) {
                EXPECT_GE(a->width(), a->minimumSizeHint().width()) << a->objectName().toStdString();
            }
            for (QWidget* b : controls) {
                if (a == b || !b->isVisible()) continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " and " << b->objectName().toStdString();
            }
        }
    }
}

TEST_F(Sheet, LongMachineAndUserNamesWrapInsteadOfWideningTheSheet) {
    Open(first_);
    const int width = sheet_->width();
    // The names are changed in the store and the sheet is reopened, so the long names come from a
    // fresh load. The width taken before must not grow.
    Change(first_, [](MonitoredEntry::Entry& entry) {
        EntryProperty property = entry.GetProperty();
        MFP mfp = property.GetMFP();
        mfp.SetName(std::u16string(44, u'\u8907'));
        property.SetMFP(mfp);
        property.SetUser(User(std::u16string(u"山田 ") + std::u16string(40, u'\u592A'), u"yoko", Password()));
        entry.SetProperty(property);
    });
    Open(first_);
    ShowTab(1);
    uitestkit::Pump(20ms);
    EXPECT_EQ(sheet_->width(), width);
    for (const int tab : {0, 1}) {
        ShowTab(tab);
        uitestkit::Pump(20ms);
        Shot(tab);
        QLabel* value = Control<QLabel>(tab == 0 ? 1087 : 1092);
        // The label is tall enough for its wrapped text at its current width, and the next control
        // starts below it.
        EXPECT_GE(value->height(), value->heightForWidth(value->width())) << "the whole text shows";
        QWidget* below = Control(tab == 0 ? 1060 : 1094);
        EXPECT_GE(below->geometry().top(), value->geometry().bottom());
    }
}

TEST_F(Sheet, HintsAndUpDownsFollowTheLimits) {
    // The hint texts and up-down ranges follow these values. The interval is shown in whole
    // minutes: 120000 ms is 2, and 659999 ms truncates to 10. The erase range is in seconds: 5000
    // to 60000 ms gives 5 to 60. The event maximum 20 becomes the log up-down's upper bound.
    Limits::EVENT_LOG_MAX_LIMIT = 20;
    Limits::REGULAR_CHECK_INTERVAL_MS_MIN = 120000;
    Limits::REGULAR_CHECK_INTERVAL_MS_MAX = 659999;  // truncates to 10 minutes
    Limits::POPUP_EVENT_ERASE_INTERVAL_MS_MIN = 5000;
    Limits::POPUP_EVENT_ERASE_INTERVAL_MS_MAX = 60000;
    Open(first_);
    ShowTab(2);
    EXPECT_EQ(Control<QLabel>(1098)->text(), Q("(最大20)"));
    EXPECT_EQ(Control<QLabel>(1099)->text(), Q("分(2-10)"));
    EXPECT_EQ(Control<QLabel>(1120)->text(), Q("秒(5-60)"));
    struct Range {
        int upDown;
        std::int32_t lower, upper;
    };
    for (const Range& r : {Range{1108, 1, 20}, Range{1109, 2, 10}, Range{1119, 5, 60}}) {
        EXPECT_EQ(Control<UpDownCtrl>(r.upDown)->Lower(), r.lower) << r.upDown;
        EXPECT_EQ(Control<UpDownCtrl>(r.upDown)->Upper(), r.upper) << r.upDown;
    }
    // The stored 25 events and 30 minutes lie outside these ranges.
    EXPECT_FALSE(OkEnabled());
    Type(1064, "20");
    Type(1065, "10");
    // After 20 events and 10 minutes are typed, both values lie inside the ranges; 1 minute is
    // then below the minimum of 2.
    EXPECT_TRUE(OkEnabled());
    Type(1065, "1");
    EXPECT_FALSE(OkEnabled());
}

TEST_F(Sheet, SettingsNumbersOutsideTheirRangesDisableOk) {
    Open(first_);
    ShowTab(2);
    struct Case {
        int edit;
        const char* text;
        bool ok;
    };
    // The stored values are 25 events, 30 minutes and 10 seconds. The defaults allow 1–50 events,
    // 1–60 minutes and 0–100000 seconds, and an empty edit is never valid.
    const Case cases[] = {
        {1065, "0", false}, {1065, "61", false}, {1065, "1", true}, {1065, "60", true}, {1065, "", false},
        // 71584 minutes are 72704 ms once wrapped in 32 bits, inside the range.
        {1065, "71584", false},
        {1064, "0", false}, {1064, "51", false}, {1064, "1", true}, {1064, "50", true}, {1064, "", false},
        // 2^32 + 50 would wrap to 50.
        {1064, "4294967346", false},
        {1118, "0", true}, {1118, "100000", true}, {1118, "100001", false}, {1118, "", false},
        // 4294968 seconds are 704 ms once wrapped.
        {1118, "4294968", false},
    };
    const QString stored[] = {"25", "30", "10"};
    for (const Case& c : cases) {
        Type(c.edit, Q(c.text));
        EXPECT_EQ(OkEnabled(), c.ok) << c.edit << " " << c.text;
        // Each case is undone by typing back the stored value, and OK must come back, so every
        // case starts from a valid page.
        Type(c.edit, c.edit == 1064 ? stored[0] : c.edit == 1065 ? stored[1] : stored[2]);
        ASSERT_TRUE(OkEnabled());
    }
    EXPECT_TRUE(boxes_.Boxes().empty()) << "no 'Please enter an integer.' at any keystroke";

    // Pressing OK programmatically with an invalid page stores nothing either.
    Type(1065, "4294967296");
    // accept() is called directly, past the disabled button. The sheet must stay open, and the
    // stored interval stays 1800000 ms, the 30 minutes.
    sheet_->accept();
    uitestkit::Pump(20ms);
    EXPECT_TRUE(sheet_->isVisible());
    EXPECT_EQ(Property(first_).GetConfig().Interval, 1800000);
}

TEST_F(Sheet, EraseTimeIsReadOnlyWithPopUpsOff) {
    Open(first_);
    ShowTab(2);
    auto* edit = Control<QLineEdit>(1118);
    auto* upDown = Control<UpDownCtrl>(1119);
    EXPECT_FALSE(edit->isReadOnly());
    EXPECT_TRUE(upDown->isEnabled());
    // Unchecking pop-ups (1058) makes the erase edit read-only and disables its up-down, so the
    // typed "5" is ignored. The erase time still counts as valid, and OK stores the 10000 ms
    // unchanged.
    Click(1058);
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_FALSE(upDown->isEnabled());
    QTest::keyClicks(edit, "5");
    EXPECT_EQ(edit->text(), "10");
    EXPECT_TRUE(OkEnabled());
    ClickOk();
    EXPECT_FALSE(Property(first_).GetConfig().Notice);
    EXPECT_EQ(Property(first_).GetConfig().EraseTime, 10000);
}

TEST_F(Sheet, UpDownsStepInsideTheRangesAndReachOk) {
    Open(first_);
    ShowTab(2);
    const auto arrow = [this](int id, Qt::ArrowType type) {
        for (auto* button : Control<UpDownCtrl>(id)->findChildren<QToolButton*>())
            if (button->arrowType() == type) return button;
        return static_cast<QToolButton*>(nullptr);
    };
    // 61 is above the 1–60 range, so one down step lands on the nearer bound 60. From empty, an up
    // step gives the lower bound 1. The event count steps from 25 to 26. One minute is then stored
    // as 60000 ms.
    Type(1065, "61");
    EXPECT_FALSE(OkEnabled());
    arrow(1109, Qt::DownArrow)->click();
    EXPECT_EQ(Control<QLineEdit>(1065)->text(), "60");
    EXPECT_TRUE(OkEnabled());
    Type(1065, "");
    arrow(1109, Qt::UpArrow)->click();
    EXPECT_EQ(Control<QLineEdit>(1065)->text(), "1");
    arrow(1108, Qt::UpArrow)->click();
    EXPECT_EQ(Control<QLineEdit>(1064)->text(), "26");
    ClickOk();
    EXPECT_EQ(Property(first_).GetConfig().Interval, 60000);
    EXPECT_EQ(Property(first_).GetConfig().LogMax, 26);
}

TEST_F(Sheet, MachinePageEdgesAndManualMode) {
    Open(first_);
    // Manual is off at every opening: pick, and no typing.
    EXPECT_FALSE(Control<QCheckBox>(1056)->isChecked());
    EXPECT_TRUE(Control<QPushButton>(1084)->isEnabled());
    for (int id : {1060, 1061, 1062}) EXPECT_TRUE(Control<QLineEdit>(id)->isReadOnly()) << id;
    Click(1056);
    EXPECT_FALSE(Control<QPushButton>(1084)->isEnabled());
    for (int id : {1060, 1061, 1062}) EXPECT_FALSE(Control<QLineEdit>(id)->isReadOnly()) << id;

    struct Case {
        const char* what;
        bool ssl;
        int edit;
        const char* text;
        bool ok;
    };
    // The port that must not be empty follows SSL (1057): HTTPS when it is on, HTTP when it is
    // off. The other port may be cleared.
    const Case cases[] = {
        {"HTTPS cleared with SSL on", true, 1062, "", false},
        {"HTTPS cleared with SSL off", false, 1062, "", true},
        {"HTTP cleared with SSL off", false, 1061, "", false},
        {"HTTP cleared with SSL on", true, 1061, "", true},
        {"a port above 65535", false, 1062, "65536", false},
        {"2^32 + 80 must not wrap to 80", false, 1061, "4294967376", false},
        {"2^32 + 443 with SSL off", false, 1062, "4294967739", false},
        {"an empty host", false, 1060, "", false},
        {"a host with a blank", false, 1060, "10.0.0 .1", false},
        {"a host name", false, 1060, "mfp.example", true},
        {"a full-width host", false, 1060, "ｍｆｐ", false},
    };
    for (const Case& c : cases) {
        // SSL is toggled only when its state differs from what the case needs. The host and ports
        // typed afterwards restore a valid page for the next case.
        if (Control<QCheckBox>(1057)->isChecked() != c.ssl) Click(1057);
        Type(c.edit, Q(c.text));
        EXPECT_EQ(OkEnabled(), c.ok) << c.what;
        Type(1060, "10.0.0.1");
        Type(1061, "80");
        Type(1062, "443");
        ASSERT_TRUE(OkEnabled()) << c.what;
    }
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(Sheet, PasswordsOfMoreThan28UnitsOrNonAsciiDisableOk) {
    Open(first_);
    ShowTab(1);
    struct Case {
        QString text;
        bool ok;
    };
    // At most 28 UTF-16 units, all below 0x80, so 0x7F passes and 0x80 fails. setText is used so
    // that the non-ASCII texts are set as they are.
    const Case cases[] = {
        {QString(28, u'p'), true}, {QString(29, u'p'), false}, {Q("pässword"), false},
        {QString(QChar(0x7F)), true}, {QString(QChar(0x80)), false}, {QString(), true},
    };
    for (const Case& c : cases) {
        Control<QLineEdit>(1063)->setText(c.text);
        EXPECT_EQ(OkEnabled(), c.ok) << c.text.size();
    }
    // The empty password is stored as one.
    ClickOk();
    EXPECT_EQ(Property(first_).GetUser().GetPassword().GetText(), u"");
    EXPECT_EQ(Property(first_).GetUser().GetID(), u"yoko");
}

TEST_F(Sheet, OnlyTheMachineTabShownWritesOnlyTheMachine) {
    // Only the machine page is ever shown here. OK must write the new host while keeping the event
    // maximum and password that another writer changed before the commit.
    Open(first_);
    Click(1056);
    Type(1060, "10.0.0.7");
    // Meanwhile another window changes the user and the settings; they survive this sheet's OK.
    Change(first_, [](MonitoredEntry::Entry& entry) {
        EntryProperty property = entry.GetProperty();
        MonitoredEntry::Config config = property.GetConfig();
        config.LogMax = 40;
        property.SetConfig(config);
        property.SetUser(User(u"Yoko"s, u"yoko", Password(u"changed")));
        entry.SetProperty(property);
    });
    ClickOk();
    ASSERT_EQ(finished_->size(), 1);
    EXPECT_EQ(finished_->at(0).at(0).toInt(), IDOK);
    const EntryProperty property = Property(first_);
    // A typed host keeps the old machine name, which the machine monitor corrects.
    EXPECT_EQ(property.GetMFP(), MFP(u"Lobby"s, u"10.0.0.7", 80, 443, false));
    EXPECT_EQ(property.GetConfig().LogMax, 40);
    EXPECT_EQ(property.GetUser().GetPassword().GetText(), u"changed");
    EXPECT_TRUE(property.GetMonitoring());
}

TEST_F(Sheet, EveryShownPageCommitsItsPart) {
    // Twenty events are logged first, so lowering the maximum from 25 to 10 has something to trim.
    // The interval of 5 minutes is stored as 300000 ms.
    for (int n = 0; n < 20; ++n)
        Change(first_, [n](MonitoredEntry::Entry& entry) {
            auto log = entry.GetEventLog();
            log->Append(Event(n));
            entry.SetEventLog(log);
        });
    Open(first_);
    Click(1056);
    Click(1057);
    ShowTab(1);
    Type(1063, "n3w");
    ShowTab(2);
    Type(1064, "10");
    Type(1065, "5");
    Click(1059);
    Click(1122);
    ClickOk();

    ScopedLock<const EntryManager> lock(manager_);
    const MonitoredEntry::Entry& entry = manager_.GetEntryDB().GetEntry(first_);
    EXPECT_TRUE(entry.GetProperty().GetMFP().GetSSL());
    EXPECT_EQ(entry.GetProperty().GetUser().GetPassword().GetText(), u"n3w");
    const MonitoredEntry::Config& config = entry.GetProperty().GetConfig();
    EXPECT_EQ(config.LogMax, 10);
    EXPECT_EQ(config.Interval, 300000);
    EXPECT_TRUE(config.NoticeVoice);
    EXPECT_TRUE(config.EventRead);
    // 25 -> 10 on 20 events keeps the newest 10.
    const MonitoredEntry::EventLog& log = entry.ReadEventLog();
    EXPECT_EQ(log.GetMax(), 10);
    ASSERT_EQ(log.GetEventList().size(), 10u);
    EXPECT_EQ(log.GetEventList().front().GetProperty().GetInfo(), u"event 10");
    EXPECT_EQ(log.GetEventList().back().GetProperty().GetInfo(), u"event 19");
}

// After OK, the host now shared with the second entry is kept on the first entry, but the first
// entry's monitoring is switched off while the second entry's stays on.
TEST_F(Sheet, AHostOfAnotherMonitoredEntryTurnsThisEntrysMonitoringOff) {
    Open(first_);
    Click(1056);
    Type(1060, "10.0.0.2");
    ClickOk();
    EXPECT_EQ(Property(first_).GetMFP().GetHost(), u"10.0.0.2");
    EXPECT_FALSE(Property(first_).GetMonitoring());
    EXPECT_TRUE(Property(second_).GetMonitoring());
}

// The removal is noticed when showing tab 1 loads the user page. The sheet then finishes once with
// IDCANCEL and leaves the second entry as it was.
TEST_F(Sheet, AnEntryRemovedMeanwhileClosesTheSheetAtTheNextLoad) {
    Open(first_);
    Remove(first_);
    ShowTab(1);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return !sheet_->isVisible(); }));
    uitestkit::Pump(20ms);
    ASSERT_EQ(finished_->size(), 1);
    EXPECT_EQ(finished_->at(0).at(0).toInt(), IDCANCEL);
    EXPECT_FALSE(Exists(first_));
    EXPECT_EQ(Property(second_).GetMFP().GetHost(), u"10.0.0.2");
}

// Both other pages were loaded before the removal. OK must close the sheet once with IDCANCEL
// without writing the event-read choice into the remaining entry.
TEST_F(Sheet, AnEntryRemovedMeanwhileClosesTheSheetAtOk) {
    Open(first_);
    ShowTab(1);
    ShowTab(2);
    Click(1122);
    Remove(first_);
    ClickOk();
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return !sheet_->isVisible(); }));
    uitestkit::Pump(20ms);
    ASSERT_EQ(finished_->size(), 1) << "closed once";
    EXPECT_EQ(finished_->at(0).at(0).toInt(), IDCANCEL);
    EXPECT_FALSE(Exists(first_));
    EXPECT_FALSE(Property(second_).GetConfig().EventRead);
}

TEST_F(Sheet, AnEntryGoneBeforeTheSheetShowsClosesIt) {
    // The entry is gone before the sheet opens, so the sheet closes itself with IDCANCEL without
    // any user action.
    Remove(first_);
    Open(first_);
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return !sheet_->isVisible(); }));
    EXPECT_EQ(finished_->at(0).at(0).toInt(), IDCANCEL);
}

TEST_F(Sheet, PickingAMachine) {
    struct Case {
        const char* what;
        std::int32_t selectResult, selectStatus, copyResult, copyStatus;
        QString box;  // the one box shown, if any
        bool replaced;
    };
    // Each case gives the agent's four answers, the single message box expected, if any, and
    // whether the pick replaces the machine shown.
    const Case cases[] = {
        {"a communication failure", 0, 2, 1, 0, Table(180), false},
        {"nothing picked", 0, 0, 1, 0, QString(), false},
        {"a system failure while picking", 0, 4, 1, 0, kUnsupportedOperationText, false},
        {"a failure while copying the pick", 1, 0, 0, 4, kUnsupportedOperationText, false},
        {"a machine picked", 1, 0, 1, 0, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_.Clear();
        // Each case opens a new sheet, and at its end the stored machine is reset to SSL off, so
        // the cases do not depend on each other.
        Open(first_);
        // SSL on, so that the pick can be seen to keep it.
        Click(1057);
        // Filled in field order: select result and status, copy result and status, then the picked
        // record. The owner and the call count start cleared.
        g_agent = Agent{c.selectResult, c.selectStatus, c.copyResult, c.copyStatus,
                        Record(u"10.0.0.9", u"<b>Picked</b>", 8080, 8443)};
        QTest::mouseClick(Control<QPushButton>(1084), Qt::LeftButton);
        EXPECT_EQ(g_agent.selects, 1);
        // The pick receives the widget with ID 197 as its owner.
        EXPECT_EQ(g_agent.owner, static_cast<void*>(Control(197)));
        if (c.box.isEmpty()) {
            EXPECT_TRUE(boxes_.Boxes().empty());
        } else {
            ASSERT_EQ(boxes_.Boxes().size(), 1u);
            EXPECT_EQ(boxes_.Boxes()[0].text, c.box);
        }
        // In every outcome the pick leaves SSL as it was and manual mode off. That is why the
        // stored machine has SSL on in both branches below.
        const bool ssl = Control<QCheckBox>(1057)->isChecked();
        EXPECT_TRUE(ssl);
        EXPECT_FALSE(Control<QCheckBox>(1056)->isChecked());
        if (c.replaced) {
            auto* name = Control<QLabel>(1087);
            EXPECT_EQ(name->text(), "<b>Picked</b>");
            // The picked name's markup is shown literally.
            EXPECT_EQ(name->textFormat(), Qt::PlainText);
            EXPECT_EQ(Control<QLineEdit>(1060)->text(), "10.0.0.9");
            EXPECT_EQ(Control<QLineEdit>(1061)->text(), "8080");
            EXPECT_EQ(Control<QLineEdit>(1062)->text(), "8443");
            EXPECT_TRUE(Control<QLineEdit>(1060)->isReadOnly());
        } else {
            EXPECT_EQ(Control<QLabel>(1087)->text(), "Lobby");
            EXPECT_EQ(Control<QLineEdit>(1060)->text(), "10.0.0.1");
        }
        ClickOk();
        EXPECT_EQ(Property(first_).GetMFP(),
                  c.replaced ? MFP(u"<b>Picked</b>"s, u"10.0.0.9", 8080, 8443, true)
                             : MFP(u"Lobby"s, u"10.0.0.1", 80, 443, true));
        Change(first_, [](MonitoredEntry::Entry& entry) {
            EntryProperty property = entry.GetProperty();
            property.SetMFP(MFP(u"Lobby"s, u"10.0.0.1", 80, 443, false));
            entry.SetProperty(property);
        });
    }
}

TEST_F(Sheet, APageWhoseLoadFailedWritesNothing) {
    Open(first_);
    // The failing cipher is installed only while tab 1 loads, so only the user page's load fails.
    // It raises one box, and OK then leaves the stored password "secret".
    MonitoredEntry::PasswordCodec::SetFunctions(&FailingCipher::kFunctions);
    ShowTab(1);
    MonitoredEntry::PasswordCodec::SetFunctions(nullptr);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, kUnsupportedOperationText);
    EXPECT_TRUE(OkEnabled());
    ClickOk();
    EXPECT_EQ(Property(first_).GetUser().GetPassword().GetText(), u"secret");
}

TEST_F(Sheet, APageWithoutItsSheetThrowsSystemError1400) {
    // A user page built on its own, with no sheet around it, must throw SystemError 1400 from each
    // of these three calls.
    EntryConfigUserDlg page(manager_, first_);
    for (auto call : {+[](EntryConfigUserDlg& p) { (void)p.IsAllValidParams(); },
                      +[](EntryConfigUserDlg& p) { p.EnableSheetButton(IDOK, false); },
                      +[](EntryConfigUserDlg& p) { p.OnErasedEntry(); }}) {
        try {
            call(page);
            ADD_FAILURE() << "no exception";
        } catch (const SystemError& e) {
            EXPECT_EQ(e.code().value(), 1400);
        }
    }
}

// The modal showing, driven from inside its loop.
class ModalSheet : public Sheet {
protected:
    // Runs `script` on the shown sheet once the loop runs; a sheet still open after it is cancelled.
    int Run(QWidget* parent, const std::function<void(EntryConfigSheet&)>& script) {
        // With a zero delay the call runs inside the modal loop that ShowEntryConfigSheet starts.
        // The sheet is found by its title and made the root for Control(). A QPointer is used
        // because the script may delete the sheet. A sheet still shown afterwards is rejected, so
        // the loop ends.
        QTimer::singleShot(0, [this, script] {
            const QPointer<EntryConfigSheet> sheet =
                dynamic_cast<EntryConfigSheet*>(uitestkit::FindWindow(EntryConfigSheet::kTitleId));
            ASSERT_FALSE(sheet.isNull());
            root_ = sheet.data();
            script(*sheet);
            if (sheet && sheet->isVisible()) sheet->reject();
        });
        return ShowEntryConfigSheet(manager_, first_, parent, kAgent);
    }
};

TEST_F(ModalSheet, ModalToItsParentAndEndingWithItsCode) {
    QDialog parent;
    parent.show();
    // With a parent the sheet is window-modal to it, and Escape ends it with IDCANCEL. Without a
    // parent, OK ends it with IDOK. No sheet window is left after either run.
    EXPECT_EQ(Run(&parent,
                  [&](EntryConfigSheet& sheet) {
                      EXPECT_EQ(sheet.parentWidget(), &parent);
                      EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
                      EXPECT_TRUE(sheet.isModal());
                      QTest::keyClick(&sheet, Qt::Key_Escape);
                  }),
              IDCANCEL);
    EXPECT_EQ(Run(nullptr,
                  [&](EntryConfigSheet& sheet) {
                      EXPECT_EQ(sheet.parentWidget(), nullptr);
                      QTest::mouseClick(Control<QPushButton>(IDOK), Qt::LeftButton);
                  }),
              IDOK);
    EXPECT_EQ(uitestkit::FindWindow(EntryConfigSheet::kTitleId), nullptr);

    // A parent that goes during the loop takes the sheet with it.
    auto* doomed = new QDialog;
    doomed->show();
    // Deleting the parent inside the loop also deletes the sheet, so Run skips its reject and the
    // loop ends with IDCANCEL.
    EXPECT_EQ(Run(doomed, [&](EntryConfigSheet&) { delete doomed; }), IDCANCEL);
}

TEST_F(ModalSheet, ACommitFailureIsThrownAfterTheLoopAndEarlierPagesStayCommitted) {
    // The user's new password cannot be encrypted.
    Change(first_, [](MonitoredEntry::Entry& entry) {
        EntryProperty property = entry.GetProperty();
        property.SetUser(User(u"Yoko"s, u"yoko", Password()));
        entry.SetProperty(property);
    });
    // The failing cipher stays installed for the whole run, so the user page's commit fails when
    // it stores "n3w". The exception leaves ShowEntryConfigSheet only after the loop has ended.
    // The machine page's host was committed before the failure, the password stays empty, and the
    // settings page's 10 is never stored.
    MonitoredEntry::PasswordCodec::SetFunctions(&FailingCipher::kFunctions);
    EXPECT_THROW(Run(nullptr,
                     [&](EntryConfigSheet&) {
                         Click(1056);
                         Type(1060, "10.0.0.7");
                         ShowTab(1);
                         Type(1063, "n3w");
                         ShowTab(2);
                         Type(1064, "10");
                         QTest::mouseClick(Control<QPushButton>(IDOK), Qt::LeftButton);
                     }),
                 vantrel::fatal_error);
    MonitoredEntry::PasswordCodec::SetFunctions(nullptr);
    EXPECT_EQ(uitestkit::FindWindow(EntryConfigSheet::kTitleId), nullptr);
    EXPECT_EQ(Property(first_).GetMFP().GetHost(), u"10.0.0.7");
    EXPECT_EQ(Property(first_).GetUser().GetPassword().GetText(), u"");
    EXPECT_EQ(Property(first_).GetConfig().LogMax, 25) << "the settings page after the failure did not commit";
}

TEST_F(ModalSheet, AnEmptyConfiguredRangeShowsNoSheet) {
    // Each lambda empties one range. An event maximum of 0 leaves 1–0. 59999 ms truncates to 0
    // minutes, below the 1-minute minimum. 100001000 ms is 100001 seconds, above the 100000
    // maximum. No sheet window may be left after any of them.
    for (auto empty : {+[] { Limits::EVENT_LOG_MAX_LIMIT = 0; },
                       +[] { Limits::REGULAR_CHECK_INTERVAL_MS_MAX = 59999; },
                       +[] { Limits::POPUP_EVENT_ERASE_INTERVAL_MS_MIN = 100001000; }}) {
        entrytest::SetLimits();
        empty();
        try {
            ShowEntryConfigSheet(manager_, first_, nullptr, kAgent);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "boost::interval: empty interval created");
        }
        EXPECT_EQ(uitestkit::FindWindow(EntryConfigSheet::kTitleId), nullptr);
    }
}

}  // namespace
