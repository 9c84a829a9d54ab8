#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace obxxpars::zebnet {

using Instant = std::chrono::system_clock::time_point;

// The clock that gives every request its one instant. Tests set another; null restores the system
// clock. Not exported.
void SetRequestClock(std::function<Instant()> clock);
Instant RequestInstant();

// "Thu, 05 Mar 2009 14:07:09 GMT": English names, UTC.
std::string HttpDate(Instant instant);
// The key text of the same instant: seconds, hour, month, four-digit year, day, minutes (UTC).
std::string KeyText(Instant instant);

}  // namespace obxxpars::zebnet
