#include "Tessel/UI/Quitting.h"

#include <atomic>

namespace Tessel {
namespace UI {
namespace {

std::atomic<bool> quitting{false};

}  // namespace

void SetQuitting(bool value) noexcept {
    quitting = value;
}

bool IsQuitting() noexcept {
    return quitting.load();
}

}  // namespace UI
}  // namespace Tessel
