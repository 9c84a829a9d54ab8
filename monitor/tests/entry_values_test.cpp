// Passwords use the real obxcodec.so with the test key of TESSEL2_CONF.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/Validators.h"
#include "Tessel/config/Limits.h"

namespace {

using namespace Tessel::MonitoredEntry;
using Tessel::BasicID;

// Wraps a literal in a std::u16string so it can initialise an OptionalText as a present value:
// T(u"") is a present but empty text, which the rows below treat differently from boost::none.
std::u16string T(const char16_t* text) {
    return text;
}

// Each row pairs a host text with the IsValidHost result it must give. Together the rows require
// ASCII letters, digits, hyphens and underscores in dot-separated labels, with no empty label, no
// hyphen or underscore at either end of a label, and at most 255 characters in all.
TEST(Validators, Hosts) {
    // A single label of 255 characters is the longest host the rows accept; the 256-character row
    // just below is rejected.
    const std::string label255(255, 'a');
    const std::vector<std::pair<std::u16string, bool>> rows = {
        {u"192.168.0.1", true},
        {u"0.0.0.0", true},
        {u"255.255.255.255", true},
        {u"printer-01.office", true},
        {u"a", true},
        {u"7", true},
        {u"a_b", true},
        {u"a-b_c.d9", true},
        {std::u16string(label255.begin(), label255.end()), true},
        // Not dotted quads, but labels of digits.
        {u"256.1.1.1", true},
        {u"01.2.3.4", true},
        {u"1.2.3", true},
        {u"", false},
        {u".a", false},
        {u"a.", false},
        {u"a..b", false},
        {u"-a", false},
        {u"a-", false},
        {u"_a", false},
        {u"a_", false},
        {u"a.-b", false},
        {u"a.b_", false},
        {u"a b", false},
        {u"a/b", false},
        {u"a:80", false},
        {u"a@b", false},
        {std::u16string(u"a\0b", 3), false},
        {std::u16string(256, u'a'), false},
        {u"\uFF41", false},     // full-width a
        {u"\uFF21BC", false},   // full-width A, which a best-fit code page turns into A
        {u"caf\u00E9", false},  // accented
        {u"\u0131", false},     // dotless i
        {u"\u30D7\u30EA\u30F3\u30BF", false},
        {u"a\u0080", false},
    };
    // The failure message narrows each char16_t to a char, so non-ASCII hosts print mangled; this
    // affects only the diagnostic.
    for (const auto& [host, valid] : rows) {
        EXPECT_EQ(Tessel::IsValidHost(host), valid) << std::string(host.begin(), host.end());
    }

    const std::vector<std::pair<std::string, bool>> quads = {
        {"1.2.3.4", true},    {"256.1.1.1", false}, {"01.2.3.4", false}, {"1.2.3", false},
        {"1.2.3.4.5", false}, {"1..3.4", false},    {"1.2.3.4.", false}, {"1.2.3.-4", false},
    };
    for (const auto& [text, valid] : quads)
        EXPECT_EQ(Tessel::IsIPv4Address(text), valid) << text;
    // The 255-character limit covers the whole name: adding ".a" makes 257 characters and fails,
    // although each label is short.
    EXPECT_TRUE(Tessel::IsHostName(label255));
    EXPECT_FALSE(Tessel::IsHostName(label255 + ".a"));
}

// Ports are valid in the closed range 0 to 65535, both ends included.
TEST(Validators, PortsTextsAndMachines) {
    for (const auto& [port, valid] : std::vector<std::pair<std::int32_t, bool>>{
             {0, true}, {65535, true}, {-1, false}, {65536, false}, {80, true}})
        EXPECT_EQ(Tessel::IsValidPort(port), valid) << port;
    EXPECT_TRUE(Tessel::IsAscii(u""));
    // Every code unit up to 0x7F counts as ASCII, including DEL and an embedded NUL; the explicit
    // length of 2 keeps the NUL in the string.
    EXPECT_TRUE(Tessel::IsAscii(std::u16string(u"\x7F\0", 2)));
    EXPECT_FALSE(Tessel::IsAscii(u"\x80"));
    EXPECT_FALSE(Tessel::IsNotEmpty(u""));

    struct Row {
        OptionalText name;
        std::u16string host;
        OptionalPort http;
        OptionalPort https;
        bool ssl;
        bool valid;
    };
    // An MFP is valid only if its host is valid, a present name is non-empty, and both ports are
    // in range. With ssl set it needs an https port; without ssl it needs an http port. For
    // example, {none, 443, ssl false} fails because no http port is given.
    const std::vector<Row> rows = {
        {boost::none, u"mfp", 80, 443, false, true},
        {T(u"MFP"), u"mfp", 80, boost::none, false, true},
        {boost::none, u"mfp", boost::none, 443, true, true},
        {boost::none, u"mfp", 80, boost::none, true, false},
        {boost::none, u"mfp", boost::none, 443, false, false},
        {boost::none, u"mfp", 70000, 443, true, false},
        {boost::none, u"mfp", 80, -1, false, false},
        {boost::none, u"mfp", 0, 65535, false, true},
        {T(u""), u"mfp", 80, 443, false, false},
        {boost::none, u"", 80, 443, false, false},
    };
    // Indexed so a failure names the row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(MFP(r.name, r.host, r.http, r.https, r.ssl).IsValid(), r.valid) << "row " << i;
    }
}

// Passwords of up to 28 ASCII characters are valid; 29 or any non-ASCII character is not. An
// embedded NUL is allowed because it is still ASCII.
TEST(EntryValues, UsersAndPasswords) {
    const std::vector<std::pair<std::u16string, bool>> passwords = {
        {u"", true},           {std::u16string(28, u'p'), true}, {std::u16string(29, u'p'), false},
        {u"p\u00E4ss", false}, {u"\u30D1\u30B9", false},         {std::u16string(u"a\0b", 3), true},
    };
    for (const auto& [text, valid] : passwords) {
        const Password password(text);
        // GetText gives back the given text even when the password is invalid.
        EXPECT_EQ(password.GetText(), text);
        EXPECT_EQ(password.IsValid(), valid) << text.size();
        // A user's validity follows its password once the name and id are acceptable.
        EXPECT_EQ(User(boost::none, u"id", password).IsValid(), valid);
    }
    // A default Password holds no data and reads back as empty text.
    EXPECT_TRUE(Password().GetData().empty());
    EXPECT_EQ(Password().GetText(), u"");

    EXPECT_TRUE(User(boost::none, u"id", Password()).IsValid());
    EXPECT_TRUE(User(T(u"Name"), u"id", Password()).IsValid());
    EXPECT_FALSE(User(T(u""), u"id", Password()).IsValid()) << "a present name is not empty";
    EXPECT_FALSE(User(boost::none, u"", Password()).IsValid());

    const User user(T(u"Name"), u"id", Password(u"pw"));
    // Rebuilding a password from its stored data with FromData yields an equal user, so the
    // encrypted form round-trips through the codec.
    EXPECT_TRUE(user == User(T(u"Name"), u"id", Password::FromData(user.GetPassword().GetData())));
    // User equality compares the name (including presence), the id case-sensitively, and the
    // password text.
    EXPECT_FALSE(user == User(boost::none, u"id", user.GetPassword()));
    EXPECT_FALSE(user == User(T(u"Name"), u"ID", user.GetPassword()));
    EXPECT_FALSE(user == User(T(u"Name"), u"id", Password(u"pW")));

    // MFP equality covers every field; a missing port differs from a present one, and the host is
    // compared case-sensitively.
    const MFP mfp(T(u"M"), u"host", 80, 443, false);
    EXPECT_TRUE(mfp == MFP(T(u"M"), u"host", 80, 443, false));
    EXPECT_FALSE(mfp == MFP(boost::none, u"host", 80, 443, false));
    EXPECT_FALSE(mfp == MFP(T(u"M"), u"HOST", 80, 443, false));
    EXPECT_FALSE(mfp == MFP(T(u"M"), u"host", boost::none, 443, false));
    EXPECT_FALSE(mfp == MFP(T(u"M"), u"host", 80, 444, false));
    EXPECT_FALSE(mfp == MFP(T(u"M"), u"host", 80, 443, true));
}

// The limits are process-wide globals. TearDown sets them all back to zero so that later tests
// start with unset limits, which AnEmptyRangeThrowsOnlyWhenItIsReached relies on.
class LimitsTest : public ::testing::Test {
protected:
    void Set(std::int32_t logMax, std::int32_t checkMin, std::int32_t checkMax, std::int32_t eraseMin,
             std::int32_t eraseMax) {
        namespace L = Tessel::Limits;
        L::EVENT_LOG_MAX_LIMIT = logMax;
        L::REGULAR_CHECK_INTERVAL_MS_MIN = checkMin;
        L::REGULAR_CHECK_INTERVAL_MS_MAX = checkMax;
        L::POPUP_EVENT_ERASE_INTERVAL_MS_MIN = eraseMin;
        L::POPUP_EVENT_ERASE_INTERVAL_MS_MAX = eraseMax;
    }
    void TearDown() override { Set(0, 0, 0, 0, 0); }

    // Only the three range-checked fields are set; the rest keep Config's defaults.
    static Config Settings(std::int32_t logMax, std::int32_t interval, std::int32_t eraseTime) {
        Config config;
        config.LogMax = logMax;
        config.Interval = interval;
        config.EraseTime = eraseTime;
        return config;
    }
};

// Each bound is inclusive. LogMax runs from 1 to 50, so 0 and 51 fail. Interval runs from 60000 to
// 3600000, and EraseTime from 0 to 100000000; one step past either end fails.
TEST_F(LimitsTest, SettingsLieInTheConfiguredRangesBoundsIncluded) {
    Set(50, 60000, 3600000, 0, 100000000);
    const std::vector<std::tuple<std::int32_t, std::int32_t, std::int32_t, bool>> rows = {
        {1, 60000, 0, true},        {50, 3600000, 100000000, true}, {0, 60000, 0, false},
        {51, 60000, 0, false},      {-1, 60000, 0, false},          {1, 59999, 0, false},
        {1, 3600001, 0, false},     {1, 60000, -1, false},          {1, 60000, 100000001, false},
        {25, 1800000, 10000, true},
    };
    for (const auto& [logMax, interval, erase, valid] : rows)
        EXPECT_EQ(Settings(logMax, interval, erase).IsValid(), valid)
            << logMax << " " << interval << " " << erase;
}

// Validation builds a boost interval from each pair of limits. When lower exceeds upper, building
// it throws std::runtime_error. This happens only if the check reaches that range, because the
// checks run log size, then interval, then erase time, and the first failure returns false before
// later ranges are built.
TEST_F(LimitsTest, AnEmptyRangeThrowsOnlyWhenItIsReached) {
    auto expectEmptyRange = [](const Config& config) {
        try {
            (void)config.IsValid();
            ADD_FAILURE() << "no empty range";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "boost::interval: empty interval created");
        }
    };
    // With every limit at zero, the log-size range is already empty, so any Config throws whatever
    // its values.
    expectEmptyRange(Settings(1, 60000, 0));  // limits not set yet
    expectEmptyRange(Config());

    Set(50, 60000, 59999, 10, 9);
    // The interval range [60000, 59999] is empty. LogMax 1 passes its check, so validation reaches
    // the empty range and throws.
    expectEmptyRange(Settings(1, 60000, 10));
    EXPECT_FALSE(Settings(0, 60000, 10).IsValid()) << "the log size fails first";

    // Now only the erase range [10, 9] is empty. Settings(1, 1, 10) returns false because the
    // interval 1 fails before that range is built.
    Set(50, 60000, 3600000, 10, 9);
    expectEmptyRange(Settings(1, 60000, 10));
    EXPECT_FALSE(Settings(1, 1, 10).IsValid()) << "the interval fails first";
}

// LogMax 3, the minimum interval and a zero erase time. These are valid under the limits that
// ValidityCoversPartsLogAndFeed sets.
EntryProperty ValidProperty() {
    Config config;
    config.LogMax = 3;
    config.Interval = 60000;
    config.EraseTime = 0;
    return EntryProperty(true, MFP(boost::none, u"mfp", 80, 443, false),
                         User(boost::none, u"id", Password(u"pw")), config);
}

// Only the info text varies; the time is parsed from a fixed date string.
EventProperty AnEvent(const std::u16string& info) {
    return EventProperty(u"c", u"1", "t", u"1", info, boost::none, boost::none, boost::none, "v", boost::none,
                         Tessel::RSS::EventTime("05 Jan 2009 10:20 GMT"));
}

TEST(Entry, CopiesShareTheLogUntilOneIsGivenItsOwn) {
    Entry a(BasicID<long>(7), ValidProperty());
    EXPECT_EQ(a.GetID(), BasicID<long>(7));
    EXPECT_EQ(a.ReadEventLog().GetMax(), 3) << "a new log takes the entry's LogMax";
    EXPECT_TRUE(a.ReadEventLog().GetEventList().empty());
    EXPECT_FALSE(a.GetLatestRSSFeed());

    // Copying an Entry shares its EventLog object rather than copying it, as the address check
    // shows.
    Entry b = a;
    EXPECT_EQ(&a.ReadEventLog(), &b.ReadEventLog());

    // A deep copy: changing it leaves both entries alone.
    const auto log = a.GetEventLog();
    log->Append(AnEvent(u"one"));
    EXPECT_TRUE(a.ReadEventLog().GetEventList().empty());

    // Through the shared pointer every copy sees the change.
    a.SetEventLog(log);
    Entry c = a;
    log->Append(AnEvent(u"two"));
    EXPECT_EQ(a.ReadEventLog().GetEventList().size(), 2u);
    EXPECT_EQ(c.ReadEventLog().GetEventList().size(), 2u);
    EXPECT_TRUE(b.ReadEventLog().GetEventList().empty()) << "SetEventLog changed one copy only";
    // A null log is refused with std::invalid_argument rather than stored.
    EXPECT_THROW(a.SetEventLog(nullptr), std::invalid_argument);

    // Everything else is copied deeply.
    EntryProperty changed = b.GetProperty();
    changed.SetMonitoring(false);
    changed.SetSubscriptionState(EntryProperty::kSubscribed);
    b.SetProperty(changed);
    EXPECT_TRUE(a.GetProperty().GetMonitoring());
    EXPECT_EQ(a.GetProperty().GetSubscriptionState(), 0);
}

TEST(Entry, ValidityCoversPartsLogAndFeed) {
    namespace L = Tessel::Limits;
    // Not a LimitsTest fixture, so the limits are set here and zeroed by hand at the end.
    L::EVENT_LOG_MAX_LIMIT = 50;
    L::REGULAR_CHECK_INTERVAL_MS_MIN = 60000;
    L::REGULAR_CHECK_INTERVAL_MS_MAX = 3600000;
    L::POPUP_EVENT_ERASE_INTERVAL_MS_MIN = 0;
    L::POPUP_EVENT_ERASE_INTERVAL_MS_MAX = 100000000;

    Entry entry(BasicID<long>(1), ValidProperty());
    EXPECT_TRUE(entry.IsValid());

    // The log's own maximum counts, not LogMax.
    const std::vector<Event> events = {Event(BasicID<long>(0), AnEvent(u"a")),
                                       Event(BasicID<long>(1), AnEvent(u"b"))};
    // Validity checks the log against its own maximum (the third argument), not the entry's LogMax
    // of 3. Two events with max 1 fail, max 2 passes, and a negative max fails even when the log
    // is empty.
    entry.SetEventLog(std::make_shared<EventLog>(events, BasicID<long>(2), 1));
    EXPECT_FALSE(entry.IsValid());
    entry.SetEventLog(std::make_shared<EventLog>(events, BasicID<long>(2), 2));
    EXPECT_TRUE(entry.IsValid());
    entry.SetEventLog(std::make_shared<EventLog>(EventLog::EventListType{}, BasicID<long>(0), -1));
    EXPECT_FALSE(entry.IsValid());
    // A fresh empty log with max 3 restores validity before the feed checks.
    entry.SetEventLog(std::make_shared<EventLog>(3));

    // A default feed carries no date and makes the entry invalid; a feed with a parseable date is
    // accepted.
    entry.SetLatestRSSFeed(Tessel::RSS::RSSFeed());
    EXPECT_FALSE(entry.IsValid()) << "a feed without a date";
    entry.SetLatestRSSFeed(Tessel::RSS::RSSFeed("t", "l", "05 Jan 2009 10:20 GMT", {}));
    EXPECT_TRUE(entry.IsValid());

    EntryProperty property = ValidProperty();
    // A 29-character password makes the user, and so the whole entry, invalid.
    property.SetUser(User(boost::none, u"id", Password(std::u16string(29, u'x'))));
    entry.SetProperty(property);
    EXPECT_FALSE(entry.IsValid());

    // With the log limit at zero, the log-size range is empty, so IsValid throws instead of
    // returning false.
    L::EVENT_LOG_MAX_LIMIT = 0;
    entry.SetProperty(ValidProperty());
    EXPECT_THROW(entry.IsValid(), std::runtime_error);
    // Leaves every limit at zero for the tests that follow.
    for (auto* limit : {&L::REGULAR_CHECK_INTERVAL_MS_MIN, &L::REGULAR_CHECK_INTERVAL_MS_MAX,
                        &L::POPUP_EVENT_ERASE_INTERVAL_MS_MIN, &L::POPUP_EVENT_ERASE_INTERVAL_MS_MAX})
        *limit = 0;
}

TEST(Distinction, CopiesMachineAndUser) {
    const EntryProperty property = ValidProperty();
    const Distinction distinction(property);
    EXPECT_TRUE(distinction.GetMFP() == property.GetMFP());
    EXPECT_TRUE(distinction.GetUser() == property.GetUser());
    // A default Distinction holds a default MFP and a default User.
    EXPECT_TRUE(Distinction().GetMFP() == MFP());
    EXPECT_TRUE(Distinction().GetUser() == User());
}

TEST(BasicID, OrdersAndWraps) {
    EXPECT_EQ(BasicID<long>().Value(), 0);
    EXPECT_LT(BasicID<long>(1), BasicID<long>(2));
    EXPECT_EQ(BasicID<long>(5).Next(), BasicID<long>(6));
    // Next wraps from 2147483647 to 0, and the static_assert fixes the size at 4 bytes whatever
    // the size of long.
    EXPECT_EQ(BasicID<long>(2147483647).Next(), BasicID<long>(0));
    static_assert(sizeof(BasicID<long>) == 4);
}

}  // namespace
