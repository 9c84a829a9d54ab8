/*
 * Keeps a monitored entry's identifier, property, event log and latest RSS feed behind a pimpl.
 * The constructor starts an empty log sized by the property's LogMax. GetEventLog hands out
 * copies, while ReadEventLog and SetEventLog work on the stored log. IsValid checks the property,
 * the log's bounds and the feed.
 */
#include "Tessel/MonitoredEntry/Entry.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace Tessel {
namespace MonitoredEntry {

struct Entry::Pimpl {
    BasicID<long> id;
    EntryProperty property;
    // Shared by the copies of the entry.
    std::shared_ptr<EventLog> eventLog;
    boost::optional<RSS::RSSFeed> latestFeed;
};

// SetProperty later changes only the property, so a new LogMax does not resize this log.
Entry::Entry(BasicID<long> id, const EntryProperty& property)
    : pimpl_(new Pimpl{id, property, std::make_shared<EventLog>(property.GetConfig().LogMax), boost::none}) {}

BasicID<long> Entry::GetID() const {
    return pimpl_->id;
}

const EntryProperty& Entry::GetProperty() const {
    return pimpl_->property;
}

void Entry::SetProperty(const EntryProperty& property) {
    pimpl_->property = property;
}

const boost::optional<RSS::RSSFeed>& Entry::GetLatestRSSFeed() const {
    return pimpl_->latestFeed;
}

void Entry::SetLatestRSSFeed(const boost::optional<RSS::RSSFeed>& feed) {
    pimpl_->latestFeed = feed;
}

// Edits to the returned copy reach the entry only through SetEventLog.
std::shared_ptr<EventLog> Entry::GetEventLog() const {
    return std::make_shared<EventLog>(*pimpl_->eventLog);
}

void Entry::SetEventLog(const std::shared_ptr<EventLog>& log) {
    // Rejecting null lets ReadEventLog and IsValid dereference the log unchecked.
    if (!log) BOOST_THROW_EXCEPTION(std::invalid_argument("Entry::SetEventLog: no log"));
    pimpl_->eventLog = log;
}

const EventLog& Entry::ReadEventLog() const {
    return *pimpl_->eventLog;
}

bool Entry::IsValid() const {
    const Pimpl& p = *pimpl_;
    if (!p.property.GetMFP().IsValid() || !p.property.GetUser().IsValid() ||
        !p.property.GetConfig().IsValid())
        return false;
    const EventLog& log = *p.eventLog;
    // The sign test must run before the cast, which would turn a negative maximum into a huge
    // size. For example, a maximum of 50 with 51 events fails.
    if (log.GetMax() < 0 || log.GetEventList().size() > static_cast<std::size_t>(log.GetMax())) return false;
    return !p.latestFeed || p.latestFeed->IsValid();
}

}  // namespace MonitoredEntry
}  // namespace Tessel
