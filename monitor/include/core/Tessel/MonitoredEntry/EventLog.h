#pragma once

// The events that one entry's machine reported, oldest first, bounded by a maximum count beyond
// which the oldest fall out. Value types: copies are deep. None of them locks: the caller holds
// the entry manager's lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/RSS/EventTime.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace MonitoredEntry {

// What the machine reported about one event; fixed at construction.
class EventProperty {
public:
    struct Pimpl;

    EventProperty(const std::u16string& category, const std::u16string& categoryid,
                  const std::string& categorytype, const std::u16string& categorynotice,
                  const std::u16string& info, const boost::optional<std::u16string>& thumbNailURL,
                  const boost::optional<std::u16string>& voiceURL,
                  const boost::optional<std::u16string>& detailList, const std::string& descriptionview,
                  const boost::optional<std::u16string>& docID, const RSS::EventTime& time);

    const std::u16string& GetCategory() const;
    const std::u16string& GetCategoryid() const;
    // The protocol's narrow text.
    const std::string& GetCategorytype() const;
    // Notice flags as decimal text: 1 pop-up, 2 voice message, 4 voice message once per batch.
    const std::u16string& GetCategorynotice() const;
    const std::u16string& GetInfo() const;
    const boost::optional<std::u16string>& GetThumbNailURL() const;
    const boost::optional<std::u16string>& GetVoiceURL() const;
    const boost::optional<std::u16string>& GetDetailList() const;
    // The protocol's narrow text.
    const std::string& GetDescriptionview() const;
    const boost::optional<std::u16string>& GetDocID() const;
    const RSS::EventTime& GetTime() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

// One logged event.
class Event {
public:
    struct Pimpl;

    // Unread.
    Event(BasicID<long> id, const EventProperty& property);

    BasicID<long> GetID() const;
    bool GetRead() const;
    void SetRead(bool read);
    const EventProperty& GetProperty() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

class EventLog {
public:
    struct Pimpl;
    using EventListType = std::vector<Event>;

    // Empty; the first event gets identifier 0.
    explicit EventLog(std::int32_t max);
    // A log as stored, for the entry database file.
    EventLog(const EventListType& events, BasicID<long> nextID, std::int32_t max);

    // Logs the property as a new unread event and returns its identifier, also when the maximum
    // at once pushes it out again. Throws DuplicateEvent when IsNew is false. The log is unchanged
    // by any failure.
    BasicID<long> Append(const EventProperty& property);

    // No logged event has the property's category, info, thumbnail address, document id and
    // time. Times that cannot be compared (one with seconds and one without, or a date that does
    // not exist) count as different, so this never throws because of a time.
    bool IsNew(const EventProperty& property) const;

    bool Exists(BasicID<long> id) const;
    // Throws MissingEvent.
    const Event& GetEvent(BasicID<long> id) const;
    // Replaces the event that has the given event's identifier. Throws MissingEvent.
    void SetEvent(const Event& event);
    std::size_t CountUnread() const;

    // Sets the maximum and drops the oldest events beyond it.
    void SetMax(std::int32_t max);

    const EventListType& GetEventList() const;
    BasicID<long> GetNextID() const;
    std::int32_t GetMax() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace MonitoredEntry
}  // namespace Tessel
