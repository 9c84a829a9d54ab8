#pragma once

// Asks a running instance to close, and ends when its lock is free: 0, or 21 when the instance
// kept it. Never enters the message loop.

#include "Tessel/Application/RunMode.h"

namespace Tessel {

class Application;

class UninstallMode : public RunMode {
public:
    explicit UninstallMode(Application& application);

    bool Run() override;
    // Releases the lock.
    void Exit() override;

private:
    Application& application_;
};

}  // namespace Tessel
