/*
 * The base Ask answers Yes or No from Match alone and ignores the waker; UpdateSignal matches
 * entries whose machine host equals its own.
 */
#include "Tessel/Monitor/Signal.h"

namespace Tessel {
namespace Monitor {

Signal::Answer Signal::Ask(const MonitoredEntry::Distinction& distinction,
                           const std::shared_ptr<SignalWaker>&) const {
    return Match(distinction) ? Answer::Yes : Answer::No;
}

UpdateSignal::UpdateSignal(const MonitoredEntry::Distinction& distinction) : distinction_(distinction) {}

bool UpdateSignal::Match(const MonitoredEntry::Distinction& distinction) const {
    // Only the host is compared, so differences elsewhere in the MFP still match.
    return distinction.GetMFP().GetHost() == distinction_.GetMFP().GetHost();
}

std::unique_ptr<const Signal> UpdateSignal::Clone() const {
    return std::make_unique<UpdateSignal>(*this);
}

}  // namespace Monitor
}  // namespace Tessel
