/*
 * Holds the user list fetched from a monitored machine and feeds it to a virtual list control by
 * index: each key is a position in the vector, and the two columns read the user at that position.
 * The vector sits in a shared record with its mutex; loading and clearing swap a whole new vector
 * in under the lock, and Lock and Unlock let a caller hold it across reads of GetUsers, which
 * takes no lock itself.
 */
#include "Tessel/UI/UserListCtrl.h"

#include <cstdio>

#include "Tessel/UI/Utility.h"
#include "Tessel/UI/Wait.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {
namespace UI {
namespace {

using Users = std::vector<OB::User>;

class IndexColumn : public VirtualList::Column<Users, unsigned, VirtualList::TextColumn> {
public:
    IndexColumn(const Users& users, int width) : Column(users, LoadText(133), width) {}
    std::u16string GetText(const unsigned& index) const override {
        char text[16];
        // At least three digits, zero padded: 7 shows as 007, 1234 as 1234.
        std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(container_.at(index).Number));
        return std::u16string(text, text + std::char_traits<char>::length(text));
    }

protected:
    bool LessAscending(const unsigned& a, const unsigned& b) const override {
        // Sorts by the number, not the text, so 1000 follows 999.
        return static_cast<unsigned>(container_.at(a).Number) < static_cast<unsigned>(container_.at(b).Number);
    }
};

class NameColumn : public VirtualList::Column<Users, unsigned, VirtualList::TextColumn> {
public:
    NameColumn(const Users& users, int width) : Column(users, LoadText(122), width) {}
    std::u16string GetText(const unsigned& index) const override {
        return FromAnsi(GetUserDisplayName(container_.at(index)));
    }

protected:
    // Compares the converted names code unit by code unit.
    bool LessAscending(const unsigned& a, const unsigned& b) const override { return GetText(a) < GetText(b); }
};

}  // namespace

UserListSource::UserListSource() : record_(std::make_shared<Record>()) {}

std::unique_ptr<UserListSource::KeyVectorType> UserListSource::GetKeys() {
    std::lock_guard guard(record_->mutex);
    auto keys = std::make_unique<KeyVectorType>(record_->users.size());
    // Keys are 0..size-1, taken under the lock so they match the list at that moment.
    for (unsigned i = 0; i < keys->size(); ++i) (*keys)[i] = i;
    return keys;
}

bool UserListSource::Exists(const unsigned& index) {
    std::lock_guard guard(record_->mutex);
    return index < record_->users.size();
}

void UserListSource::Lock() {
    record_->mutex.lock();
}

void UserListSource::Unlock() {
    record_->mutex.unlock();
}

void UserListSource::LoadUsers(QWidget* window, const MonitoredEntry::MFP& mfp) {
    // The client is made and used on the worker; only the finished list comes back.
    std::unique_ptr<Users> users = RunWhileWaiting(window, [mfp] {
        const OB::Ombrel ombrel(mfp);
        return OB::GetUserList(ombrel);
    });
    std::lock_guard guard(record_->mutex);
    // The swap replaces the list whole; the old one, left in users, is freed after the lock is
    // released.
    record_->users.swap(*users);
}

void UserListSource::ClearUsers() {
    Users none;
    std::lock_guard guard(record_->mutex);
    record_->users.swap(none);
}

const std::vector<OB::User>& UserListSource::GetUsers() const {
    return record_->users;
}

UserListCtrl::ColumnPtr UserListCtrl::CreateColumn(const Users& users, std::string_view name, int width) {
    if (name == "IndexColumn") return std::make_shared<IndexColumn>(users, width);
    if (name == "NameColumn") return std::make_shared<NameColumn>(users, width);
    // An unknown name gives null.
    return nullptr;
}

}  // namespace UI
}  // namespace Tessel
