#pragma once

// The normal mode's frame: a QObject, never a widget, that holds the single-instance lock and the
// channel to other processes, owns the tray icon and its menu, loads data.dat, runs the monitoring
// engine and the pop-ups, saves every REGULAR_SERIALIZE_INTERVAL_MS and at its close, and opens
// the modeless windows. GUI thread only.
//
// The close sequence (tray Exit, CLOSE on the channel, SIGTERM, SIGHUP, SIGINT, the desktop's
// log-out) runs once: the quitting flag, the save timer, the modeless windows and any modal
// dialog first; then, from the main loop, the pop-ups, the engine, the final save (116 and exit
// code 30 when it fails), the tray icon, the channel and the lock; CLOSED to the peers that asked;
// QCoreApplication::exit(0).

#include <memory>

#include <QObject>

#include "Tessel/UI/SystemTrayIcon.h"
#include "Tessel/UI/View.h"

namespace Tessel {

class Application;

namespace UI {

class PopupMenu;

class MainFrame : public View<QObject> {
public:
    class Pimpl;

    // Takes the application's single-instance lock, or activates the running instance and throws
    // Tessel::ApplicationBusy. Then loads config.dat and takes its snapshot, and starts (listens,
    // shows the icon, loads data.dat, starts the engine and the pop-ups, publishes the entry
    // manager, starts the save timer). A failed start stops what it started, saves nothing,
    // releases the lock and throws.
    MainFrame(Application& application, std::unique_ptr<TrayBackend> tray);
    ~MainFrame() override;

    // The close sequence, as described above; nothing once it has begun.
    void Close();
    bool IsClosing() const;

    // Open, or raise, the entry manager dialog and the event log viewer; nothing while closing.
    void ShowEntryManagerDlg();
    void ShowEventLogDlg();
    // ACTIVATE: the last active window of this program that is not a pop-up, else the viewer.
    void Activate();
    // A tray menu command.
    void OnCommand(int command);

    MonitoredEntry::EntryManager& GetEntries() const;
    PopupMenu& GetMenu() const;

protected:
    void OnModelChanged() override;

private:
    void OnCreate();
    void OnTray(TrayBackend::Activation activation);
    void OnSaveTimer();
    // The first part of the close; false when it had begun already.
    bool BeginClose();
    // The rest, once no nested loop runs.
    void FinishClose();
    void FinishWhenUnnested();
    // A failed start: what started stops, nothing is saved.
    void AbortStart() noexcept;

    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace UI
}  // namespace Tessel
