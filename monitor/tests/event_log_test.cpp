/*
 * Tests for EventLog, a log with a maximum size that numbers each appended event. The tests cover
 * how it hands out IDs, drops the oldest events beyond its maximum, refuses duplicates judged on
 * some fields only, tracks read flags and copies itself. Fields holds one baseline set of values,
 * and Make turns it into an EventProperty, so each test changes only the field under study.
 * Numbered gives events that differ only in their info text, and Ids reads back the IDs the log
 * still holds, oldest first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/EventLog.h"

namespace {

using namespace Tessel::MonitoredEntry;
using Tessel::BasicID;
using ID = BasicID<long>;
using Text = boost::optional<std::u16string>;

// Every default here is part of the baseline event that the duplicate test appends first; a
// variant counts as a duplicate or not against these exact values.
struct Fields {
    std::u16string category = u"Box";
    std::u16string info = u"doc";
    Text thumb = std::u16string(u"/thumb/1");
    Text docID = std::u16string(u"D1");
    std::string time = "05 Jan 2009 10:20 GMT";
    std::u16string notice = u"1";
    std::u16string categoryid = u"10";
    Text voice = boost::none;
};

// The two literals and the boost::none sit between the varying fields in the constructor's
// argument order, so they are the same in every event. The time text is parsed by EventTime, so
// its format decides whether two events can be compared.
EventProperty Make(const Fields& f) {
    return EventProperty(f.category, f.categoryid, "type", f.notice, f.info, f.thumb, f.voice, boost::none,
                         "view", f.docID, Tessel::RSS::EventTime(f.time));
}

// The digit is formed by adding n to u'0', so only n from 0 to 9 gives one digit; for example, 3
// gives u"doc 3", which the first test reads back.
EventProperty Numbered(int n) {
    Fields f;
    f.info = u"doc " + std::u16string(1, static_cast<char16_t>(u'0' + n));
    return Make(f);
}

// Keeps GetEventList's order, which the expectations show is oldest first: after five appends to a
// log of three this is {2, 3, 4}.
std::vector<std::int32_t> Ids(const EventLog& log) {
    std::vector<std::int32_t> ids;
    for (const Event& event : log.GetEventList())
        ids.push_back(event.GetID().Value());
    return ids;
}

TEST(EventLog, KeepsTheNewestUpToItsMaximum) {
    // With a maximum of 3, appends 0 to 4 still get IDs 0 to 4, events 0 and 1 are dropped, and
    // the next ID stays 5 instead of following the kept count.
    EventLog log(3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(log.Append(Numbered(i)), ID(i));
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{2, 3, 4}));
    EXPECT_EQ(log.GetNextID(), ID(5));
    EXPECT_EQ(log.GetMax(), 3);
    EXPECT_FALSE(log.Exists(ID(0)));
    EXPECT_TRUE(log.Exists(ID(4)));
    // A dropped ID behaves like one never given: Exists is false and GetEvent throws MissingEvent.
    EXPECT_THROW(log.GetEvent(ID(0)), MissingEvent);
    EXPECT_EQ(log.GetEvent(ID(3)).GetProperty().GetInfo(), u"doc 3");
    // A newly appended event starts unread.
    EXPECT_FALSE(log.GetEvent(ID(3)).GetRead());
}

TEST(EventLog, DuplicatesAreTheSameCategoryInfoThumbnailDocumentAndTime) {
    EventLog log(10);
    log.Append(Make({}));

    // Differences in the fields that do not count.
    Fields other;
    other.notice = u"3";
    other.categoryid = u"99";
    other.voice = std::u16string(u"/voice");
    EXPECT_FALSE(log.IsNew(Make(other)));
    // A refused append takes no ID, so the next ID is still 1 after the throw.
    EXPECT_THROW(log.Append(Make(other)), DuplicateEvent);
    EXPECT_EQ(log.GetEventList().size(), 1u);
    EXPECT_EQ(log.GetNextID(), ID(1));

    // Each field that counts makes a new event; an absent text differs from an empty one, and
    // texts compare case-sensitively. Zones are not compared.
    std::vector<Fields> different(7);
    different[0].category = u"box";
    different[1].info = u"Doc";
    different[2].thumb = boost::none;
    different[3].thumb = std::u16string();
    different[4].docID = boost::none;
    different[5].time = "05 Jan 2009 10:21 GMT";
    different[6].docID = std::u16string(u"D2");
    // Each variant differs from the baseline in one field only, so each IsNew proves that this
    // field alone makes an event new.
    for (const Fields& f : different)
        EXPECT_TRUE(log.IsNew(Make(f)));
    Fields zoned;
    zoned.time = "Mon, 05 Jan 2009 10:20 +0900";
    // The weekday prefix and the +0900 zone do not stop the match: only the written day and clock
    // time are compared.
    EXPECT_FALSE(log.IsNew(Make(zoned)));

    EventLog empty(10);
    Fields noThumb;
    noThumb.thumb = boost::none;
    empty.Append(Make(noThumb));
    Fields emptyThumb;
    emptyThumb.thumb = std::u16string();
    // A second log checks the other direction: an absent thumbnail first, then an empty one, gives
    // two events and no DuplicateEvent.
    EXPECT_NO_THROW(empty.Append(Make(emptyThumb)));
}

TEST(EventLog, TimesThatCannotBeComparedMakeANewEventNotAnError) {
    EventLog log(10);
    Fields withSeconds;
    withSeconds.time = "05 Jan 2009 10:20:00 GMT";
    log.Append(Make(withSeconds));
    Fields without;
    without.time = "05 Jan 2009 10:20 GMT";
    // A time with seconds and one without are not judged equal, so the event counts as new and
    // takes the next ID, 1, with no exception.
    EXPECT_TRUE(log.IsNew(Make(without)));
    EXPECT_EQ(log.Append(Make(without)), ID(1));

    // A date that the calendar lacks, which only a damaged file can bring.
    Fields impossible;
    impossible.time = "31 Feb 2009 10:20 GMT";
    EXPECT_EQ(log.Append(Make(impossible)), ID(2));
    // The impossible date is appended as ID 2, yet IsNew stays true afterwards: its time never
    // compares equal even to itself.
    EXPECT_TRUE(log.IsNew(Make(impossible)));
}

TEST(EventLog, AnEventThatFellOutIsAcceptedAgain) {
    EventLog log(1);
    EXPECT_EQ(log.Append(Numbered(1)), ID(0));
    EXPECT_EQ(log.Append(Numbered(2)), ID(1));
    // With a maximum of 1, doc 1 falls out when doc 2 arrives, so appending doc 1 again succeeds
    // and gets ID 2.
    EXPECT_EQ(log.Append(Numbered(1)), ID(2));
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{2}));
}

TEST(EventLog, IdentifiersWrapAndSmallMaximumsKeepNothing) {
    // This constructor takes the stored events, the next ID and the maximum. Starting at
    // 2147483647, the largest int32, the next ID wraps to 0.
    EventLog wrapping({}, ID(2147483647), 5);
    EXPECT_EQ(wrapping.Append(Numbered(1)), ID(2147483647));
    EXPECT_EQ(wrapping.GetNextID(), ID(0));
    EXPECT_EQ(wrapping.Append(Numbered(2)), ID(0));

    EventLog none(0);
    // A maximum of 0 still hands out ID 0 and moves the next ID on to 1, but keeps no event.
    EXPECT_EQ(none.Append(Numbered(1)), ID(0));
    EXPECT_TRUE(none.GetEventList().empty());
    EXPECT_EQ(none.GetNextID(), ID(1));

    // A negative maximum, from a damaged file, trims as 0 does.
    const std::vector<Event> three = {Event(ID(0), Numbered(0)), Event(ID(1), Numbered(1)),
                                      Event(ID(2), Numbered(2))};
    // The three loaded events stay until something trims. The append then trims with the negative
    // maximum and leaves nothing.
    EventLog negative(three, ID(3), -2);
    EXPECT_EQ(negative.Append(Numbered(3)), ID(3));
    EXPECT_TRUE(negative.GetEventList().empty());
    EventLog negative2(three, ID(3), -1);
    // SetMax trims at once, and a negative value empties the log just as the append did.
    negative2.SetMax(-5);
    EXPECT_TRUE(negative2.GetEventList().empty());
    EventLog negative3(three, ID(3), -1);
    // Loaded with -1 and so untrimmed, the log keeps its newest two, IDs 1 and 2, after SetMax(2).
    negative3.SetMax(2);
    EXPECT_EQ(Ids(negative3), (std::vector<std::int32_t>{1, 2}));
}

TEST(EventLog, SetMaxTrimsTheOldest) {
    EventLog log(10);
    for (int i = 0; i < 7; ++i)
        log.Append(Numbered(i));
    log.SetMax(4);
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(log.GetMax(), 4);
    log.SetMax(10);
    // Raising the maximum brings back no dropped event, and neither call changes the next ID.
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(log.GetMax(), 10);
    EXPECT_EQ(log.GetNextID(), ID(7));
}

TEST(EventLog, ReadFlagsAndUnreadCount) {
    EventLog log(10);
    EXPECT_EQ(log.CountUnread(), 0u);
    log.Append(Numbered(1));
    log.Append(Numbered(2));
    EXPECT_EQ(log.CountUnread(), 2u);

    Event event = log.GetEvent(ID(1));
    event.SetRead(true);
    EXPECT_FALSE(log.GetEvent(ID(1)).GetRead()) << "GetEvent's copy is the caller's";
    // SetEvent writes the caller's copy back into the stored event that has the same ID.
    log.SetEvent(event);
    EXPECT_TRUE(log.GetEvent(ID(1)).GetRead());
    EXPECT_EQ(log.CountUnread(), 1u);

    // SetEvent with an ID the log lacks throws MissingEvent and adds nothing.
    EXPECT_THROW(log.SetEvent(Event(ID(9), Numbered(9))), MissingEvent);
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{0, 1}));
}

TEST(EventLog, CopiesAreDeep) {
    EventLog log(10);
    log.Append(Numbered(1));
    // The copy's append and read flag leave the original's events, flags and next ID unchanged.
    EventLog copy = log;
    copy.Append(Numbered(2));
    Event event = copy.GetEvent(ID(0));
    event.SetRead(true);
    copy.SetEvent(event);
    EXPECT_EQ(Ids(log), (std::vector<std::int32_t>{0}));
    EXPECT_FALSE(log.GetEvent(ID(0)).GetRead());
    EXPECT_EQ(log.GetNextID(), ID(1));
}

}  // namespace
