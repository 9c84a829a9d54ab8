/*
 * Stores one HTTP time-out per request kind in a fixed array behind a pimpl. SetCurrent publishes
 * a shared, immutable copy as the process-wide current set, and Current reads from it. The UI
 * Config only carries two flags that are fixed at construction.
 */
#include "Tessel/config/OBConfig.h"

#include <array>
#include <memory>
#include <mutex>

namespace Tessel {
namespace OB {

struct Config::Pimpl {
    std::array<HTTP::Timeout, kRequestKindCount> records{};
};

Config::Config() : pimpl_(new Pimpl) {}

const HTTP::Timeout& Config::Get(RequestKind kind) const {
    // at() throws std::out_of_range for a kind whose index is not below kRequestKindCount; Set
    // behaves the same.
    return pimpl_->records.at(static_cast<std::size_t>(kind));
}

void Config::Set(RequestKind kind, const HTTP::Timeout& timeout) {
    pimpl_->records.at(static_cast<std::size_t>(kind)) = timeout;
}

namespace {

std::mutex currentMutex;
std::shared_ptr<const Config> current;

}  // namespace

void Config::SetCurrent() const {
    // Built before the lock is taken, so the mutex only guards the pointer swap.
    auto copy = std::make_shared<const Config>(*this);
    std::lock_guard lock(currentMutex);
    // After the swap, copy holds the previous Config; it is released when copy goes out of scope
    // after the lock guard, so outside the mutex.
    current.swap(copy);
}

HTTP::Timeout Config::Current(RequestKind kind) {
    std::shared_ptr<const Config> held;
    {
        std::lock_guard lock(currentMutex);
        // Only the pointer is taken under the lock; held keeps that Config alive even if
        // SetCurrent replaces it meanwhile.
        held = current;
    }
    // Before any SetCurrent, every kind gets a default-constructed Timeout.
    return held ? held->Get(kind) : HTTP::Timeout{};
}

}  // namespace OB

namespace UI {

struct Config::Pimpl {
    bool checkConnect = false;
    bool checkAuthenticate = false;
};

Config::Config() : pimpl_(new Pimpl) {}

Config::Config(bool checkConnect, bool checkAuthenticate)
    : pimpl_(new Pimpl{checkConnect, checkAuthenticate}) {}

bool Config::GetCheckConnect() const {
    return pimpl_->checkConnect;
}

bool Config::GetCheckAuthenticate() const {
    return pimpl_->checkAuthenticate;
}

}  // namespace UI
}  // namespace Tessel
