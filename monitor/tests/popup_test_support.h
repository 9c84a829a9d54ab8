/*
 * Builds entries and logged events in an EntryManager for the pop-up tests. EventFields holds a
 * default for each event attribute, and Property turns the fields into an EventProperty. AddEntry
 * stores one entry through a committed transaction and returns its id. LogEvent appends a property
 * to an entry's event log through ChangeEntry and can mark the new event read. IsRead and Unread
 * read the stored log back while holding the manager's lock.
 */
#pragma once

// Entries with logged events for the pop-up manager's and the event dialog's tests.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <boost/optional.hpp>

#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/RSS/EventTime.h"
#include "entry_test_support.h"

namespace popuptest {

using namespace Tessel::MonitoredEntry;
using ID = Tessel::BasicID<long>;
using Text = boost::optional<std::u16string>;

struct EventFields {
    std::u16string category = u"Fax";
    std::u16string info = u"Received document";
    std::u16string notice = u"1";
    std::string type = "fax";
    std::string view = "0";
    Text thumbnail;
    Text voice;
    Text details;
    Text document = std::u16string(u"doc1");
    // Parsed by RSS::EventTime when Property builds the event.
    std::string time = "Tue, 15 Dec 2026 10:00:00 GMT";
};

inline EventProperty Property(const EventFields& f) {
    return EventProperty(f.category, u"1", f.type, f.notice, f.info, f.thumbnail, f.voice, f.details, f.view, f.document,
                         Tessel::RSS::EventTime(f.time));
}

// A monitored entry of the machine and user; valid under entrytest::SetLimits.
inline ID AddEntry(EntryManager& manager, const MFP& mfp, const User& user, const Config& config,
                   bool monitoring = true) {
    EntryManager::Transaction transaction(manager);
    // The id comes from Append, but the entry is only stored once Commit runs.
    const ID id = transaction.Append(EntryProperty(monitoring, mfp, user, config));
    transaction.Commit();
    return id;
}

// Logs the event for the entry and returns its identifier.
inline ID LogEvent(EntryManager& manager, ID entry, const EventProperty& property, bool read = false) {
    ID id;
    // The log is taken from the entry handed to the callback, changed, and set back on it. logged
    // holds ChangeEntry's result.
    const bool logged = ChangeEntry(manager, entry, [&](Entry& copy) {
        std::shared_ptr<EventLog> log = copy.GetEventLog();
        id = log->Append(property);
        if (read) {
            // Read state is set by fetching the event by id, changing it, and writing it back with
            // SetEvent.
            Event event = log->GetEvent(id);
            event.SetRead(true);
            log->SetEvent(event);
        }
        copy.SetEventLog(log);
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(logged);
    return id;
}

inline bool IsRead(const EntryManager& manager, ID entry, ID event) {
    // The lock is held while the whole chain from entry to event is read.
    const Tessel::ScopedLock<const EntryManager> lock(manager);
    return manager.GetEntryDB().GetEntry(entry).ReadEventLog().GetEvent(event).GetRead();
}

inline std::size_t Unread(const EntryManager& manager, ID entry) {
    const Tessel::ScopedLock<const EntryManager> lock(manager);
    return manager.GetEntryDB().GetEntry(entry).ReadEventLog().CountUnread();
}

}  // namespace popuptest
