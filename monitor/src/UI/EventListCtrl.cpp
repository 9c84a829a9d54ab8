/*
 * Supplies the event log's event list: a key source that lists the selected entry's events as
 * (entry id, event id) pairs, and four columns that draw each event's category, time, info or read
 * icon and give each an order for sorting. Every column reads the event through the entry manager,
 * so the list must hold the source's Lock, which takes the manager's lock, and must have checked
 * Exists. CreateColumn turns a column name into one of the columns. EventTimeOrder turns an event
 * time into a plain count of seconds, so that the time column never sorts with EventTime's own
 * comparison.
 */
#include "Tessel/UI/EventListCtrl.h"

#include <chrono>

#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::EntryManager;
using MonitoredEntry::Event;
using Key = EventKey;

// Indexes into the image list that the constructor sets: 0 the header icon, 1 the read icon, 2 the
// unread icon. The two orders must match.
constexpr int kHeaderImage = 0;
constexpr int kReadImage = 1;
constexpr int kUnreadImage = 2;

// Each column reads the event while the caller holds the model lock and has checked that it exists.
const Event& EventOf(const EntryManager& manager, const Key& key) {
    return manager.GetEntryDB().GetEntry(key.first).ReadEventLog().GetEvent(key.second);
}

class EventTextColumn : public VirtualList::Column<EntryManager, Key, VirtualList::TextColumn> {
public:
    EventTextColumn(const EntryManager& manager, std::uint32_t header, int width)
        : Column(manager, LoadText(header), width) {}

    bool IsBold(const Key& key) const override { return !EventOf(container_, key).GetRead(); }

protected:
    const MonitoredEntry::EventProperty& PropertyOf(const Key& key) const {
        return EventOf(container_, key).GetProperty();
    }
    // Ordinal: UTF-16 code units, no collation.
    bool LessByText(const Key& a, const Key& b) const { return GetText(a) < GetText(b); }
};

class EventNameColumn : public EventTextColumn {
public:
    EventNameColumn(const EntryManager& manager, int width) : EventTextColumn(manager, 123, width) {}
    std::u16string GetText(const Key& key) const override { return PropertyOf(key).GetCategory(); }

protected:
    bool LessAscending(const Key& a, const Key& b) const override { return LessByText(a, b); }
};

class TimeColumn : public EventTextColumn {
public:
    TimeColumn(const EntryManager& manager, int width) : EventTextColumn(manager, 125, width) {}
    std::u16string GetText(const Key& key) const override { return FormatEventTime(PropertyOf(key).GetTime()); }

protected:
    // The later event first. Not EventTime's own order, which throws for a pair of times of which
    // only one has seconds, and for a date that does not exist.
    bool LessAscending(const Key& a, const Key& b) const override {
        // Greater-than makes the ascending sort put the newest first: 10:00 gives 36000 and 09:00
        // gives 32400 on the same day, so the 10:00 event comes first.
        return EventTimeOrder(PropertyOf(a).GetTime()) > EventTimeOrder(PropertyOf(b).GetTime());
    }
};

class InfoColumn : public EventTextColumn {
public:
    InfoColumn(const EntryManager& manager, int width) : EventTextColumn(manager, 124, width) {}
    std::u16string GetText(const Key& key) const override { return PropertyOf(key).GetInfo(); }

protected:
    bool LessAscending(const Key& a, const Key& b) const override { return LessByText(a, b); }
};

class UnreadIconColumn : public VirtualList::Column<EntryManager, Key, VirtualList::ImageColumn> {
public:
    UnreadIconColumn(const EntryManager& manager, int width) : Column(manager, kHeaderImage, width) {}
    int GetImage(const Key& key) const override { return Read(key) ? kReadImage : kUnreadImage; }

protected:
    // Read events before unread ones.
    bool LessAscending(const Key& a, const Key& b) const override { return Read(a) && !Read(b); }

private:
    bool Read(const Key& key) const { return EventOf(container_, key).GetRead(); }
};

}  // namespace

std::unique_ptr<EventListSource::KeyVectorType> EventListSource::GetKeys() {
    auto keys = std::make_unique<KeyVectorType>();
    // No selected entry gives an empty key vector, never a null one, so the list simply empties.
    if (!selected_) return keys;
    const MonitoredEntry::EntryDB& db = manager_.GetEntryDB();
    // An entry that has vanished since it was selected also gives an empty vector.
    if (!db.Exists(*selected_)) return keys;
    for (const Event& event : db.GetEntry(*selected_).ReadEventLog().GetEventList())
        keys->emplace_back(*selected_, event.GetID());
    return keys;
}

bool EventListSource::Exists(const EventKey& key) {
    const MonitoredEntry::EntryDB& db = manager_.GetEntryDB();
    return db.Exists(key.first) && db.GetEntry(key.first).ReadEventLog().Exists(key.second);
}

void EventListSource::Lock() {
    manager_.Lock();
}

void EventListSource::Unlock() {
    manager_.Unlock();
}

// Month arithmetic carries over: month 13 gives January of the next year, and day 0 gives the last
// day of the previous month. A missing seconds field counts as 0.
std::int64_t EventTimeOrder(const RSS::EventTime& time) noexcept {
    using namespace std::chrono;
    // Parsed fields have at most four digits, well inside the calendar's range. Month arithmetic
    // and day offsets normalise whatever the fields say, without a check that could fail.
    const year_month first = year(time.Year()) / January + months(time.Month() - 1);
    const sys_days day = sys_days(first / 1) + days(time.Day() - 1);
    // Example: 01:02:03 on the day after the clock's epoch gives 86400 + 3600 + 120 + 3 = 90123.
    return static_cast<std::int64_t>(day.time_since_epoch().count()) * 86400 +
           static_cast<std::int64_t>(time.Hour()) * 3600 + static_cast<std::int64_t>(time.Minute()) * 60 +
           time.Second().value_or(0);
}

EventListCtrl::EventListCtrl(QWidget* parent) : VirtualList::Control<EventListSource>(parent) {
    SetImageList({LoadIcon(139), LoadIcon(142), LoadIcon(140)});
}

// Names not listed give a null pointer, and the caller must skip that column.
EventListCtrl::ColumnPtr EventListCtrl::CreateColumn(EntryManager& manager, std::string_view name, int width) {
    if (name == "UnreadIconColumn") return std::make_shared<UnreadIconColumn>(manager, width);
    if (name == "EventNameColumn") return std::make_shared<EventNameColumn>(manager, width);
    if (name == "TimeColumn") return std::make_shared<TimeColumn>(manager, width);
    if (name == "InfoColumn") return std::make_shared<InfoColumn>(manager, width);
    return nullptr;
}

bool EventListCtrl::IsKeySetChanged(const KeyVector& current, const KeyVector& fresh) const {
    return VirtualList::KeySetsDiffer(current, fresh);
}

}  // namespace UI
}  // namespace Tessel
