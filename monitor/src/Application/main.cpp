// Tessel2: the tray program, its install mode (--install) and its uninstall mode (--uninstall).

#include <clocale>
#include <cstdio>
#include <vector>

#include <QApplication>

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstallMode.h"
#include "Tessel/UI/EntryConfigSheet.h"

int main(int argc, char** argv) {
    // The words stay where they are in argv's memory, for the password to be overwritten there;
    // the QApplication takes its own options out of argv.
    std::vector<char*> words(argv + (argc > 0 ? 1 : 0), argv + argc);

    // Qt would abort without a window system.
    if (!Tessel::HasWindowSystem()) {
        std::fputs(
            "Tessel2: no window system: neither DISPLAY nor WAYLAND_DISPLAY is set "
            "(without a desktop, start it under xvfb-run)\n",
            stderr);
        return Tessel::ExitCode::kStartFailed;
    }

    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_NUMERIC, "C");

    Tessel::InstallMode::SetSheetRunner([](Tessel::MonitoredEntry::EntryManager& manager, Tessel::BasicID<long> id) {
        return Tessel::UI::ShowEntryConfigSheet(manager, id);
    });

    Tessel::Application application(std::move(words));
    const bool run = application.InitInstance();
    const int loop = run && application.HasMainFrame() ? QApplication::exec() : 0;
    return application.ExitInstance(loop);
}
