/*
 * Registers one custom event type for model changes, once, and returns it.
 */
#include "Tessel/UI/View.h"

namespace Tessel {
namespace UI {

QEvent::Type ModelChangedEventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace UI
}  // namespace Tessel
