/*
 * Keeps the monitored entries as a list of shared entry pointers sorted by identifier, plus the
 * identifier the next appended entry gets. Lookups binary-search that list through ByID. Append
 * inserts a new entry at its sorted place. SetEntry swaps in a whole new pointer, so a State
 * copied by GetState keeps its own entries and SwapState can put it back. Search wraps the list
 * and a predicate into a SearchResult that filters while it is iterated, and the Conditions
 * predicates pick entries that share a host or are monitoring.
 */
#include "Tessel/MonitoredEntry/EntryDB.h"

#include <algorithm>
#include <utility>

#include "Tessel/Exceptions.h"

namespace Tessel {
namespace MonitoredEntry {
namespace {

// Comparator usable in either argument order, so the standard binary searches can compare stored
// entries with a bare identifier.
struct ByID {
    bool operator()(const EntryPtr& entry, BasicID<long> id) const { return entry->GetID() < id; }
    bool operator()(BasicID<long> id, const EntryPtr& entry) const { return id < entry->GetID(); }
};

}  // namespace

// SearchResult

SearchResult::SearchResult(const EntryListType& list, Predicate predicate)
    : list_(list), predicate_(std::make_shared<const Predicate>(std::move(predicate))) {}

SearchResult::const_iterator SearchResult::begin() const {
    // Both ends share one predicate through the shared pointer. The end iterator starts at the
    // list's end, so an empty list or no match gives begin equal to end.
    return const_iterator(Filtered(Test{predicate_}, list_.begin(), list_.end()));
}

SearchResult::const_iterator SearchResult::end() const {
    return const_iterator(Filtered(Test{predicate_}, list_.end(), list_.end()));
}

// EntryDB

struct EntryDB::Pimpl {
    State state;
};

EntryDB::EntryDB() : pimpl_(std::make_shared<Pimpl>()) {}

EntryListType::const_iterator EntryDB::Find(BasicID<long> id) const {
    const EntryListType& list = pimpl_->state.EntryList;
    // With wrapped identifiers two entries may share one; the range then starts at the older one,
    // which Append placed first.
    const auto range = std::equal_range(list.begin(), list.end(), id, ByID());
    return range.first == range.second ? list.end() : range.first;
}

bool EntryDB::Exists(BasicID<long> id) const {
    return Find(id) != pimpl_->state.EntryList.end();
}

const Entry& EntryDB::GetEntry(BasicID<long> id) const {
    const auto found = Find(id);
    if (found == pimpl_->state.EntryList.end()) BOOST_THROW_EXCEPTION(MissingEntry());
    return **found;
}

EntryPtr EntryDB::CopyEntry(BasicID<long> id) const {
    return std::make_shared<Entry>(GetEntry(id));
}

void EntryDB::SetEntry(const EntryPtr& entry) {
    if (!entry || !entry->IsValid()) BOOST_THROW_EXCEPTION(InvalidEntry());
    EntryListType& list = pimpl_->state.EntryList;
    const auto found = Find(entry->GetID());
    if (found == list.end()) BOOST_THROW_EXCEPTION(MissingEntry());
    // The identifier is the same, so the position is the same and the list stays sorted. The old
    // entry object is left untouched for anyone still holding it, such as a transaction snapshot.
    list[static_cast<std::size_t>(found - list.begin())] = entry;
}

BasicID<long> EntryDB::Append(const EntryProperty& property) {
    if (!property.GetMFP().IsValid() || !property.GetUser().IsValid() || !property.GetConfig().IsValid())
        BOOST_THROW_EXCEPTION(InvalidEntry());

    State& state = pimpl_->state;
    auto entry = std::make_shared<Entry>(state.NextID, property);
    // Built aside and swapped in, so that a failure leaves the list as it was. After the
    // identifiers wrapped, an equal identifier goes behind the stored one.
    EntryListType list;
    list.reserve(state.EntryList.size() + 1);
    list = state.EntryList;
    const auto at = std::upper_bound(list.begin(), list.end(), state.NextID, ByID());
    list.insert(at, entry);
    state.EntryList.swap(list);
    const BasicID<long> id = state.NextID;
    state.NextID = id.Next();
    return id;
}

bool EntryDB::Remove(BasicID<long> id) {
    EntryListType& list = pimpl_->state.EntryList;
    const auto found = Find(id);
    if (found == list.end()) return false;
    list.erase(found);
    return true;
}

std::shared_ptr<SearchResult> EntryDB::Search(Predicate predicate) const {
    return std::make_shared<SearchResult>(pimpl_->state.EntryList, std::move(predicate));
}

std::size_t EntryDB::CountUnreadEvents() const {
    std::size_t unread = 0;
    for (const EntryPtr& entry : pimpl_->state.EntryList)
        unread += entry->ReadEventLog().CountUnread();
    return unread;
}

std::size_t EntryDB::size() const {
    return pimpl_->state.EntryList.size();
}

BasicID<long> EntryDB::GetNextID() const {
    return pimpl_->state.NextID;
}

const EntryListType& EntryDB::GetEntryList() const {
    return pimpl_->state.EntryList;
}

EntryDB::State EntryDB::GetState() const {
    return pimpl_->state;
}

// Exchanges rather than copies, so a rolled-back transaction hands back its snapshot and receives
// the discarded state.
void EntryDB::SwapState(State& state) {
    std::swap(pimpl_->state.NextID, state.NextID);
    pimpl_->state.EntryList.swap(state.EntryList);
}

// Conditions

namespace Conditions {

Duplicate<Entry>::Duplicate(const Entry& entry)
    : id_(entry.GetID()),
      monitoring_(entry.GetProperty().GetMonitoring()),
      host_(entry.GetProperty().GetMFP().GetHost()) {}

// Another entry clashes only when both it and the checked entry are monitoring the same host. The
// entry never clashes with itself, matched by identifier.
bool Duplicate<Entry>::operator()(const Entry& x) const {
    return monitoring_ && x.GetID() != id_ && x.GetProperty().GetMonitoring() &&
           x.GetProperty().GetMFP().GetHost() == host_;
}

Duplicate<EntryProperty>::Duplicate(const EntryProperty& property) : host_(property.GetMFP().GetHost()) {}

// Any stored entry with the same host clashes, monitoring or not, since the property has no
// identifier yet.
bool Duplicate<EntryProperty>::operator()(const Entry& x) const {
    return x.GetProperty().GetMFP().GetHost() == host_;
}

bool IsMonitoring::operator()(const Entry& x) const {
    return x.GetProperty().GetMonitoring();
}

}  // namespace Conditions

}  // namespace MonitoredEntry
}  // namespace Tessel
