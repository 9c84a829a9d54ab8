/*
 * Tests for EntryDB's core behaviour: how identifiers are handed out and wrap, how SetEntry
 * validates and stores the caller's object, how copies share event logs, what a failed append
 * leaves behind, which entries the duplicate rules find, and how searches are ordered and unread
 * events counted. Each test builds entries through entrytest::Property, whose first argument
 * becomes the host. Each expectation reads results back through the database's own accessors.
 * SetUp restores the global limits, because one test lowers a limit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "entry_test_support.h"

namespace {

using namespace Tessel::MonitoredEntry;
using entrytest::Property;
using ID = Tessel::BasicID<long>;

// Flattens a search result into raw identifier values, so one EXPECT_EQ checks both which entries
// matched and the order in which Search yields them.
std::vector<std::int32_t> IDs(const SearchResult& result) {
    std::vector<std::int32_t> ids;
    for (const Entry& entry : result)
        ids.push_back(entry.GetID().Value());
    return ids;
}

// Only the info text varies between calls. A freshly appended event counts as unread, which the
// unread-count tests rely on.
EventProperty MakeEvent(const char16_t* info) {
    return EventProperty(u"cat", u"1", "type", u"1", info, boost::none, boost::none, boost::none, "view",
                         boost::none, Tessel::RSS::EventTime("05 Jan 2009 10:20 GMT"));
}

class EntryDBTest : public ::testing::Test {
protected:
    // Tests here change Tessel::Limits globals, so each one starts from the values
    // entrytest::SetLimits sets.
    void SetUp() override { entrytest::SetLimits(); }
    EntryDB db_;
};

// Appending a, b and c gives 0, 1 and 2. Removing 1 succeeds once and then returns false. The next
// append gets 3, not the freed 1, which leaves three entries and a next identifier of 4.
TEST_F(EntryDBTest, IdentifiersAreNotHandedOutTwice) {
    EXPECT_EQ(db_.Append(Property(u"a")), ID(0));
    EXPECT_EQ(db_.Append(Property(u"b")), ID(1));
    EXPECT_EQ(db_.Append(Property(u"c")), ID(2));

    EXPECT_TRUE(db_.Remove(ID(1)));
    EXPECT_FALSE(db_.Remove(ID(1)));
    EXPECT_EQ(db_.Append(Property(u"d")), ID(3));

    EXPECT_FALSE(db_.Exists(ID(1)));
    EXPECT_EQ(db_.Find(ID(1)), db_.GetEntryList().end());
    EXPECT_THROW(db_.GetEntry(ID(1)), MissingEntry);
    EXPECT_THROW(db_.CopyEntry(ID(1)), MissingEntry);
    EXPECT_EQ(db_.GetEntry(ID(3)).GetProperty().GetMFP().GetHost(), u"d");
    EXPECT_EQ(db_.size(), 3u);
    EXPECT_EQ(db_.GetNextID(), ID(4));
}

// After SwapState the next identifier is the int32 maximum. That append takes the maximum, the
// counter wraps to 0, and the next append takes 0. The search then lists 0 before the maximum, so
// results follow identifier order rather than append order.
TEST_F(EntryDBTest, IdentifiersWrapToZero) {
    const ID last(std::numeric_limits<std::int32_t>::max());
    EntryDB::State state{last, {}};
    db_.SwapState(state);
    EXPECT_EQ(db_.Append(Property(u"a")), last);
    EXPECT_EQ(db_.GetNextID(), ID(0));
    EXPECT_EQ(db_.Append(Property(u"b")), ID(0));
    EXPECT_EQ(IDs(*db_.Search(Conditions::AllEntries())), (std::vector<std::int32_t>{0, last.Value()}));
}

// The first entry has an empty host and an identifier (7) that does not exist. It fails with
// InvalidEntry rather than MissingEntry, so validity is checked first, and a null pointer also
// counts as invalid.
TEST_F(EntryDBTest, SetEntryChecksValidityBeforeExistence) {
    db_.Append(Property(u"a"));
    auto invalid = std::make_shared<Entry>(ID(7), Property(u""));
    EXPECT_THROW(db_.SetEntry(invalid), InvalidEntry);
    EXPECT_THROW(db_.SetEntry(nullptr), InvalidEntry);
    auto unknown = std::make_shared<Entry>(ID(7), Property(u"a"));
    EXPECT_THROW(db_.SetEntry(unknown), MissingEntry);
}

// The stored object is the caller's pointer itself, not a copy. A later change made through `copy`
// is therefore visible in the database without another SetEntry.
TEST_F(EntryDBTest, SetEntryStoresTheCallersObject) {
    const ID id = db_.Append(Property(u"a"));
    const Entry* before = &db_.GetEntry(id);
    EntryPtr copy = db_.CopyEntry(id);
    EXPECT_NE(copy.get(), before);

    db_.SetEntry(copy);
    EXPECT_EQ(&db_.GetEntry(id), copy.get());
    EntryProperty property = copy->GetProperty();
    property.SetMonitoring(false);
    copy->SetProperty(property);
    EXPECT_FALSE(db_.GetEntry(id).GetProperty().GetMonitoring());
}

// A fresh copy points at the same event log as the stored entry. The appended event stays
// invisible to CountUnreadEvents until SetEntry replaces the stored entry, so the stored log
// itself was not changed.
TEST_F(EntryDBTest, CopiesShareTheEventLogUntilOneIsReplaced) {
    const ID id = db_.Append(Property(u"a"));
    EntryPtr copy = db_.CopyEntry(id);
    EXPECT_EQ(&copy->ReadEventLog(), &db_.GetEntry(id).ReadEventLog());
    auto log = copy->GetEventLog();
    log->Append(MakeEvent(u"one"));
    copy->SetEventLog(log);
    EXPECT_EQ(db_.CountUnreadEvents(), 0u);
    db_.SetEntry(copy);
    EXPECT_EQ(db_.CountUnreadEvents(), 1u);
}

// An empty host and port 70000 (beyond the 16-bit port range) are both rejected. Neither rejection
// consumes an identifier or adds an entry.
TEST_F(EntryDBTest, FailedAppendChangesNothing) {
    db_.Append(Property(u"a"));
    EXPECT_THROW(db_.Append(Property(u"")), InvalidEntry);
    EntryProperty badPort = Property(u"b");
    badPort.SetMFP(MFP(boost::none, u"b", 70000, 443, false));
    EXPECT_THROW(db_.Append(badPort), InvalidEntry);
    EXPECT_EQ(db_.GetNextID(), ID(1));
    EXPECT_EQ(db_.size(), 1u);

    // A check that throws passes its exception through unchanged.
    Tessel::Limits::EVENT_LOG_MAX_LIMIT = 0;
    EXPECT_THROW(db_.Append(Property(u"c")), std::runtime_error);
    EXPECT_EQ(db_.GetNextID(), ID(1));
    EXPECT_EQ(db_.size(), 1u);
}

// a and e are monitored on "h", b is unmonitored on "h", c uses "H", and d uses "other". For a
// stored entry, a duplicate is another monitored entry with exactly the same host, excluding
// itself. For a new property, every entry of that host matches, monitored or not.
TEST_F(EntryDBTest, DuplicateRules) {
    const ID a = db_.Append(Property(u"h", true));
    const ID b = db_.Append(Property(u"h", false));
    const ID c = db_.Append(Property(u"H", true));
    const ID d = db_.Append(Property(u"other", true));
    const ID e = db_.Append(Property(u"h", true));

    struct Row {
        const char* what;
        Predicate predicate;
        std::vector<std::int32_t> expected;
    };
    const std::vector<Row> rows = {
        {"monitored entry: other monitored entries of its host",
         Conditions::Duplicate<Entry>(db_.GetEntry(a)),
         {e.Value()}},
        {"the other one finds the first", Conditions::Duplicate<Entry>(db_.GetEntry(e)), {a.Value()}},
        {"an unmonitored entry matches nothing", Conditions::Duplicate<Entry>(db_.GetEntry(b)), {}},
        {"letter case makes another host", Conditions::Duplicate<Entry>(db_.GetEntry(c)), {}},
        {"new entry: every entry of its host",
         Conditions::Duplicate<EntryProperty>(Property(u"h", false)),
         {a.Value(), b.Value(), e.Value()}},
        {"new entry, case differs", Conditions::Duplicate<EntryProperty>(Property(u"OTHER")), {}},
        {"monitoring", Conditions::IsMonitoring(), {a.Value(), c.Value(), d.Value(), e.Value()}},
        {"all", Conditions::AllEntries(), {a.Value(), b.Value(), c.Value(), d.Value(), e.Value()}},
    };
    // Each row's text is printed on failure, so a broken rule can be told apart from the others.
    for (const Row& row : rows)
        EXPECT_EQ(IDs(*db_.Search(row.predicate)), row.expected) << row.what;
}

// Removing 1 and 3 leaves 0, 2 and 4 in identifier order. Entries 0 and 4 each get two events,
// with the first marked read, so each has one unread event and the total is 2.
TEST_F(EntryDBTest, SearchFollowsIdentifiersAndCountsUnread) {
    for (const char16_t* host : {u"a", u"b", u"c", u"d", u"e"})
        db_.Append(Property(host));
    db_.Remove(ID(1));
    db_.Remove(ID(3));
    const auto all = db_.Search(Conditions::AllEntries());
    EXPECT_EQ(IDs(*all), (std::vector<std::int32_t>{0, 2, 4}));
    EXPECT_TRUE(db_.Search([](const Entry&) { return false; })->empty());

    EXPECT_EQ(db_.CountUnreadEvents(), 0u);
    for (const std::int32_t id : {0, 4}) {
        EntryPtr copy = db_.CopyEntry(ID(id));
        auto log = copy->GetEventLog();
        const ID first = log->Append(MakeEvent(u"one"));
        log->Append(MakeEvent(u"two"));
        Event read = log->GetEvent(first);
        read.SetRead(true);
        log->SetEvent(read);
        copy->SetEventLog(log);
        db_.SetEntry(copy);
    }
    EXPECT_EQ(db_.CountUnreadEvents(), 2u);
}

// Copying an EntryDB shares its state: an append through the copy makes the original's size 1.
TEST_F(EntryDBTest, CopiesOfTheDatabaseShareIt) {
    EntryDB other = db_;
    other.Append(Property(u"a"));
    EXPECT_EQ(db_.size(), 1u);
}

}  // namespace
