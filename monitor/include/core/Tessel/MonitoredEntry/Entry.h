#pragma once

// One monitored entry: identifier, description, event log and the latest feed read from its
// machine. Copies are deep, except that they share the event log, which is therefore changed
// only copy-on-write: GetEventLog, change the copy, SetEventLog.

#include <memory>

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/RSS/RSSFeed.h"
#include "vantrel/cloner.h"

namespace Tessel {
namespace MonitoredEntry {

class Entry {
public:
    struct Pimpl;

    // A new, empty event log whose maximum is the property's LogMax; no latest feed.
    Entry(BasicID<long> id, const EntryProperty& property);

    BasicID<long> GetID() const;
    const EntryProperty& GetProperty() const;
    void SetProperty(const EntryProperty& property);
    // Absent until the first successful fetch.
    const boost::optional<RSS::RSSFeed>& GetLatestRSSFeed() const;
    void SetLatestRSSFeed(const boost::optional<RSS::RSSFeed>& feed);

    // A new log, copied deeply from this entry's.
    std::shared_ptr<EventLog> GetEventLog() const;
    // Points this entry (not its copies) at the log. Throws std::invalid_argument for null.
    void SetEventLog(const std::shared_ptr<EventLog>& log);
    // The shared log itself, for reading.
    const EventLog& ReadEventLog() const;

    // The machine, the user and the settings are valid, the log holds no more than its own
    // maximum, and the latest feed is absent or valid. Throws what Config::IsValid and the
    // password codec throw.
    bool IsValid() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace MonitoredEntry
}  // namespace Tessel
