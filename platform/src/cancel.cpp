/*
 * Runs cancellation callbacks once. Register stores a callback under a fresh id and returns a
 * Registration that removes it when destroyed, and Cancel runs all the callbacks and clears them
 * under the canceller's lock. Each thread has a current canceller, installed by a CancelScope and
 * restored to the previous one when the scope ends.
 */
#include "platform/cancel.h"

#include <utility>

namespace platform {
namespace {
thread_local std::shared_ptr<Canceller> tCurrent;
}

std::shared_ptr<Canceller> Canceller::Make() {
    // The object is always owned by a shared_ptr, which Register needs for shared_from_this.
    return std::shared_ptr<Canceller>(new Canceller);
}

void Canceller::Cancel() noexcept {
    std::lock_guard guard(lock_);
    if (cancelled_) return;
    cancelled_ = true;
    // Callbacks run with lock_ held, and a callback that throws does not stop the rest.
    for (auto& [id, call] : calls_) {
        try {
            call();
        } catch (...) {
        }
    }
    calls_.clear();
}

bool Canceller::Cancelled() const noexcept {
    std::lock_guard guard(lock_);
    return cancelled_;
}

Canceller::Registration Canceller::Register(std::function<void()> onCancel) {
    std::lock_guard guard(lock_);
    // Registering after cancellation runs the callback at once and returns an empty registration
    // that unregisters nothing.
    if (cancelled_) {
        try {
            onCancel();
        } catch (...) {
        }
        return {};
    }
    const std::uint64_t id = next_++;
    calls_.emplace(id, std::move(onCancel));
    return Registration(shared_from_this(), id);
}

void Canceller::Unregister(std::uint64_t id) noexcept {
    std::lock_guard guard(lock_);
    calls_.erase(id);
}

Canceller::Registration::Registration(Registration&& other) noexcept
    : owner_(std::move(other.owner_)), id_(std::exchange(other.id_, 0)) {}

Canceller::Registration& Canceller::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->Unregister(id_);
        owner_ = std::move(other.owner_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

Canceller::Registration::~Registration() {
    if (owner_) owner_->Unregister(id_);
}

std::shared_ptr<Canceller> CurrentCanceller() noexcept {
    return tCurrent;
}

bool CurrentCancelled() noexcept {
    return tCurrent && tCurrent->Cancelled();
}

CancelScope::CancelScope(std::shared_ptr<Canceller> canceller) noexcept
    : previous_(std::exchange(tCurrent, std::move(canceller))) {}

CancelScope::~CancelScope() {
    tCurrent = std::move(previous_);
}

}  // namespace platform
