/*
 * Supplies the entry list control. EntryListSource gives the control the IDs of all entries and
 * passes existence checks and locking on to the EntryManager. CreateColumn builds columns by name.
 * Each column turns an ID into cell text or an icon, and into a sort order, by looking the entry
 * up in the manager's database. EntryStatusCode maps a property to 0, 1 or 2, which is both the
 * status column's text index and its sort key.
 */
#include "Tessel/UI/EntryListCtrl.h"

#include "Tessel/UI/Utility.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::Entry;
using MonitoredEntry::EntryManager;
using Key = BasicID<long>;

// Indices into the image list set in the EntryListCtrl constructor, in the same order as its three
// icons.
constexpr int kHeaderImage = 0;
constexpr int kReadImage = 1;
constexpr int kUnreadImage = 2;

// Each column reads the entry while the caller holds the model lock.
class EntryTextColumn : public VirtualList::Column<EntryManager, Key, VirtualList::TextColumn> {
public:
    EntryTextColumn(const EntryManager& manager, std::uint32_t header, int width)
        : Column(manager, LoadText(header), width) {}

protected:
    const Entry& EntryOf(Key id) const { return container_.GetEntryDB().GetEntry(id); }
    // Ordinal: UTF-16 code units, no collation.
    bool LessByText(Key a, Key b) const { return GetText(a) < GetText(b); }
};

class MFPNameColumn : public EntryTextColumn {
public:
    MFPNameColumn(const EntryManager& manager, int width) : EntryTextColumn(manager, 121, width) {}
    std::u16string GetText(const Key& id) const override { return GetDisplayName(EntryOf(id).GetProperty().GetMFP()); }

protected:
    bool LessAscending(const Key& a, const Key& b) const override { return LessByText(a, b); }
};

class StatusColumn : public EntryTextColumn {
public:
    StatusColumn(const EntryManager& manager, int width) : EntryTextColumn(manager, 134, width) {}
    std::u16string GetText(const Key& id) const override {
        // Indexed by EntryStatusCode: an unmonitored entry gives 1 and shows kTexts[1], and a
        // monitored one with a failed subscription gives 2 and shows kTexts[2].
        static constexpr std::uint32_t kTexts[] = {144, 146, 145};
        return LoadText(kTexts[Status(id)]);
    }

protected:
    // Sorts by the numeric code, so ascending order is 0, 1, 2 rather than the alphabetical order
    // of the shown texts.
    bool LessAscending(const Key& a, const Key& b) const override { return Status(a) < Status(b); }

private:
    int Status(Key id) const { return EntryStatusCode(EntryOf(id).GetProperty()); }
};

class UserNameColumn : public EntryTextColumn {
public:
    UserNameColumn(const EntryManager& manager, int width) : EntryTextColumn(manager, 122, width) {}
    std::u16string GetText(const Key& id) const override { return GetDisplayName(EntryOf(id).GetProperty().GetUser()); }

protected:
    bool LessAscending(const Key& a, const Key& b) const override { return LessByText(a, b); }
};

class EnableNoticeColumn : public EntryTextColumn {
public:
    EnableNoticeColumn(const EntryManager& manager, int width) : EntryTextColumn(manager, 135, width) {}
    std::u16string GetText(const Key& id) const override { return LoadText(Notifies(id) ? 136 : 137); }

protected:
    // Entries that notify nothing come first.
    bool LessAscending(const Key& a, const Key& b) const override { return !Notifies(a) && Notifies(b); }

private:
    bool Notifies(Key id) const {
        const MonitoredEntry::Config& config = EntryOf(id).GetProperty().GetConfig();
        // Either notice flag counts, so text 136 is shown when voice notice alone is on.
        return config.Notice || config.NoticeVoice;
    }
};

class UnreadIconColumn : public VirtualList::Column<EntryManager, Key, VirtualList::ImageColumn> {
public:
    UnreadIconColumn(const EntryManager& manager, int width) : Column(manager, kHeaderImage, width) {}
    // The header uses image 0; one or more unread event log records select image 2, and none
    // selects image 1.
    int GetImage(const Key& id) const override { return Unread(id) > 0 ? kUnreadImage : kReadImage; }

protected:
    bool LessAscending(const Key& a, const Key& b) const override { return Unread(a) < Unread(b); }

private:
    std::size_t Unread(Key id) const { return container_.GetEntryDB().GetEntry(id).ReadEventLog().CountUnread(); }
};

}  // namespace

// Builds a fresh vector from SearchAll on each call.
std::unique_ptr<EntryListSource::KeyVectorType> EntryListSource::GetKeys() {
    auto keys = std::make_unique<KeyVectorType>();
    const auto entries = manager_.SearchAll();
    for (const Entry& entry : *entries) keys->push_back(entry.GetID());
    return keys;
}

bool EntryListSource::Exists(const BasicID<long>& id) {
    return manager_.GetEntryDB().Exists(id);
}

void EntryListSource::Lock() {
    manager_.Lock();
}

void EntryListSource::Unlock() {
    manager_.Unlock();
}

// Not monitoring wins over any error, so an unmonitored entry with a fetch error still returns 1.
// A failed subscription or a non-zero fetch error gives 2; anything else gives 0.
int EntryStatusCode(const MonitoredEntry::EntryProperty& property) {
    if (!property.GetMonitoring()) return 1;
    if (property.GetSubscriptionState() == MonitoredEntry::EntryProperty::kSubscriptionFailed ||
        property.GetFetchError() != 0)
        return 2;
    return 0;
}

EntryListCtrl::EntryListCtrl(QWidget* parent) : VirtualList::Control<EntryListSource>(parent) {
    SetImageList({LoadIcon(139), LoadIcon(142), LoadIcon(140)});
}

// Returns null for a name that matches none of the five columns.
EntryListCtrl::ColumnPtr EntryListCtrl::CreateColumn(EntryManager& manager, std::string_view name, int width) {
    if (name == "MFPNameColumn") return std::make_shared<MFPNameColumn>(manager, width);
    if (name == "StatusColumn") return std::make_shared<StatusColumn>(manager, width);
    if (name == "UserNameColumn") return std::make_shared<UserNameColumn>(manager, width);
    if (name == "EnableNoticeColumn") return std::make_shared<EnableNoticeColumn>(manager, width);
    if (name == "UnreadIconColumn") return std::make_shared<UnreadIconColumn>(manager, width);
    return nullptr;
}

bool EntryListCtrl::IsKeySetChanged(const KeyVector& current, const KeyVector& fresh) const {
    return VirtualList::KeySetsDiffer(current, fresh);
}

}  // namespace UI
}  // namespace Tessel
