// The virtual list over entries and over a machine's users, read through its model.

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "../entry_test_support.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/EntryListCtrl.h"
#include "Tessel/UI/UserListCtrl.h"
#include "Tessel/Utility/LoadString.h"
#include "fakemachine/machine.h"
#include "uitestkit/uitestkit.h"

namespace {

using namespace Tessel;
using namespace Tessel::UI;
using MonitoredEntry::EntryManager;
using MonitoredEntry::EntryProperty;
using Key = BasicID<long>;
using namespace std::string_literals;

// Builds expected strings from UTF-8 literals, so that the non-ASCII status, notice and header
// texts compare equal to the QStrings the model returns.
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Reads rows and cells through the model, as the view paints them.
template <class List>
QStringList Cells(const List& list, int column) {
    // Reads rowCount on each pass and asks only for Qt::DisplayRole, so the result is the
    // displayed text in the list's current sort order; cells without text come back as empty
    // strings.
    QStringList cells;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        cells << list.model()->index(row, column).data(Qt::DisplayRole).toString();
    return cells;
}

template <class List>
void ClickHeader(List& list, int column) {
    // Clicks 4 pixels inside the section's left edge, halfway down the header, through the header
    // viewport. The header's own click handling runs: the sort flip and, in ListFailures, the
    // failure guard.
    QHeaderView* header = list.header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 4, header->height() / 2));
}

// Only fills event logs so that the unread column has something to count. Every field is fixed
// except the event's name, which is "event " followed by the character u'0' + n.
MonitoredEntry::EventProperty Event(int n) {
    return MonitoredEntry::EventProperty(u"Fax", u"1", "fax", u"1", u"event " + std::u16string(1, char16_t(u'0' + n)),
                                         boost::none, boost::none, boost::none, "0", boost::none,
                                         RSS::EventTime("Mon, 05 Jan 2009 10:20:30 +0900"));
}

// One entry as Add builds it: subscription and fetchError feed the status column, notice and voice
// the notice column, and unread is the number of events appended to its log.
struct EntrySpec {
    boost::optional<std::u16string> name;
    std::u16string host;
    boost::optional<std::u16string> userName;
    std::u16string account;
    bool monitoring;
    std::int32_t subscription, fetchError;
    bool notice, voice;
    int unread;
};

class EntryList : public uitestkit::Test {
protected:
    void SetUp() override {
        entrytest::SetLimits();
        // e0: error; e1: monitored; e2: not monitored, named by its host.
        ids_.push_back(Add({u"a lobby"s, u"10.0.0.1", u"Yoko"s, u"yoko", true, 1, 1, true, false, 0}));
        // No display name, so the user column shows the account "kenji", as CellsHeadersAndWidths
        // checks.
        ids_.push_back(Add({u"B office"s, u"10.0.0.2", boost::none, u"kenji", true, 1, 0, false, false, 2}));
        ids_.push_back(Add({boost::none, u"c.example", u"Aiko"s, u"aiko", false, 0, 0, false, true, 1}));
    }

    // The subscription state, fetch error and events are set on a copy of the stored entry and
    // written back with SetEntry inside the same transaction. A single Commit then publishes the
    // finished entry.
    Key Add(const EntrySpec& spec) {
        MonitoredEntry::Config config = entrytest::ValidConfig();
        config.Notice = spec.notice;
        config.NoticeVoice = spec.voice;
        EntryManager::Transaction transaction(manager_);
        const Key id = transaction.Append(EntryProperty(
            spec.monitoring, MonitoredEntry::MFP(spec.name, spec.host, 80, 443, false),
            MonitoredEntry::User(spec.userName, spec.account, MonitoredEntry::Password()), config));
        auto entry = manager_.GetEntryDB().CopyEntry(id);
        EntryProperty property = entry->GetProperty();
        property.SetSubscriptionState(spec.subscription);
        property.SetFetchError(spec.fetchError);
        entry->SetProperty(property);
        auto log = entry->GetEventLog();
        for (int i = 0; i < spec.unread; ++i) log->Append(Event(i));
        entry->SetEventLog(log);
        transaction.SetEntry(entry);
        transaction.Commit();
        return id;
    }

    void Rename(Key id, const std::u16string& name) {
        // ChangeEntryProperty returns false when it changed nothing, and ASSERT_TRUE then ends the
        // test. Only the name changes, so the list's key set stays the same, which the refresh
        // test relies on.
        ASSERT_TRUE(MonitoredEntry::ChangeEntryProperty(manager_, id, [&name](EntryProperty& property) {
            MonitoredEntry::MFP mfp = property.GetMFP();
            mfp.SetName(name);
            property.SetMFP(mfp);
        }));
    }

    void Remove(Key id) {
        // The list is not told about the removal; tests call Refresh themselves, or on purpose
        // leave it out, as AVanishedKeyGivesAnEmptyCell does.
        EntryManager::Transaction transaction(manager_);
        manager_.GetEntryDB().Remove(id);
        transaction.Commit();
    }

    // The entry manager dialog's list, with the unread column after its four.
    std::unique_ptr<EntryListCtrl> MakeList(std::size_t sortColumn = 0) {
        auto list = std::make_unique<EntryListCtrl>();
        list->setObjectName("1082");
        // The tester is created before the source, columns and first Refresh are set, so it checks
        // each model change they cause; in Fatal mode a broken model contract ends the run.
        tester_ = std::make_unique<QAbstractItemModelTester>(list->model(),
                                                             QAbstractItemModelTester::FailureReportingMode::Fatal);
        list->SetSource(&source_);
        // The loop reads widths[i] for all five names, so the loaded list must hold at least four
        // numbers; the 36 appended here is the unread column's width.
        std::vector<int> widths = LoadNumberList(106);
        widths.push_back(36);
        const char* names[] = {"MFPNameColumn", "StatusColumn", "UserNameColumn", "EnableNoticeColumn", "UnreadIconColumn"};
        for (std::size_t i = 0; i < std::size(names); ++i)
            list->AddColumn(EntryListCtrl::CreateColumn(manager_, names[i], widths[i]));
        // Set before the first Refresh, so the first key order is already sorted by this column;
        // EachColumnSorts... builds one list per column and depends on this.
        list->SetSortColumn(sortColumn);
        list->resize(900, 200);
        list->show();
        // Reads the keys from source_ and sorts them; Order and Cells show the result of this
        // call.
        list->Refresh();
        return list;
    }

    // The keys in display order as they stood at the last Refresh, not the entries in the manager
    // now.
    std::vector<Key> Order(const EntryListCtrl& list) const { return *list.GetKeys(); }
    std::vector<Key> Ids(std::initializer_list<int> indices) const {
        std::vector<Key> keys;
        // at() throws for an index that no entry was added for, so a wrong case fails loudly
        // instead of reading past the vector.
        for (int i : indices) keys.push_back(ids_.at(static_cast<std::size_t>(i)));
        return keys;
    }

    EntryManager manager_;
    EntryListSource source_{manager_};
    std::vector<Key> ids_;
    std::unique_ptr<QAbstractItemModelTester> tester_;
};

TEST_F(EntryList, EachColumnSortsAscendingWithTiesInIdentifierOrder) {
    struct Case {
        const char* name;
        std::size_t column;
        std::initializer_list<int> order;
    };
    // Traced from SetUp: names "B office" < "a lobby" because 'B' is 0x42 and 'a' is 0x61, and e2
    // sorts as "c.example". Statuses are e1 0, e2 1, e0 2. Users "Aiko" < "Yoko" < "kenji". e0 and
    // e2 each have one switch on and tie, so identifier order decides. Unread counts are 0, 2 and
    // 1.
    const Case cases[] = {
        {"names by code unit: B before a, the host for a missing name", 0, {1, 0, 2}},
        {"status 0 before 1 before 2", 1, {1, 2, 0}},
        {"user by display name, else the account", 2, {2, 0, 1}},
        {"both notice switches off first, ties in identifier order", 3, {1, 0, 2}},
        {"by unread count", 4, {0, 2, 1}},
    };
    for (const Case& c : cases) {
        // A fresh list each pass, so no sort direction carries over from the previous case.
        auto list = MakeList(c.column);
        EXPECT_EQ(Order(*list), Ids(c.order)) << c.name;
    }
}

TEST_F(EntryList, CellsHeadersAndWidths) {
    auto list = MakeList();
    uitestkit::Shot(list.get());
    // The expectations below are row by row, so they hold only in this order.
    ASSERT_EQ(Order(*list), Ids({1, 0, 2}));
    EXPECT_EQ(Cells(*list, 0), QStringList({"B office", "a lobby", "c.example"}));
    EXPECT_EQ(Cells(*list, 1), QStringList({Q("監視中"), Q("エラー"), Q("監視しない")}));
    EXPECT_EQ(Cells(*list, 2), QStringList({"kenji", "Yoko", "Aiko"}));
    EXPECT_EQ(Cells(*list, 3), QStringList({Q("×"), Q("○"), Q("○")}));
    // Equal cacheKeys mean the cell shows the very icon held in the list's image list, not a
    // look-alike.
    const auto image = [&](int row) {
        return list->model()->index(row, 4).data(Qt::DecorationRole).value<QIcon>().cacheKey();
    };
    // Row 0 is e1 with two unread events and row 1 is e0 with none.
    EXPECT_EQ(image(0), list->GetImageList().at(2).cacheKey()) << "unread events";
    EXPECT_EQ(image(1), list->GetImageList().at(1).cacheKey()) << "none unread";
    EXPECT_FALSE(list->model()->index(0, 0).data(Qt::FontRole).isValid()) << "entry lists draw in normal weight";

    // The unread column has no header text; its header shows image 0 instead, as checked after the
    // loop.
    const QStringList headers = {Q("機器名称"), Q("状態"), Q("ユーザー名"), Q("通知設定"), ""};
    const int widths[] = {275, 100, 170, 80, 36};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), headers[c]) << c;
        EXPECT_EQ(list->header()->sectionSize(c), widths[c]) << c;
    }
    EXPECT_EQ(list->model()->headerData(4, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().cacheKey(),
              list->GetImageList().at(0).cacheKey());
    // An unknown column name yields nullptr rather than an exception.
    EXPECT_EQ(EntryListCtrl::CreateColumn(manager_, "EventNameColumn", 10), nullptr);
}

// Each column keeps its own direction. Status descending puts e0 (2), e2 (1), e1 (0) in that
// order. Going back to column 0 flips it from its last state, ascending, to descending, not from
// the status column's state.
TEST_F(EntryList, HeaderClicksFlipEachColumnsOwnDirection) {
    auto list = MakeList();
    ClickHeader(*list, 0);
    EXPECT_EQ(Order(*list), Ids({2, 0, 1})) << "the first click, also on the first sort column, sorts descending";
    ClickHeader(*list, 0);
    EXPECT_EQ(Order(*list), Ids({1, 0, 2}));
    ClickHeader(*list, 1);
    EXPECT_EQ(Order(*list), Ids({0, 2, 1})) << "status descending";
    ClickHeader(*list, 0);
    EXPECT_EQ(Order(*list), Ids({2, 0, 1})) << "column 0 goes on from its own direction";
    EXPECT_EQ(list->GetSortColumn(), 0u);
}

TEST_F(EntryList, ARefreshWithTheSameKeysKeepsTheOrderAndAChangedSetResorts) {
    auto list = MakeList();
    // By name, "zz top" would now sort last; the key set is unchanged, so Refresh keeps the old
    // order and only redraws.
    Rename(ids_[1], u"zz top");
    list->Refresh();
    EXPECT_EQ(Order(*list), Ids({1, 0, 2})) << "only redrawn";
    EXPECT_EQ(Cells(*list, 0).front(), "zz top");

    list->AdjustSelectedItem(ids_[2], *list->GetKeys());
    // A new key changes the set, so the next Refresh sorts in full: "0 first" < "a lobby" <
    // "c.example" < "zz top" gives {3, 0, 2, 1}, and the selected e2 moves to row 2.
    ids_.push_back(Add({u"0 first"s, u"10.0.0.4", boost::none, u"new", true, 0, 0, true, false, 0}));
    list->Refresh();
    EXPECT_EQ(Order(*list), Ids({3, 0, 2, 1}));
    EXPECT_EQ(list->GetSelectedKey(), ids_[2]);
    EXPECT_EQ(list->currentIndex().row(), 2);
}

TEST_F(EntryList, TheSelectionFollowsItsKeyOrFallsBackToTheFirstRow) {
    auto list = MakeList();
    EXPECT_FALSE(list->GetSelectedKey());
    list->Refresh();
    Rename(ids_[0], u"renamed");
    Remove(ids_[2]);
    // The key set changed, so the list resorts to "B office", "renamed" (e1, e0) and still selects
    // nothing.
    list->Refresh();
    EXPECT_FALSE(list->GetSelectedKey()) << "nothing selected before, nothing after";

    list->AdjustSelectedItem(ids_[0], *list->GetKeys());
    ASSERT_EQ(list->GetSelectedKey(), ids_[0]);
    Remove(ids_[0]);
    // The selected key is gone, so the selection falls back to row 0, which is e1.
    list->Refresh();
    EXPECT_EQ(list->GetSelectedRow(), 0);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(list->GetSelectedKey(), ids_[1]);

    Remove(ids_[1]);
    list->Refresh();
    // With no rows left, the selected row is -1.
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(list->GetSelectedRow(), -1);
}

TEST_F(EntryList, AVanishedKeyGivesAnEmptyCell) {
    auto list = MakeList();
    // The model still has a row for e1's key, but every role returns an invalid QVariant for it,
    // while the next row, e0, still draws.
    Remove(ids_[1]);  // row 0, not refreshed
    for (int c = 0; c < 5; ++c) {
        EXPECT_FALSE(list->model()->index(0, c).data(Qt::DisplayRole).isValid()) << c;
        EXPECT_FALSE(list->model()->index(0, c).data(Qt::DecorationRole).isValid()) << c;
        EXPECT_FALSE(list->model()->index(0, c).data(Qt::FontRole).isValid()) << c;
    }
    EXPECT_EQ(Cells(*list, 0).at(1), "a lobby");
}

// Status codes in the order the status column sorts them: 0 monitoring, 1 off, 2 error. The order
// traced for column 1 in EachColumnSorts... follows from this table.
TEST(EntryStatus, TruthTable) {
    struct Case {
        bool monitoring;
        std::int32_t subscription, fetchError;
        int status;
    };
    const Case cases[] = {
        {false, 0, 0, 1}, {false, 2, 1, 1},                  // off wins over any failure
        {true, 0, 0, 0}, {true, 1, 0, 0},                    // not yet known counts as monitoring
        {true, 2, 0, 2}, {true, 1, 1, 2}, {true, 0, 1, 2},
    };
    for (const Case& c : cases) {
        EntryProperty property;
        property.SetMonitoring(c.monitoring);
        property.SetSubscriptionState(c.subscription);
        property.SetFetchError(c.fetchError);
        EXPECT_EQ(EntryStatusCode(property), c.status) << c.monitoring << c.subscription << c.fetchError;
    }
}

TEST(KeySets, ComparedAsSets) {
    // Makes sure an application object exists before a widget is built.
    uitestkit::App();
    EntryListCtrl list;
    const auto keys = [](std::initializer_list<int> values) {
        std::vector<Key> out;
        for (int v : values) out.push_back(Key(v));
        return out;
    };
    // Only membership counts: order is ignored and two empty sets are equal, while a size
    // difference or one different member is a change.
    EXPECT_FALSE(list.IsKeySetChanged(keys({3, 1, 2}), keys({1, 2, 3}))) << "display order differs";
    EXPECT_FALSE(list.IsKeySetChanged(keys({}), keys({})));
    EXPECT_TRUE(list.IsKeySetChanged(keys({1, 2}), keys({1, 2, 3})));
    EXPECT_TRUE(list.IsKeySetChanged(keys({1, 2, 4}), keys({1, 2, 3})));
}

// A list of numbers whose source and column fail on request.
struct NumberSource : VirtualList::Source<int> {
    // Unsorted, so the first Refresh must produce {1, 2, 3}.
    std::vector<int> numbers{3, 1, 2};
    bool failKeys = false;
    std::unique_ptr<KeyVectorType> GetKeys() override {
        // Throws from GetKeys while failKeys is set, before the list has any new keys to use.
        if (failKeys) BOOST_THROW_EXCEPTION(SystemError(5));
        return std::make_unique<KeyVectorType>(numbers);
    }
    bool Exists(const int& n) override { return std::find(numbers.begin(), numbers.end(), n) != numbers.end(); }
    // No shared state to guard, so locking does nothing.
    void Lock() override {}
    void Unlock() override {}
};

// The flag given to the constructor is read back as container_, and the test flips it after
// construction. While it is true LessAscending throws, so any sort through this column fails; both
// columns share one flag.
struct NumberColumn : VirtualList::Column<bool, int, VirtualList::TextColumn> {
    explicit NumberColumn(const bool& fail) : Column(fail, u"n", 40) {}
    std::u16string GetText(const int& n) const override { return std::u16string(1, char16_t(u'0' + n)); }

protected:
    bool LessAscending(const int& a, const int& b) const override {
        if (container_) throw std::runtime_error("cannot compare");
        return a < b;
    }
};

struct NumberList : VirtualList::Control<NumberSource> {
    bool IsKeySetChanged(const KeyVector& a, const KeyVector& b) const override { return VirtualList::KeySetsDiffer(a, b); }
};

TEST(ListFailures, KeepThePreviousKeysSortColumnAndDirection) {
    uitestkit::App();
    // Collects the message boxes shown while it lives, so that the click's failure can be counted.
    uitestkit::RecordingMessageService boxes;
    NumberSource source;
    bool failLess = false;
    NumberList list;
    list.SetSource(&source);
    list.AddColumn(std::make_shared<NumberColumn>(failLess));
    list.AddColumn(std::make_shared<NumberColumn>(failLess));
    list.resize(200, 100);
    list.show();
    list.Refresh();
    ASSERT_EQ(*list.GetKeys(), (std::vector<int>{1, 2, 3}));

    source.numbers = {4, 5};
    source.failKeys = true;
    // The failure reaches the caller, and the list keeps the keys and rows it had.
    EXPECT_THROW(list.Refresh(), SystemError) << "the owner gets the failure";
    EXPECT_EQ(*list.GetKeys(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.model()->rowCount(), 3);

    source.failKeys = false;
    failLess = true;
    // Keys {4, 5} differ as a set from {1, 2, 3}, so this Refresh has to sort and the comparison
    // throws. The keys stay as they were.
    EXPECT_THROW(list.Refresh(), std::runtime_error);
    EXPECT_EQ(*list.GetKeys(), (std::vector<int>{1, 2, 3}));

    ClickHeader(list, 1);  // the click's own guard shows the failure
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    // The failed click leaves column 0 as the sort column and column 1's direction ascending.
    EXPECT_EQ(list.GetSortColumn(), 0u);
    EXPECT_TRUE(list.GetColumn(1)->IsAscending());
    EXPECT_EQ(*list.GetKeys(), (std::vector<int>{1, 2, 3}));

    failLess = false;
    // A first click on a column sorts it descending: {5, 4}.
    ClickHeader(list, 1);
    EXPECT_EQ(list.GetSortColumn(), 1u);
    EXPECT_EQ(*list.GetKeys(), (std::vector<int>{5, 4}));
    EXPECT_EQ(Cells(list, 0), QStringList({"5", "4"}));
}

TEST(ListClicks, ACellWiderThanTheListSelectsItsRowWithoutSlidingTheColumns) {
    uitestkit::App();
    NumberSource source;
    const bool neverFail = false;
    NumberList list;
    list.SetSource(&source);
    list.AddColumn(std::make_shared<NumberColumn>(neverFail));
    list.AddColumn(std::make_shared<NumberColumn>(neverFail));
    // A 600-pixel second column in a 200-pixel list forces a horizontal scroll range.
    list.header()->resizeSection(1, 600);
    list.resize(200, 100);
    list.show();
    list.Refresh();
    ASSERT_GT(list.horizontalScrollBar()->maximum(), 0);

    // The click lands 20 pixels into row 1's wide cell; selecting it must not scroll, and a later
    // scrollTo, as focus changes or keys cause, must leave the scroll value at 0.
    const QRect cell = list.visualRect(list.model()->index(1, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 20, cell.center().y()));
    EXPECT_EQ(list.GetSelectedRow(), 1);
    list.scrollTo(list.currentIndex());  // as a focus change or a key does
    EXPECT_EQ(list.horizontalScrollBar()->value(), 0);
}

class UserList : public uitestkit::Test {
protected:
    void SetUp() override {
        OB::Config config;
        // Time-outs for the user-list request that the fake machine answers.
        config.Set(OB::RequestKind::UserList, HTTP::Timeout{2000, 0, 5000, 5000});
        config.SetCurrent();
        for (int i = 1; i <= 7; ++i)
            machine_.AddUser({"user" + std::to_string(i), i == 2 ? "" : "Name " + std::to_string(i), "pw"});
        list_.setObjectName("1022");
        list_.SetSource(&source_);
        const std::vector<int> widths = LoadNumberList(112);
        // The columns read from source_.GetUsers(); their widths come from the loaded number list,
        // which LoadsTheMachinesUsers checks as 50 and 410.
        list_.AddColumn(UserListCtrl::CreateColumn(source_.GetUsers(), "IndexColumn", widths.at(0)));
        list_.AddColumn(UserListCtrl::CreateColumn(source_.GetUsers(), "NameColumn", widths.at(1)));
        list_.resize(500, 220);
        list_.show();
    }

    MonitoredEntry::MFP Mfp() const {
        // The fake machine on the loopback address at its HTTP port, with no name and no second
        // port.
        return MonitoredEntry::MFP(boost::none, u"127.0.0.1", machine_.HttpPort(), boost::none, false);
    }

    fakemachine::Machine machine_;
    UserListSource source_;
    UserListCtrl list_;
    // Declared after list_, so it is built after list_ and destroyed before it.
    QAbstractItemModelTester tester_{list_.model(), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(UserList, LoadsTheMachinesUsers) {
    EXPECT_EQ(list_.header()->sectionSize(0), 50);
    EXPECT_EQ(list_.header()->sectionSize(1), 410);
    EXPECT_EQ(list_.model()->headerData(0, Qt::Horizontal).toString(), "No.");
    EXPECT_EQ(UserListCtrl::CreateColumn(source_.GetUsers(), "TimeColumn", 1), nullptr);

    source_.LoadUsers(&list_, Mfp());
    list_.Refresh();
    uitestkit::Shot(&list_);
    ASSERT_EQ(list_.model()->rowCount(), 7);
    // Numbers are shown zero-padded to three digits.
    EXPECT_EQ(Cells(list_, 0).at(6), "007");
    EXPECT_EQ(Cells(list_, 1).at(0), "Name 1");
    EXPECT_EQ(Cells(list_, 1).at(1), "user2") << "an empty display name shows the user name";

    ClickHeader(list_, 0);
    // The first click sorts descending, so user 7 comes first.
    EXPECT_EQ(Cells(list_, 0).front(), "007") << "descending by number";
}

TEST_F(UserList, EveryRefreshRereadsAndAFailedLoadKeepsTheUsers) {
    source_.LoadUsers(&list_, Mfp());
    list_.Refresh();
    machine_.RemoveUser("user7");
    machine_.AddUser({"zed", "Zed", "pw"});
    source_.LoadUsers(&list_, Mfp());
    list_.Refresh();
    // Same count, different users: each Refresh rereads the users and does not just compare sizes.
    EXPECT_EQ(Cells(list_, 1).at(6), "Zed") << "same count, other users";

    fakemachine::Script broken;
    broken.statusLine = "HTTP/1.0 500 Internal Server Error";
    machine_.SetScript("GETUSERLIST", broken);
    // The load fails with HTTP::Error; the users loaded before stay in the source.
    EXPECT_THROW(source_.LoadUsers(&list_, Mfp()), HTTP::Error);
    list_.Refresh();
    EXPECT_EQ(list_.model()->rowCount(), 7);
    EXPECT_EQ(Cells(list_, 1).at(6), "Zed");

    source_.ClearUsers();
    // Clearing the source and refreshing leaves no rows.
    list_.Refresh();
    EXPECT_EQ(list_.model()->rowCount(), 0);
}

}  // namespace
