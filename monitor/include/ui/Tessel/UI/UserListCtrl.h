#pragma once

// The list of a machine's users (the entry wizard): rows are indices into the source's own user
// vector, under the source's own recursive mutex.

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/UI/VirtualList/Control.h"

namespace Tessel {
namespace UI {

class UserListSource : public VirtualList::Source<unsigned> {
public:
    // No users.
    UserListSource();

    // 0 .. n-1 for n users.
    std::unique_ptr<KeyVectorType> GetKeys() override;
    bool Exists(const unsigned& index) override;
    void Lock() override;
    void Unlock() override;

    // Asks the machine for its users on a worker thread while `window` waits (RunWhileWaiting),
    // then swaps them in. A failure keeps the previous users and is thrown.
    void LoadUsers(QWidget* window, const MonitoredEntry::MFP& mfp);
    // Drops the users (the wizard's machine changed).
    void ClearUsers();

    // The vector itself, which LoadUsers and ClearUsers change in place; read it under the lock.
    const std::vector<OB::User>& GetUsers() const;

private:
    struct Record {
        std::vector<OB::User> users;
        std::recursive_mutex mutex;
    };
    std::shared_ptr<Record> record_;
};

class UserListCtrl : public VirtualList::Control<UserListSource> {
public:
    using ColumnPtr = VirtualList::Control<UserListSource>::ColumnPtr;

    explicit UserListCtrl(QWidget* parent = nullptr) : VirtualList::Control<UserListSource>(parent) {}

    // "IndexColumn" or "NameColumn" over the users; null for any other name.
    static ColumnPtr CreateColumn(const std::vector<OB::User>& users, std::string_view name, int width);

    // Every refresh re-reads: a new list may hold the same number of other users.
    bool IsKeySetChanged(const KeyVector&, const KeyVector&) const override { return true; }
};

}  // namespace UI
}  // namespace Tessel
