#include "Tessel/Monitor/Signal.h"

namespace Tessel {
namespace Monitor {

UpdateSignal::UpdateSignal(const MonitoredEntry::Distinction& distinction) : distinction_(distinction) {}

bool UpdateSignal::Match(const MonitoredEntry::Distinction& distinction) const {
    return distinction.GetMFP().GetHost() == distinction_.GetMFP().GetHost();
}

std::unique_ptr<const Signal> UpdateSignal::Clone() const {
    return std::make_unique<UpdateSignal>(*this);
}

}  // namespace Monitor
}  // namespace Tessel
