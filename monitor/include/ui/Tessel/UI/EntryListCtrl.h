#pragma once

// The list of monitored entries (the entry manager dialog, the event log viewer): rows are entry
// identifiers, read under the entry manager's model lock.

#include <memory>
#include <string_view>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/UI/VirtualList/Control.h"

namespace Tessel {
namespace UI {

class EntryListSource : public VirtualList::Source<BasicID<long>> {
public:
    explicit EntryListSource(MonitoredEntry::EntryManager& manager) : manager_(manager) {}

    // Every entry's identifier, ascending.
    std::unique_ptr<KeyVectorType> GetKeys() override;
    bool Exists(const BasicID<long>& id) override;
    void Lock() override;
    void Unlock() override;

    MonitoredEntry::EntryManager& GetEntryManager() const { return manager_; }

private:
    MonitoredEntry::EntryManager& manager_;
};

// 1 when monitoring is off; else 2 when the subscription failed or ended or the last fetch
// failed; else 0 (also while the subscription state is not yet known).
int EntryStatusCode(const MonitoredEntry::EntryProperty& property);

class EntryListCtrl : public VirtualList::Control<EntryListSource> {
public:
    using ColumnPtr = VirtualList::Control<EntryListSource>::ColumnPtr;

    // Images 0, 1 and 2 are icons 139 (the unread column's header), 142 (no unread events) and 140
    // (unread events). Throws Tessel::SystemError when an icon does not load.
    explicit EntryListCtrl(QWidget* parent = nullptr);

    // "MFPNameColumn", "StatusColumn", "UserNameColumn", "EnableNoticeColumn" or
    // "UnreadIconColumn" over the manager's entries; null for any other name. Headers are read
    // through the language catalog now.
    static ColumnPtr CreateColumn(MonitoredEntry::EntryManager& manager, std::string_view name, int width);

    bool IsKeySetChanged(const KeyVector& current, const KeyVector& fresh) const override;
};

}  // namespace UI
}  // namespace Tessel
