#pragma once

#include <cstdint>

#include "mfpprofile.h"

class QWidget;

namespace scoutagent {

struct PickOutcome {
    enum Kind { kPicked, kCancelled, kFailed, kSystemFailure };
    Kind kind = kCancelled;
    scout::CMfpAddr record{};
    std::uint32_t lastError = 0;  // for kSystemFailure
};

// The window-modal dialog in which the user picks a machine, run until it closes. It searches at
// once and again on its button. Call it on the GUI thread only.
PickOutcome PickMachine(QWidget* owner);

}  // namespace scoutagent
