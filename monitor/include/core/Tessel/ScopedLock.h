#pragma once

// A guard over anything that offers Lock() and Unlock(): the entry manager's model lock, and the
// list sources of the windows.

#include <boost/core/noncopyable.hpp>

namespace Tessel {

template <class T>
class ScopedLock : private boost::noncopyable {
public:
    explicit ScopedLock(T& target) : target_(target) {
        target_.Lock();
        locked_ = true;
    }

    ~ScopedLock() {
        if (locked_) target_.Unlock();
    }

    // Releases the lock before the guard ends; a second call does nothing.
    void Unlock() {
        if (!locked_) return;
        locked_ = false;
        target_.Unlock();
    }

    bool IsLocked() const noexcept { return locked_; }

private:
    T& target_;
    bool locked_ = false;
};

}  // namespace Tessel
