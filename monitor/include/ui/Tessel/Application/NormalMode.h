#pragma once

// The tray program: makes the main frame, which takes the single-instance lock, loads the entries,
// starts the engine and closes itself at the end.

#include <functional>
#include <memory>

#include "Tessel/Application/RunMode.h"

class QObject;

namespace Tessel {

class Application;

class NormalMode : public RunMode {
public:
    // Makes and starts the main frame, or returns null when there is none. Throws
    // Tessel::ApplicationBusy when another instance holds the lock (after activating it).
    using MainFrameFactory = std::function<std::unique_ptr<QObject>(Application&)>;
    // Returns the previous factory; main() installs the main frame's.
    static MainFrameFactory SetMainFrameFactory(MainFrameFactory factory);

    explicit NormalMode(Application& application);

    // Exit code 0 and true with a main frame; 11 when another instance runs; 175 and 10 for any
    // other failure, and when no factory is installed (one line on standard error instead of the
    // box).
    bool Run() override;
    // Nothing: the main frame has saved and released everything when it closed.
    void Exit() override;

private:
    Application& application_;
};

}  // namespace Tessel
