// Tessel2: the tray program, its install mode (--install) and its uninstall mode (--uninstall).

#include <clocale>
#include <memory>
#include <vector>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstallMode.h"
#include "Tessel/Application/NormalMode.h"
#include "Tessel/UI/EntryConfigSheet.h"
#include "Tessel/UI/MainFrame.h"
#include "Tessel/UI/SystemTrayIcon.h"
#include "Tessel/UI/TerminationSignals.h"

int main(int argc, char** argv) {
    // Before any thread starts: they all inherit it, and the tray program takes the signals over
    // at the end of its start.
    Tessel::UI::HoldTerminationSignals();
    // The words stay where they are in argv's memory, for the password to be overwritten there;
    // the QApplication takes its own options out of argv.
    std::vector<char*> words(argv + (argc > 0 ? 1 : 0), argv + argc);

    const std::unique_ptr<QApplication> qt = Tessel::OpenWindowSystem(argc, argv);
    if (!qt) return Tessel::ExitCode::kStartFailed;
    QApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_NUMERIC, "C");
    // Qt's own texts (standard buttons, wizard buttons, file dialogs) in the desktop's language, as
    // a system draws its standard buttons; without a translation for it they stay English.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    Tessel::NormalMode::SetMainFrameFactory([](Tessel::Application& app) -> std::unique_ptr<QObject> {
        return std::make_unique<Tessel::UI::MainFrame>(app, Tessel::UI::MakeQtTrayBackend());
    });
    Tessel::InstallMode::SetSheetRunner(
        [](Tessel::MonitoredEntry::EntryManager& manager, Tessel::BasicID<long> entry) {
            return Tessel::UI::ShowEntryConfigSheet(manager, entry);
        });

    Tessel::Application application(std::move(words));
    const bool run = application.InitInstance();
    // A start that ended without the tray program (it releases them itself): a signal that came
    // meanwhile ends the process now, as it would have then.
    Tessel::UI::ReleaseTerminationSignals();
    const int loop = run && application.HasMainFrame() ? QApplication::exec() : 0;
    return application.ExitInstance(loop);
}
