#pragma once

// The event list of the event log viewer: rows are (entry identifier, event identifier) pairs of
// the one entry that the viewer selected, read under the entry manager's model lock.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/RSS/EventTime.h"
#include "Tessel/UI/VirtualList/Control.h"

namespace Tessel {
namespace UI {

using EventKey = std::pair<BasicID<long>, BasicID<long>>;

class EventListSource : public VirtualList::Source<EventKey> {
public:
    explicit EventListSource(MonitoredEntry::EntryManager& manager) : manager_(manager) {}

    // The selected entry's events in the log's order (arrival order); none while no entry is
    // selected or the selected one is gone.
    std::unique_ptr<KeyVectorType> GetKeys() override;
    bool Exists(const EventKey& key) override;
    void Lock() override;
    void Unlock() override;

    void SetSelectedEntry(std::optional<BasicID<long>> entry) { selected_ = entry; }
    std::optional<BasicID<long>> GetSelectedEntry() const { return selected_; }

    MonitoredEntry::EntryManager& GetEntryManager() const { return manager_; }

private:
    MonitoredEntry::EntryManager& manager_;
    std::optional<BasicID<long>> selected_;
};

// The stated date and time as seconds from the epoch, for ordering only: missing seconds count as
// 00, days beyond their month run on into the next, and the zone is ignored. Any pair of times
// compares, so one odd time in a log never stops the list from sorting; the shown text stays the
// time's own.
std::int64_t EventTimeOrder(const RSS::EventTime& time) noexcept;

class EventListCtrl : public VirtualList::Control<EventListSource> {
public:
    using ColumnPtr = VirtualList::Control<EventListSource>::ColumnPtr;

    // Images 0, 1 and 2 are icons 139 (the unread column's header), 142 (a read event) and 140 (an
    // unread one). Throws Tessel::SystemError when an icon does not load.
    explicit EventListCtrl(QWidget* parent = nullptr);

    // "UnreadIconColumn", "EventNameColumn", "TimeColumn" or "InfoColumn" over the manager's
    // events; null for any other name. Headers are read through the language catalog now. The
    // time column's ascending order lists the newest event first.
    static ColumnPtr CreateColumn(MonitoredEntry::EntryManager& manager, std::string_view name, int width);

    bool IsKeySetChanged(const KeyVector& current, const KeyVector& fresh) const override;
};

}  // namespace UI
}  // namespace Tessel
