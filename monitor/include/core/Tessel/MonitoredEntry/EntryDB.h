#pragma once

// Every monitored entry, sorted by identifier, and the identifier that the next entry gets. The
// database takes no lock: callers hold the entry manager's model lock, and every change runs
// inside one of its transactions (EntryManager.h), which add the limit and duplicate rules.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include <boost/iterator/filter_iterator.hpp>
#include <boost/iterator/indirect_iterator.hpp>

#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"

namespace Tessel {
namespace MonitoredEntry {

using EntryPtr = std::shared_ptr<Entry>;
using EntryListType = std::vector<EntryPtr>;
using Predicate = std::function<bool(const Entry&)>;

// The entries of the live list for which a predicate holds, in ascending identifier order. Valid
// only while the list is unchanged, that is while its maker keeps holding the model lock.
// Keep the shared pointer in a variable while iterating: in `for (x : *manager.SearchAll())` the
// result ends before the loop starts.
class SearchResult {
    struct Test {
        std::shared_ptr<const Predicate> predicate;
        bool operator()(const EntryPtr& entry) const { return (*predicate)(*entry); }
    };
    using Filtered = boost::filter_iterator<Test, EntryListType::const_iterator>;

public:
    using const_iterator = boost::indirect_iterator<Filtered, const Entry>;
    using iterator = const_iterator;

    SearchResult(const EntryListType& list, Predicate predicate);
    SearchResult(const SearchResult&) = delete;
    SearchResult& operator=(const SearchResult&) = delete;

    const_iterator begin() const;
    const_iterator end() const;
    bool empty() const { return begin() == end(); }

private:
    const EntryListType& list_;
    std::shared_ptr<const Predicate> predicate_;
};

class EntryDB {
public:
    struct Pimpl;

    // The stored part, which a transaction snapshots and the data file reads and writes.
    struct State {
        BasicID<long> NextID;
        EntryListType EntryList;
    };

    // Empty; the first entry gets identifier 0. Copies share the database.
    EntryDB();

    // The entry's position, or the end of the list.
    EntryListType::const_iterator Find(BasicID<long> id) const;
    bool Exists(BasicID<long> id) const;
    // Throws MissingEntry.
    const Entry& GetEntry(BasicID<long> id) const;
    // A new copy, which shares the stored entry's event log. Throws MissingEntry.
    EntryPtr CopyEntry(BasicID<long> id) const;

    // Stores the given object itself in place of the entry with its identifier: a caller hands in
    // a copy made for the purpose and keeps no pointer to it. Validity is checked first: throws
    // InvalidEntry, then MissingEntry, and whatever the validity check throws.
    void SetEntry(const EntryPtr& entry);

    // A new entry with the next identifier, which is returned by value: a reference into the entry
    // would dangle once a rollback or a replacement drops it. Throws InvalidEntry when the machine,
    // the user or the settings are invalid, and whatever the check throws; nothing changes then.
    BasicID<long> Append(const EntryProperty& property);

    // False when no entry has the identifier. The identifier is not handed out again.
    bool Remove(BasicID<long> id);

    std::shared_ptr<SearchResult> Search(Predicate predicate) const;
    std::size_t CountUnreadEvents() const;
    std::size_t size() const;

    BasicID<long> GetNextID() const;
    const EntryListType& GetEntryList() const;

    // A copy of the stored part; the entries themselves are shared, not copied.
    State GetState() const;
    // Exchanges the stored part with the given one.
    void SwapState(State& state);

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// The duplicate rules and the other predicates of searches. Hosts compare exactly, as stored.
namespace Conditions {

template <class T>
class Duplicate;

// Another monitored entry of the same host, when the given entry is monitored itself: the rule of
// changed entries.
template <>
class Duplicate<Entry> {
public:
    explicit Duplicate(const Entry& entry);
    bool operator()(const Entry& x) const;

private:
    BasicID<long> id_;
    bool monitoring_;
    std::u16string host_;
};

// Any entry of the same host, monitored or not: the rule of new entries.
template <>
class Duplicate<EntryProperty> {
public:
    explicit Duplicate(const EntryProperty& property);
    bool operator()(const Entry& x) const;

private:
    std::u16string host_;
};

class IsMonitoring {
public:
    bool operator()(const Entry& x) const;
};

class AllEntries {
public:
    bool operator()(const Entry&) const { return true; }
};

}  // namespace Conditions

}  // namespace MonitoredEntry
}  // namespace Tessel
