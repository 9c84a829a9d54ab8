/*
 * Runs the normal tray program. It builds the main frame through a factory that main installs
 * before the application starts, then hands the frame to the application.
 */
#include "Tessel/Application/NormalMode.h"

#include <cstdio>
#include <utility>

#include <QObject>

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Exceptions.h"
#include "Tessel/Report.h"
#include "Tessel/UI/Message.h"

namespace Tessel {
namespace {

NormalMode::MainFrameFactory& Factory() {
    static NormalMode::MainFrameFactory factory;
    return factory;
}

}  // namespace

NormalMode::MainFrameFactory NormalMode::SetMainFrameFactory(MainFrameFactory factory) {
    return std::exchange(Factory(), std::move(factory));
}

NormalMode::NormalMode(Application& application) : application_(application) {}

bool NormalMode::Run() {
    const MainFrameFactory factory = Factory();
    // Without a factory only the install and uninstall modes can run, so this ends with the
    // start-failed code.
    if (!factory) {
        std::fputs("Tessel2: this build has no main frame; only --install and --uninstall run\n", stderr);
        application_.SetExitCode(ExitCode::kStartFailed);
        return false;
    }
    try {
        std::unique_ptr<QObject> frame = factory(application_);
        // A factory that returns null still sets the success code and hands over the null frame,
        // but Run then returns false.
        const bool made = frame != nullptr;
        application_.SetMainFrame(std::move(frame));
        application_.SetExitCode(ExitCode::kSuccess);
        return made;
    } catch (const ApplicationBusy&) {
        application_.SetExitCode(ExitCode::kBusy);
        return false;
    } catch (...) {
        ReportException("main frame");
        try {
            UI::Message::InitializeFailed(nullptr);
        } catch (...) {
        }
        application_.SetExitCode(ExitCode::kStartFailed);
        return false;
    }
}

void NormalMode::Exit() {}

}  // namespace Tessel
