#include "Tessel/Monitor/Signal.h"

namespace Tessel {
namespace Monitor {

UpdateSignal::UpdateSignal(const MonitoredEntry::Distinction& distinction) : distinction_(distinction) {}

bool UpdateSignal::Match(const MonitoredEntry::Distinction& distinction) const {
    return distinction.GetMFP().GetHost() == distinction_.GetMFP().GetHost();
}

}  // namespace Monitor
}  // namespace Tessel
