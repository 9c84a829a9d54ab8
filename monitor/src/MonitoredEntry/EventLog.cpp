/*
 * Keeps a bounded, oldest-first list of events for one entry, each with an identifier drawn from a
 * counter that every Append advances. Append first refuses an event whose main fields and time
 * match a logged one. It then rebuilds the list with the newest events that fit beside the new
 * one. SetMax trims from the old end when the limit shrinks. Events are found by linear search on
 * their identifier, and SetEvent replaces a whole event, for instance to change its read flag.
 */
#include "Tessel/MonitoredEntry/EventLog.h"

#include <algorithm>
#include <stdexcept>

#include "Tessel/Exceptions.h"

namespace Tessel {
namespace MonitoredEntry {
namespace {

// A negative maximum, which only a damaged file can carry, keeps nothing, as 0 does.
std::size_t Capacity(std::int32_t max) {
    return max > 0 ? static_cast<std::size_t>(max) : 0;
}

// A comparison that throws would otherwise stop the detected-event consumer for every entry.
bool SameTime(const RSS::EventTime& a, const RSS::EventTime& b) {
    try {
        return a == b;
    } catch (const RSS::IncompatibleTimeString&) {
        return false;
    } catch (const std::out_of_range&) {
        return false;
    }
}

// Category identifier, type, notice, voice URL, detail list and description view are not compared,
// so two events that differ only there count as the same.
bool IsDuplicate(const EventProperty& logged, const EventProperty& property) {
    return logged.GetCategory() == property.GetCategory() && logged.GetInfo() == property.GetInfo() &&
           logged.GetThumbNailURL() == property.GetThumbNailURL() &&
           logged.GetDocID() == property.GetDocID() && SameTime(logged.GetTime(), property.GetTime());
}

}  // namespace

// EventProperty

struct EventProperty::Pimpl {
    std::u16string category;
    std::u16string categoryid;
    std::string categorytype;
    std::u16string categorynotice;
    std::u16string info;
    boost::optional<std::u16string> thumbNailURL;
    boost::optional<std::u16string> voiceURL;
    boost::optional<std::u16string> detailList;
    std::string descriptionview;
    boost::optional<std::u16string> docID;
    RSS::EventTime time;
};

EventProperty::EventProperty(const std::u16string& category, const std::u16string& categoryid,
                             const std::string& categorytype, const std::u16string& categorynotice,
                             const std::u16string& info, const boost::optional<std::u16string>& thumbNailURL,
                             const boost::optional<std::u16string>& voiceURL,
                             const boost::optional<std::u16string>& detailList,
                             const std::string& descriptionview, const boost::optional<std::u16string>& docID,
                             const RSS::EventTime& time)
    : pimpl_(new Pimpl{category, categoryid, categorytype, categorynotice, info, thumbNailURL, voiceURL,
                       detailList, descriptionview, docID, time}) {}

const std::u16string& EventProperty::GetCategory() const {
    return pimpl_->category;
}
const std::u16string& EventProperty::GetCategoryid() const {
    return pimpl_->categoryid;
}
const std::string& EventProperty::GetCategorytype() const {
    return pimpl_->categorytype;
}
const std::u16string& EventProperty::GetCategorynotice() const {
    return pimpl_->categorynotice;
}
const std::u16string& EventProperty::GetInfo() const {
    return pimpl_->info;
}
const boost::optional<std::u16string>& EventProperty::GetThumbNailURL() const {
    return pimpl_->thumbNailURL;
}
const boost::optional<std::u16string>& EventProperty::GetVoiceURL() const {
    return pimpl_->voiceURL;
}
const boost::optional<std::u16string>& EventProperty::GetDetailList() const {
    return pimpl_->detailList;
}
const std::string& EventProperty::GetDescriptionview() const {
    return pimpl_->descriptionview;
}
const boost::optional<std::u16string>& EventProperty::GetDocID() const {
    return pimpl_->docID;
}
const RSS::EventTime& EventProperty::GetTime() const {
    return pimpl_->time;
}

// Event

struct Event::Pimpl {
    BasicID<long> id;
    bool read;
    EventProperty property;
};

// New events start unread.
Event::Event(BasicID<long> id, const EventProperty& property) : pimpl_(new Pimpl{id, false, property}) {}

BasicID<long> Event::GetID() const {
    return pimpl_->id;
}
bool Event::GetRead() const {
    return pimpl_->read;
}
void Event::SetRead(bool read) {
    pimpl_->read = read;
}
const EventProperty& Event::GetProperty() const {
    return pimpl_->property;
}

// EventLog

struct EventLog::Pimpl {
    EventListType events;
    BasicID<long> nextID;
    std::int32_t max;

    // Linear search by identifier; it does not rely on the list order.
    EventListType::const_iterator Find(BasicID<long> id) const {
        return std::find_if(events.begin(), events.end(),
                            [id](const Event& event) { return event.GetID() == id; });
    }
};

// A new log numbers its first event 0.
EventLog::EventLog(std::int32_t max) : pimpl_(new Pimpl{{}, BasicID<long>(0), max}) {}

EventLog::EventLog(const EventListType& events, BasicID<long> nextID, std::int32_t max)
    : pimpl_(new Pimpl{events, nextID, max}) {}

BasicID<long> EventLog::Append(const EventProperty& property) {
    // Checked before any change, so a duplicate leaves both the list and the counter as they were.
    if (!IsNew(property)) BOOST_THROW_EXCEPTION(DuplicateEvent());

    Pimpl& p = *pimpl_;
    const BasicID<long> id = p.nextID;
    // The new list is built aside and swapped in, so a failure leaves the log as it was. It takes
    // only the newest events that fit beside the new one.
    const std::size_t keep = Capacity(p.max);
    EventListType events;
    // With a limit of 0 or less the new event is not kept, yet it still uses up an identifier,
    // which is returned.
    if (keep > 0) {
        const std::size_t total = p.events.size() + 1;
        // Example: max 3 and three logged events give total 4 and skip 1, so the oldest goes and
        // the list holds 3.
        const std::size_t skip = total > keep ? total - keep : 0;
        events.reserve(total - skip);
        events.assign(p.events.begin() + static_cast<std::ptrdiff_t>(skip), p.events.end());
        events.emplace_back(id, property);
    }
    p.events.swap(events);
    // Advanced only after the swap, so a failed allocation above leaves the counter unchanged.
    p.nextID = id.Next();
    return id;
}

bool EventLog::IsNew(const EventProperty& property) const {
    return std::none_of(pimpl_->events.begin(), pimpl_->events.end(),
                        [&](const Event& event) { return IsDuplicate(event.GetProperty(), property); });
}

bool EventLog::Exists(BasicID<long> id) const {
    return pimpl_->Find(id) != pimpl_->events.end();
}

// Throws MissingEvent for an unknown identifier, including one already dropped by the limit.
const Event& EventLog::GetEvent(BasicID<long> id) const {
    const auto event = pimpl_->Find(id);
    if (event == pimpl_->events.end()) BOOST_THROW_EXCEPTION(MissingEvent());
    return *event;
}

void EventLog::SetEvent(const Event& event) {
    const auto found = pimpl_->Find(event.GetID());
    if (found == pimpl_->events.end()) BOOST_THROW_EXCEPTION(MissingEvent());
    // The found event has the same identifier, so the replacement keeps the list order.
    pimpl_->events[static_cast<std::size_t>(found - pimpl_->events.begin())] = event;
}

// Counts events whose read flag is clear; EntryDB::CountUnreadEvents sums this over every entry.
std::size_t EventLog::CountUnread() const {
    return static_cast<std::size_t>(std::count_if(pimpl_->events.begin(), pimpl_->events.end(),
                                                  [](const Event& event) { return !event.GetRead(); }));
}

void EventLog::SetMax(std::int32_t max) {
    Pimpl& p = *pimpl_;
    const std::size_t keep = Capacity(max);
    // Example: five events and a new maximum of 2 keep the last two; raising the maximum later
    // does not bring the others back.
    if (p.events.size() > keep) {
        EventListType events(p.events.end() - static_cast<std::ptrdiff_t>(keep), p.events.end());
        p.events.swap(events);
    }
    // Stored as given, negative included; Capacity reads a negative value as zero on each later
    // Append.
    p.max = max;
}

const EventLog::EventListType& EventLog::GetEventList() const {
    return pimpl_->events;
}

BasicID<long> EventLog::GetNextID() const {
    return pimpl_->nextID;
}

std::int32_t EventLog::GetMax() const {
    return pimpl_->max;
}

}  // namespace MonitoredEntry
}  // namespace Tessel
