// The entry wizard against fake machines on 127.0.0.1: the page flow, the machine list and the
// manual fields, the user list, the user checks, Finish, and waiting for the machine.

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "Tessel/UI/Dialog.h"
#include "Tessel/UI/EntryWizard/Page.h"
#include "Tessel/UI/EntryWizard/Wizard.h"
#include "Tessel/UI/MessageService.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/Wait.h"
#include "engine/engine_fixture.h"
#include "responder.h"
#include "entry_manager_test_support.h"
#include "../loopback_search.h"

namespace {

using namespace entrymanagertest;
using Tessel::UI::IDCANCEL;
using Tessel::UI::MessageAnswer;
using Tessel::UI::MessageIcon;
using Tessel::UI::EntryWizard::Wizard;

// The wizard's controls, as uitestkit::Find looks them up by number. kNext and kFinish are the
// wizard's own buttons.
constexpr int kList = 1023, kSearch = 1041, kManual = 1024, kName = 1034, kHost = 1014, kHttp = 1015,
              kHttps = 1016, kSSL = 1046;
constexpr int kUsers = 1022, kReload = 1028, kUserName = 1030, kAccount = 1031, kPickedPassword = 1026;
constexpr int kTypedAccount = 1047, kTypedPassword = 1048, kNotificationItems = 1039;
constexpr int kNext = 12324, kFinish = 12325;

class WizardTest : public uitestkit::Test {
protected:
    // g_agent is an inline global, so each test starts with an empty script and no recorded flags.
    WizardTest() {
        entrytest::SetLimits();
        SetShortRecords();
        LoadConfig();
        {
            std::lock_guard lock(g_agentMutex);
            g_agent = Agent{};
        }
        // alice has a display name and bob has none. ToConfirmation relies on this order to pick
        // them as rows 0 and 1.
        machine_.AddUser({"alice", "Alice Example", "secret"});
        machine_.AddUser({"bob", "", "hunter2"});
    }

    ~WizardTest() override {
        delete wizard_.data();
        uitestkit::Pump(20ms);
    }

    Wizard& Open(EntryManager& manager) {
        {
            std::lock_guard lock(g_agentMutex);
            g_agent.flags.clear();
        }
        wizard_ = new Wizard(manager, nullptr, kAgent);
        wizard_->show();
        // The machine list fills once the wizard shows.
        EXPECT_TRUE(uitestkit::PumpUntil([this] {
            std::lock_guard lock(g_agentMutex);
            return !g_agent.flags.empty();
        }));
        // The list call has run, but its result may still be queued. The short pump lets it fill
        // the list.
        uitestkit::Pump(10ms);
        return *wizard_;
    }
    Wizard& Open() { return Open(manager_); }

    template <class T = QWidget>
    T* Control(int id) {
        T* control = wizard_ ? uitestkit::Find<T>(wizard_.data(), id) : nullptr;
        EXPECT_NE(control, nullptr) << id;
        return control;
    }

    bool NextEnabled() { return Control<QAbstractButton>(kNext)->isEnabled(); }

    // Clicks a check box on its box.
    void Click(int id) {
        auto* box = Control<QCheckBox>(id);
        // QTest clicks the centre by default. A point half the height in from the top left falls
        // on the check indicator.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
    }

    // The machine typed by hand.
    void TypeMachine(const QString& host, std::uint16_t port) {
        // A second click would uncheck the box, which empties the ports (see the list test), so it
        // only clicks when needed.
        if (!Control<QCheckBox>(kManual)->isChecked()) Click(kManual);
        Type(Control<QLineEdit>(kHost), host);
        Type(Control<QLineEdit>(kHttp), QString::number(port));
    }

    void PickUser(int row) {
        auto* list = Control<QTreeView>(kUsers);
        list->setCurrentIndex(list->model()->index(row, 0));
    }

    // Machine page to the confirmation with a user picked from the list (policy 1) or typed.
    void ToConfirmation(const QString& host, std::uint16_t port, const std::string& id, const std::string& password) {
        TypeMachine(host, port);
        wizard_->next();
        // Page 108 lists the machine's users, while 109 takes a typed account. Each has its own
        // password field.
        if (wizard_->currentId() == 108) {
            PickUser(id == "alice" ? 0 : 1);
        } else {
            Type(Control<QLineEdit>(kTypedAccount), QString::fromStdString(id));
        }
        Type(Control<QLineEdit>(wizard_->currentId() == 108 ? kPickedPassword : kTypedPassword),
             QString::fromStdString(password));
        wizard_->next();
        ASSERT_EQ(wizard_->currentId(), 110);
    }

    void Shot(int page) {
        const QString name = wizard_->objectName();
        // The screenshot is named after the page. The wizard's own name is put back afterwards.
        wizard_->setObjectName(QStringLiteral("104-%1").arg(page));
        uitestkit::Shot(wizard_.data());
        wizard_->setObjectName(name);
    }

    // Finish; true when an event loop ran while it worked (it waited).
    bool FinishWaited() {
        bool ran = false;
        // The click is synchronous, so this zero timeout fires only if a nested event loop ran
        // during Finish.
        QTimer::singleShot(0, [&ran] { ran = true; });
        Control<QAbstractButton>(kFinish)->click();
        const bool waited = ran;
        uitestkit::Pump(10ms);
        return waited;
    }

    testkit::TempDir data_;
    modeltest::ScopedEnv home_{"XDG_DATA_HOME", data_.Path().string()};
    // The runtime folder is set as well as the data folder, so both point into the temporary
    // folder.
    modeltest::ScopedEnv runtime_{"XDG_RUNTIME_DIR", data_.Path().string()};
    uitestkit::RecordingMessageService boxes_;
    RecordingOpener opener_;
    fakemachine::Machine machine_;
    EntryManager manager_;
    QPointer<Wizard> wizard_;
};

TEST_F(WizardTest, ThePolicyChoosesTheUserPageAndBackRetracesTheWay) {
    // Policy 1 leads to the user list on page 108, and policy 2 to typed credentials on page 109.
    for (const int policy : {1, 2}) {
        SCOPED_TRACE(policy);
        machine_.SetSecurityPolicy(policy);
        Open();
        const int userPage = policy == 1 ? 108 : 109;
        EXPECT_EQ(wizard_->currentId(), 107);
        EXPECT_EQ(wizard_->windowTitle(), QString::fromUtf8("監視ユーザー追加ウィザード 1/3"));
        // Next stays off until a host and a port are given.
        EXPECT_FALSE(NextEnabled());
        if (policy == 1) Shot(107);
        TypeMachine(QStringLiteral("127.0.0.1"), machine_.HttpPort());
        EXPECT_TRUE(NextEnabled());
        wizard_->next();
        ASSERT_EQ(wizard_->currentId(), userPage);
        EXPECT_EQ(wizard_->windowTitle(), QString::fromUtf8("監視ユーザー追加ウィザード 2/3"));
        wizard_->back();
        EXPECT_EQ(wizard_->currentId(), 107);
        wizard_->next();
        ASSERT_EQ(wizard_->currentId(), userPage);
        if (policy == 1) {
            PickUser(0);
            Type(Control<QLineEdit>(kPickedPassword), QStringLiteral("secret"));
        } else {
            Type(Control<QLineEdit>(kTypedAccount), QStringLiteral("alice"));
            Type(Control<QLineEdit>(kTypedPassword), QStringLiteral("secret"));
        }
        Shot(userPage);
        wizard_->next();
        ASSERT_EQ(wizard_->currentId(), 110);
        EXPECT_EQ(wizard_->windowTitle(), QString::fromUtf8("監視ユーザー追加ウィザード 3/3"));
        if (policy == 1) Shot(110);
        wizard_->back();
        EXPECT_EQ(wizard_->currentId(), userPage);
        // From the user page, Back leads to the machine page.
        EXPECT_EQ(static_cast<Tessel::UI::EntryWizard::Page*>(wizard_->currentPage())->GetBackTarget(), 107);
        // Cancel at any step leaves the entries as they were.
        wizard_->reject();
        EXPECT_FALSE(wizard_->isVisible());
        EXPECT_TRUE(Entries(manager_).empty());
        EXPECT_TRUE(boxes_.Boxes().empty());
        // Deleted so the next policy starts with a new wizard.
        delete wizard_.data();
    }
}

TEST_F(WizardTest, AMachineThatDoesNotAnswerStopsOrPassesAsTheConnectionCheckSays) {
    // A port that nothing listens on.
    std::uint16_t closed = 0;
    {
        // The machine is gone at the end of this block, which leaves its port with nothing
        // listening.
        fakemachine::Machine gone;
        closed = gone.HttpPort();
    }
    struct Case {
        const char* what;
        int policy;  // 0: no answer
        bool check;
    };
    // With the check on, policies 0 and 3 and a silent port all stop on the machine page with one
    // box. With the check off, the wizard goes on to the typed user page.
    for (const Case c : {Case{"policy 0", 0, true}, Case{"policy 3", 3, true}, Case{"no answer", -1, true},
                         Case{"policy 3", 3, false}, Case{"no answer", -1, false}}) {
        SCOPED_TRACE(std::string(c.what) + (c.check ? ", checked" : ", unchecked"));
        // Rewrites config.dat for each case, so only this case's check setting is loaded.
        LoadConfig({{"UI_CHECK_CONNECT_NEW_ENTRY", c.check ? "1" : "0"}});
        if (c.policy >= 0) machine_.SetSecurityPolicy(c.policy);
        boxes_.Clear();
        Open();
        TypeMachine(QStringLiteral("127.0.0.1"), c.policy >= 0 ? machine_.HttpPort() : closed);
        wizard_->next();
        if (c.check) {
            EXPECT_EQ(wizard_->currentId(), 107);
            ASSERT_EQ(boxes_.Boxes().size(), 1u);
            EXPECT_EQ(boxes_.Boxes()[0].text, Text(180));
        } else {
            EXPECT_EQ(wizard_->currentId(), 109);
            EXPECT_TRUE(boxes_.Boxes().empty());
        }
        delete wizard_.data();
    }
}

TEST_F(WizardTest, TheListFillsTheFieldsAndTheManualBoxClearsThem) {
    {
        std::lock_guard lock(g_agentMutex);
        // The second record has no name, so its row shows the IPv4 address.
        g_agent.found = {Record(u"10.0.0.5", u"Lobby", 8080, 8443), Record(u"10.0.0.6", u"", 80, 0)};
    }
    Open();
    auto* list = Control<QListWidget>(kList);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Lobby"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("10.0.0.6"));
    // The fill on showing made one list call, with flag 1.
    EXPECT_EQ(g_agent.flags, std::vector<std::int32_t>{1});

    // SSL is the page's own: a pick keeps it.
    Click(kSSL);
    list->setCurrentRow(0);
    EXPECT_EQ(Control<QLabel>(kName)->text(), QStringLiteral("Lobby"));
    EXPECT_EQ(Control<QLineEdit>(kHost)->text(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(Control<QLineEdit>(kHttp)->text(), QStringLiteral("8080"));
    EXPECT_EQ(Control<QLineEdit>(kHttps)->text(), QStringLiteral("8443"));
    EXPECT_TRUE(Control<QCheckBox>(kSSL)->isChecked());
    // A host picked from the list can't be edited.
    EXPECT_TRUE(Control<QLineEdit>(kHost)->isReadOnly());
    EXPECT_TRUE(NextEnabled());

    // Manual entry clears the name and host and resets the ports to 80 and 443. It also locks the
    // list and the search button.
    Click(kManual);
    EXPECT_EQ(Control<QLabel>(kName)->text(), QString());
    EXPECT_EQ(Control<QLineEdit>(kHost)->text(), QString());
    EXPECT_EQ(Control<QLineEdit>(kHttp)->text(), QStringLiteral("80"));
    EXPECT_EQ(Control<QLineEdit>(kHttps)->text(), QStringLiteral("443"));
    EXPECT_FALSE(list->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(kSearch)->isEnabled());
    EXPECT_FALSE(Control<QLineEdit>(kHost)->isReadOnly());
    // An empty host keeps Next off.
    EXPECT_FALSE(NextEnabled());
    Type(Control<QLineEdit>(kHost), QStringLiteral("printer.example"));
    EXPECT_TRUE(NextEnabled());
    // Digits beyond 32 bits are refused, never wrapped, whichever port they are.
    Type(Control<QLineEdit>(kHttp), QStringLiteral("4294967376"));
    // 4294967376 is 2^32 + 80. Wrapping would give the valid port 80, so Next being off shows the
    // value is refused.
    EXPECT_FALSE(NextEnabled());
    Type(Control<QLineEdit>(kHttp), QStringLiteral("80"));
    // 4294967739 is 2^32 + 443; the HTTPS field is held to the same rule.
    Type(Control<QLineEdit>(kHttps), QStringLiteral("4294967739"));
    EXPECT_FALSE(NextEnabled());

    // Leaving manual entry empties both ports and gives the list back. Nothing is picked, so Next
    // is off.
    Click(kManual);
    EXPECT_EQ(Control<QLineEdit>(kHttp)->text(), QString());
    EXPECT_EQ(Control<QLineEdit>(kHttps)->text(), QString());
    EXPECT_TRUE(list->isEnabled());
    EXPECT_FALSE(NextEnabled());

    // A new search asks the library to search again, then lists what it found.
    {
        std::lock_guard lock(g_agentMutex);
        g_agent.found = {Record(u"10.0.0.7", u"Annex", 80, 443)};
    }
    Control<QPushButton>(kSearch)->click();
    // After the opening 1, the button makes two list calls: 0, then 1.
    EXPECT_EQ(g_agent.flags, (std::vector<std::int32_t>{1, 0, 1}));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Annex"));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

TEST_F(WizardTest, AFailedSearchLeavesAnEmptyListAndManualEntryWorking) {
    struct Case {
        std::int32_t status;
        const char* text;
        MessageIcon icon;
    };
    // Status 2 shows the warning with text 180. Status 4 shows the critical unsupported-operation
    // text.
    for (const Case c : {Case{2, nullptr, MessageIcon::Warning}, Case{4, "An unsupported operation was attempted.",
                                                                      MessageIcon::Critical}}) {
        SCOPED_TRACE(c.status);
        {
            std::lock_guard lock(g_agentMutex);
            g_agent = Agent{};
            g_agent.failure = c.status;
        }
        boxes_.Clear();
        Open();
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        EXPECT_EQ(boxes_.Boxes()[0].text, c.text ? QString::fromLatin1(c.text) : Text(180));
        EXPECT_EQ(boxes_.Boxes()[0].icon, c.icon);
        EXPECT_EQ(Control<QListWidget>(kList)->count(), 0);

        // Searching again fails the same way; the list stays empty.
        {
            std::lock_guard lock(g_agentMutex);
            // failure is still set, so these records are never returned.
            g_agent.found = {Record(u"10.0.0.7", u"Annex", 80, 443)};
        }
        Control<QPushButton>(kSearch)->click();
        EXPECT_EQ(boxes_.Boxes().size(), 2u);
        EXPECT_EQ(Control<QListWidget>(kList)->count(), 0);

        // A failed search doesn't block the manual path to the user list.
        TypeMachine(QStringLiteral("127.0.0.1"), machine_.HttpPort());
        wizard_->next();
        EXPECT_EQ(wizard_->currentId(), 108);
        delete wizard_.data();
    }
}

TEST_F(WizardTest, TheUserListLoadsForEachNewHostOnly) {
    Open();
    // localhost now; the upper-case spelling below counts as a new host.
    TypeMachine(QStringLiteral("localhost"), machine_.HttpPort());
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), 108);
    auto* users = Control<QTreeView>(kUsers);
    ASSERT_EQ(users->model()->rowCount(), 2);
    EXPECT_EQ(users->model()->index(0, 0).data().toString(), QStringLiteral("001"));
    EXPECT_EQ(users->model()->index(1, 1).data().toString(), QStringLiteral("bob"));
    // One user-list request so far.
    EXPECT_EQ(Count(machine_, "GETUSERLIST"), 1u);
    // No row: nothing to type a password for.
    EXPECT_TRUE(Control<QLineEdit>(kPickedPassword)->isReadOnly());
    PickUser(0);
    EXPECT_EQ(Control<QLabel>(kUserName)->text(), QStringLiteral("Alice Example"));
    EXPECT_EQ(Control<QLabel>(kAccount)->text(), QStringLiteral("alice"));
    EXPECT_FALSE(Control<QLineEdit>(kPickedPassword)->isReadOnly());

    // The same host: no reload. A host that differs in case only: a reload.
    wizard_->back();
    // Back and Next on the same host reuse the loaded list.
    wizard_->next();
    EXPECT_EQ(Count(machine_, "GETUSERLIST"), 1u);
    wizard_->back();
    // The host is compared by case, so LOCALHOST loads again.
    Type(Control<QLineEdit>(kHost), QStringLiteral("LOCALHOST"));
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), 108);
    EXPECT_EQ(Count(machine_, "GETUSERLIST"), 2u);

    // A reload that fails on the same host keeps the list.
    machine_.SetScript("GETUSERLIST", Closed());
    Control<QPushButton>(kReload)->click();
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(180));
    EXPECT_EQ(users->model()->rowCount(), 2);

    // A load for a new host that fails leaves no other machine's users behind.
    fakemachine::Machine other(At("127.0.0.2"));
    other.SetScript("GETUSERLIST", Closed());
    wizard_->back();
    TypeMachine(QStringLiteral("127.0.0.2"), other.HttpPort());
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), 108);
    EXPECT_EQ(boxes_.Boxes().size(), 2u);
    // A failed load for a new host empties the list, the account label and Next.
    EXPECT_EQ(users->model()->rowCount(), 0);
    EXPECT_EQ(Control<QLabel>(kAccount)->text(), QString());
    EXPECT_FALSE(NextEnabled());

    // A machine without users: 161 with the information icon.
    fakemachine::Machine empty(At("127.0.0.3"));
    wizard_->back();
    TypeMachine(QStringLiteral("127.0.0.3"), empty.HttpPort());
    wizard_->next();
    ASSERT_EQ(boxes_.Boxes().size(), 3u);
    EXPECT_EQ(boxes_.Boxes()[2].text, Text(161));
    EXPECT_EQ(boxes_.Boxes()[2].icon, MessageIcon::Information);
}

TEST_F(WizardTest, NextStaysDisabledForPasswordsAndIdsThatCannotBeStored) {
    fakemachine::Machine typed(At("127.0.0.2"));
    typed.SetSecurityPolicy(2);
    struct Case {
        QString id, password;
        bool valid;
    };
    // A password of 28 characters passes and 29 fails. A non-ASCII password fails, and an empty
    // one passes.
    const Case cases[] = {
        {QStringLiteral("alice"), QString(28, QLatin1Char('p')), true},
        {QStringLiteral("alice"), QString(29, QLatin1Char('p')), false},
        {QStringLiteral("alice"), QString::fromUtf8("pässword"), false},
        {QStringLiteral("alice"), QString(), true},
    };
    Open();
    TypeMachine(QStringLiteral("127.0.0.2"), typed.HttpPort());
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), 109);
    // The typed page starts with no account, so Next is off.
    EXPECT_FALSE(NextEnabled()) << "no account ID yet";
    for (const Case& c : cases) {
        Type(Control<QLineEdit>(kTypedAccount), c.id);
        Type(Control<QLineEdit>(kTypedPassword), c.password);
        EXPECT_EQ(NextEnabled(), c.valid) << c.password.size();
    }
    // An empty account turns Next off whatever the password.
    Type(Control<QLineEdit>(kTypedAccount), QString());
    EXPECT_FALSE(NextEnabled());

    wizard_->back();
    TypeMachine(QStringLiteral("127.0.0.1"), machine_.HttpPort());
    wizard_->next();
    ASSERT_EQ(wizard_->currentId(), 108);
    // The picked page applies the same password rule, here with bob.
    PickUser(1);
    for (const Case& c : cases) {
        Type(Control<QLineEdit>(kPickedPassword), c.password);
        EXPECT_EQ(NextEnabled(), c.valid) << c.password.size();
    }
}

TEST_F(WizardTest, TheMachineJudgesThePasswordWhenTheConfigurationAsks) {
    Open();
    TypeMachine(QStringLiteral("127.0.0.1"), machine_.HttpPort());
    wizard_->next();
    PickUser(0);
    Type(Control<QLineEdit>(kPickedPassword), QStringLiteral("wrong"));
    // The machine refuses the wrong password, so the page stays and box 216 shows.
    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), 108);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(216));

    // A transport failure is a communication error, and the page stays.
    machine_.SetScript("AUTHENTICATE", Closed());
    // The right password now, but the authentication request closes without a reply.
    Type(Control<QLineEdit>(kPickedPassword), QStringLiteral("secret"));
    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), 108);
    ASSERT_EQ(boxes_.Boxes().size(), 2u);
    EXPECT_EQ(boxes_.Boxes()[1].text, Text(180));

    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), 110);
    // The confirmation carries the picked account.
    EXPECT_EQ(wizard_->GetEntryProperty().GetUser().GetID(), u"alice");

    // Unchecked, nothing is asked.
    LoadConfig({{"UI_CHECK_AUTHENTICATE_NEW_ENTRY", "0"}});
    // The request count before this pass, to show that Next asks nothing.
    const std::size_t asked = Count(machine_, "AUTHENTICATE");
    wizard_->back();
    Type(Control<QLineEdit>(kPickedPassword), QStringLiteral("wrong"));
    wizard_->next();
    EXPECT_EQ(wizard_->currentId(), 110);
    EXPECT_EQ(Count(machine_, "AUTHENTICATE"), asked);
    // Unchecked, the wrong password is kept as typed.
    EXPECT_EQ(wizard_->GetEntryProperty().GetUser().GetPassword().GetText(), u"wrong");
    EXPECT_EQ(boxes_.Boxes().size(), 2u);
}

TEST_F(WizardTest, ATypedUserKeepsNoDisplayNameOfAnEarlierPick) {
    fakemachine::Machine typed(At("127.0.0.2"));
    typed.SetSecurityPolicy(2);
    typed.AddUser({"carol", "Carol", "pw"});
    Open();
    ToConfirmation(QStringLiteral("127.0.0.1"), machine_.HttpPort(), "alice", "secret");
    const auto& picked = wizard_->GetEntryProperty().GetUser().GetName();
    EXPECT_TRUE(picked && *picked == u"Alice Example");
    // Two Backs lead from the confirmation through the user page to the machine page.
    wizard_->back();
    wizard_->back();
    ToConfirmation(QStringLiteral("127.0.0.2"), typed.HttpPort(), "carol", "pw");
    // Unchecking the items box means no page opens after Finish.
    Control<QCheckBox>(kNotificationItems)->click();
    EXPECT_FALSE(FinishWaited());
    const auto entries = Entries(manager_);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].GetUser().GetID(), u"carol");
    // The typed account carries no display name, even though alice's was set before.
    EXPECT_FALSE(entries[0].GetUser().GetName());
    EXPECT_EQ(entries[0].GetMFP().GetHost(), u"127.0.0.2");
}

TEST_F(WizardTest, FinishAsksBeforeASecondEntryOfAHost) {
    // An existing entry on the same host, so Finish asks question 182.
    Append(manager_, entrytest::Property(u"127.0.0.1", false));
    for (const MessageAnswer answer : {MessageAnswer::No, MessageAnswer::Yes}) {
        Open();
        ToConfirmation(QStringLiteral("127.0.0.1"), machine_.HttpPort(), "alice", "secret");
        boxes_.Clear();
        boxes_.Answer(answer);
        Control<QAbstractButton>(kFinish)->click();
        ASSERT_EQ(boxes_.Boxes().size(), 1u);
        EXPECT_EQ(boxes_.Boxes()[0].text, Text(182));
        EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Question);
        // No keeps the wizard open on the confirmation page; Yes closes it.
        EXPECT_EQ(wizard_->isVisible(), answer == MessageAnswer::No);
        EXPECT_EQ(wizard_->currentId(), 110);
        // Either answer leaves the database with its one earlier entry.
        EXPECT_EQ(Entries(manager_).size(), 1u);
        delete wizard_.data();
    }
    EXPECT_TRUE(opener_.Opened().empty());
}

TEST_F(WizardTest, FinishOpensTheNotificationItemsPageWithoutWaitingForAnUnmonitoredEntry) {
    struct Case {
        bool monitored;
        bool items;
    };
    // Nothing subscribes here, so a wait would last long.
    Tessel::Limits::SUBSCRIPTION_WAIT_MS = 600000;
    for (const Case c : {Case{true, false}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << c.monitored << c.items);
        // A new manager per case, so each case finds exactly one entry.
        EntryManager manager;
        // The default monitoring setting decides whether the new entry is monitored.
        LoadConfig({{"ENTRY_DEFAULT_ENABLE_MONITORING", c.monitored ? "1" : "0"}});
        Open(manager);
        ToConfirmation(QStringLiteral("127.0.0.1"), machine_.HttpPort(), "bob", "hunter2");
        // The items box starts checked, so a click turns the page off.
        if (!c.items) Control<QCheckBox>(kNotificationItems)->click();
        const auto opened = opener_.Opened().size();
        EXPECT_FALSE(FinishWaited());
        EXPECT_FALSE(wizard_->isVisible());
        const auto entries = Entries(manager);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].GetMonitoring(), c.monitored);
        EXPECT_EQ(entries[0].GetUser().GetID(), u"bob");
        EXPECT_EQ(entries[0].GetUser().GetPassword().GetText(), u"hunter2");
        // One more page opens exactly when the items box was left on.
        ASSERT_EQ(opener_.Opened().size(), opened + (c.items ? 1 : 0));
        if (c.items) {
            EXPECT_EQ(opener_.Opened().back(),
                      "http://127.0.0.1:" + std::to_string(machine_.HttpPort()) + "/pcapp/tessel?KVD=4&UN=bob");
        }
        delete wizard_.data();
    }
    // Sets back the wait changed above, before the fixture's teardown.
    entrytest::SetLimits();
}

TEST_F(WizardTest, FinishAtTheEntryLimitAddsNothingAndCloses) {
    Open();
    ToConfirmation(QStringLiteral("127.0.0.1"), machine_.HttpPort(), "alice", "secret");
    // Another window filled the database meanwhile.
    Tessel::Limits::ENTRY_MAX = 1;
    // The one allowed entry is taken after the wizard was opened.
    Append(manager_, entrytest::Property(u"10.0.0.9"));
    Control<QAbstractButton>(kFinish)->click();
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    EXPECT_EQ(boxes_.Boxes()[0].text, Text(120));
    EXPECT_EQ(boxes_.Boxes()[0].icon, MessageIcon::Critical);
    // At the limit, Finish shows box 120, closes the wizard and stores nothing.
    EXPECT_FALSE(wizard_->isVisible());
    EXPECT_EQ(Entries(manager_).size(), 1u);
    EXPECT_TRUE(opener_.Opened().empty());
    entrytest::SetLimits();
}

TEST_F(WizardTest, WhileTheMachineIsAskedTimersAndPopupsGoOnAndCancelIsDropped) {
    // Holds the settings reply 600 ms, so Next waits that long.
    machine_.SetScript("GETMACHINESETTINGS", Delayed(600ms));
    Open();
    TypeMachine(QStringLiteral("127.0.0.1"), machine_.HttpPort());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    QWidget popup;
    Tessel::UI::RegisterPopup(&popup);
    bool popupShown = false, cursor = false;
    // Fires 100 ms into the wait. It shows a registered popup, checks the wait cursor, then tries
    // Cancel and Escape.
    QTimer::singleShot(100, [&] {
        popup.show();
        popupShown = popup.isVisible();
        cursor = QGuiApplication::overrideCursor() != nullptr;
        QTest::mouseClick(Control<QAbstractButton>(IDCANCEL), Qt::LeftButton);
        QTest::keyClick(wizard_.data(), Qt::Key_Escape);
    });
    // Next blocks through the wait while the timer above runs.
    wizard_->next();
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(popupShown);
    EXPECT_TRUE(cursor);
    // Once the wait ends, the cursor is back, the wizard is still open, and the user page is
    // reached.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(wizard_->isVisible());
    EXPECT_EQ(wizard_->currentId(), 108);
}

// The list through the real search agent.
TEST_F(WizardTest, TheListComesFromTheSearchAgentAndRefreshSearchesAgain) {
    // Searches through the loopback responder rather than the scripted agent.
    searchtest::LoopbackSearch search(1);
    searchresponder::Responder& responder = search.responder;
    responder.SetScript({{"127.20.1.9", searchresponder::MachineReply("127.20.1.9", "Alpha", 8080, 0), 1}});

    // The linked search agent, not kAgent, fills the list.
    wizard_ = new Wizard(manager_, nullptr, Tessel::SearchAgent::Linked());
    wizard_->show();
    auto* list = Control<QListWidget>(kList);
    ASSERT_TRUE(uitestkit::PumpUntil([list] { return list->count() == 1; }));
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha"));
    list->setCurrentRow(0);
    EXPECT_EQ(Control<QLineEdit>(kHost)->text(), QStringLiteral("127.20.1.9"));
    EXPECT_EQ(Control<QLineEdit>(kHttp)->text(), QStringLiteral("8080"));

    responder.SetScript({{"127.20.1.9", searchresponder::MachineReply("127.20.1.9", "Alpha"), 1},
                         {"127.10.10.10", searchresponder::MachineReply("127.10.10.10", "Beta"), 1}});
    // The request count before the refresh, so the check below sees the new search.
    const std::size_t searches = responder.Requests().size();
    Control<QPushButton>(kSearch)->click();
    EXPECT_GT(responder.Requests().size(), searches);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Beta"));
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// The close sequence cuts the search's wait for answers: the program's end is not held for the
// search time, and the cut search shows no box.
TEST_F(WizardTest, TheQuitCutsTheSearchAgentsWait) {
    searchtest::LoopbackSearch search(60);
    QTimer quit;
    QObject::connect(&quit, &QTimer::timeout, [&] {
        // Waits until the search has reached the responder, so quitting cuts a wait that has
        // begun.
        if (search.responder.Requests().empty()) return;
        Tessel::UI::SetQuitting(true);
        quit.stop();
    });
    quit.start(10);
    QElapsedTimer clock;
    clock.start();
    wizard_ = new Wizard(manager_, nullptr, Tessel::SearchAgent::Linked());
    wizard_->show();
    // The list fills in a queued call whose wait runs its own loop: pumping runs it to its end.
    const bool ended = uitestkit::PumpUntil(
        [&quit] { return !quit.isActive() && QGuiApplication::overrideCursor() == nullptr; });
    const qint64 elapsed = clock.elapsed();
    // Cleared right after the pump, before the checks and the teardown, so nothing later sees the
    // program as quitting.
    Tessel::UI::SetQuitting(false);
    EXPECT_TRUE(ended) << "the search reached the responder and its wait ended";
    // Well under the 60 s search the responder was given.
    EXPECT_LT(elapsed, 10000) << "not the 60 s of the search time";
    EXPECT_EQ(Control<QListWidget>(kList)->count(), 0);
    EXPECT_TRUE(boxes_.Boxes().empty());
}

// With the engine running, Finish waits for the new entry's subscriber, then opens the page.
TEST(WizardEngineTest, FinishWaitsForTheSubscriptionOfAMonitoredEntry) {
    // Without the fixture, the test makes sure the application exists itself.
    uitestkit::App();
    enginefakes::EngineFixture engine;
    entrytest::SetLimits();
    // Long enough for the engine's subscriber to answer.
    Tessel::Limits::SUBSCRIPTION_WAIT_MS = 10000;
    LoadConfig();
    fakemachine::Machine machine;
    machine.AddUser({"alice", "Alice Example", "secret"});
    uitestkit::RecordingMessageService boxes;
    RecordingOpener opener;
    engine.Start();
    {
        std::lock_guard lock(g_agentMutex);
        g_agent = Agent{};
    }
    // The wizard works on the running engine's entries, so its subscriber sees the new entry.
    QPointer<Wizard> wizard = new Wizard(engine.Entries(), nullptr, kAgent);
    wizard->show();
    ASSERT_TRUE(uitestkit::PumpUntil([] {
        std::lock_guard lock(g_agentMutex);
        return !g_agent.flags.empty();
    }));
    auto* manual = uitestkit::Find<QCheckBox>(wizard.data(), kManual);
    manual->setChecked(true);
    // setChecked doesn't emit clicked, and the wizard reacts to clicked, so the signal is emitted
    // by hand.
    emit manual->clicked(true);
    Type(uitestkit::Find<QLineEdit>(wizard.data(), kHost), QStringLiteral("127.0.0.1"));
    Type(uitestkit::Find<QLineEdit>(wizard.data(), kHttp), QString::number(machine.HttpPort()));
    wizard->next();
    auto* users = uitestkit::Find<QTreeView>(wizard.data(), kUsers);
    users->setCurrentIndex(users->model()->index(0, 0));
    Type(uitestkit::Find<QLineEdit>(wizard.data(), kPickedPassword), QStringLiteral("secret"));
    wizard->next();
    ASSERT_EQ(wizard->currentId(), 110);
    uitestkit::Find<QAbstractButton>(wizard.data(), kFinish)->click();
    // Finish returns only after the wait, with the wizard closed.
    EXPECT_FALSE(wizard->isVisible());
    // The subscriber answered before the page opened.
    EXPECT_TRUE(machine.Subscription("alice").has_value());
    const auto entries = Entries(engine.Entries());
    ASSERT_EQ(entries.size(), 1u);
    // The stored state shows the subscriber answered.
    EXPECT_EQ(entries[0].GetSubscriptionState(), EntryProperty::kSubscribed);
    EXPECT_EQ(opener.Opened(),
              std::vector<std::string>{"http://127.0.0.1:" + std::to_string(machine.HttpPort()) +
                                       "/pcapp/tessel?KVD=4&UN=alice"});
    EXPECT_TRUE(boxes.Boxes().empty());
    // The wizard is deleted before the engine closes.
    delete wizard.data();
    engine.Close();
}

}  // namespace
