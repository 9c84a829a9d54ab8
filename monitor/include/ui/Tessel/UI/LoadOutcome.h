#pragma once

// What the start tells the user after Serializer::LoadWithRecovery (the main frame and the
// install mode).

#include "Tessel/MonitoredEntry/Serializer.h"

class QWidget;

namespace Tessel {
namespace UI {

// Nothing when the entries were read (or there was no file). Otherwise message 113 with a second
// line: where the unreadable data.dat was kept, or, when it could not be moved, that it was left
// in place and nothing is saved during this run. The failure's type goes to standard error.
void ShowLoadOutcome(QWidget* parent, const Serializer::LoadOutcome& outcome);

}  // namespace UI
}  // namespace Tessel
