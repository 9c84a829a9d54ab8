#include "Tessel/UI/MainFrame.h"

#include <cstdio>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>
#ifndef QT_NO_SESSIONMANAGER
#include <QSessionManager>
#endif

#include "Tessel/Application/Application.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstanceLock.h"
#include "Tessel/Exceptions.h"
#include "Tessel/MachineEvent/PopupEventManager.h"
#include "Tessel/Monitor/Engine.h"
#include "Tessel/MonitoredEntry/EntryDB.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/Report.h"
#include "Tessel/ScopedLock.h"
#include "Tessel/UI/AboutDlg.h"
#include "Tessel/UI/EntryManagerDlg.h"
#include "Tessel/UI/EventLogDlg.h"
#include "Tessel/UI/EventLogRequest.h"
#include "Tessel/UI/Guard.h"
#include "Tessel/UI/InstanceChannel.h"
#include "Tessel/UI/LoadOutcome.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/PopupEventDlg.h"
#include "Tessel/UI/PopupMenu.h"
#include "Tessel/UI/ProcessWide.h"
#include "Tessel/UI/Quitting.h"
#include "Tessel/UI/ShutdownClose.h"
#include "Tessel/UI/TerminationSignals.h"
#include "Tessel/config/Config.h"
#include "Tessel/config/Limits.h"

namespace Tessel {
namespace UI {
namespace {

using MonitoredEntry::EntryManager;

// While a nested loop still ends, the rest of the close looks again this often.
constexpr int kUnnestedPollMs = 10;

// A window that ACTIVATE may bring forward: a shown window of this program other than a pop-up,
// and owned by no pop-up. The program's windows are all dialogs (its own, message boxes, file
// dialogs); top-level widgets of Qt's own are not, such as the tray icon that a tray host
// embedding icons (XEmbed) shows, menus and tooltips.
bool IsActivatable(const QWidget* window) {
    if (!window || !window->isVisible() || !qobject_cast<const QDialog*>(window)) return false;
    for (const QWidget* w = window; w; w = w->parentWidget())
        if (dynamic_cast<const PopupEventDlg*>(w)) return false;
    return true;
}

}  // namespace

class MainFrame::Pimpl {
public:
    Pimpl(MainFrame& frame, Application& application, std::unique_ptr<TrayBackend> tray)
        : frame(frame), application(application), tray(std::move(tray)) {}

    // Consumers and producers go before what they use: the pop-ups and the engine stop, the
    // managers go, the engine's queue last (inside it), the serializer after all of them.
    ~Pimpl() {
        tray.Delete();
        tray.SetMenu(nullptr);
        menu.reset();
        StopThreads();
        popups.reset();
        engine.reset();
        presenter.reset();
    }

    // The pop-up thread first (it may be showing one); the engine stops in its own order, the
    // detected-event consumer last.
    void StopThreads() {
        if (popups) {
            try {
                popups->stop();
            } catch (...) {
                ReportException("main frame: stopping the pop-ups");
            }
        }
        if (engine) engine->Stop();
    }

    MainFrame& frame;
    Application& application;
    Serializer serializer;
    std::unique_ptr<QtPopupPresenter> presenter;
    std::unique_ptr<Monitor::Engine> engine;
    std::unique_ptr<MachineEvent::PopupEventManager> popups;
    std::unique_ptr<PopupMenu> menu;
    SystemTrayIcon tray;
    bool unread = false;
    QTimer saveTimer;
    // The periodic save's box shows once until a save succeeds again.
    bool saveFailureShown = false;
    InstanceChannel channel;
    std::unique_ptr<TerminationSignals> termination;
    QPointer<QWidget> lastActive;
    bool locked = false;
    bool created = false;
    bool closeRequested = false;
    bool closing = false;
    bool finishScheduled = false;
    bool closed = false;
};

MainFrame::MainFrame(Application& application, std::unique_ptr<TrayBackend> tray)
    : View<QObject>(nullptr), pimpl_(std::make_shared<Pimpl>(*this, application, std::move(tray))) {
    Pimpl& p = *pimpl_;
    if (!application.GetLock().TryLock()) {
        ActivateRunningInstance();
        BOOST_THROW_EXCEPTION(ApplicationBusy());
    }
    p.locked = true;
    try {
        Tessel::Config& config = Tessel::Config::GetInstance();
        config.Load();
        TakeConfigSnapshot(config);
        p.saveTimer.setInterval(config.GetRegularSerializeInterval());
        OnCreate();
    } catch (...) {
        AbortStart();
        throw;
    }
}

MainFrame::~MainFrame() {
    AbortStart();
}

void MainFrame::OnCreate() {
    Pimpl& p = *pimpl_;
    // The tray icon and the channel are taken first, so that a second start finds this one.
    p.channel.OnCloseRequested([this] { Close(); });
    p.channel.OnActivateRequested([this] { Guard(nullptr, [this] { Activate(); }); });
    p.channel.Listen();
    p.tray.Initialize([this](TrayBackend::Activation activation) { OnTray(activation); });
    p.tray.Show(kNoUnreadEvent);

    // Its box names where an unreadable data.dat was kept.
    ShowLoadOutcome(nullptr, p.serializer.LoadWithRecovery());
    EntryManager& entries = p.serializer.GetEntryManager();
    SetEntryManager(&entries);

    p.menu = std::make_unique<PopupMenu>(entries, [this](int command) { OnCommand(command); });
    p.tray.SetMenu(p.menu->Menu());
    p.engine = std::make_unique<Monitor::Engine>(entries);
    p.presenter = std::make_unique<QtPopupPresenter>();
    p.popups = std::make_unique<MachineEvent::PopupEventManager>(entries, *p.presenter);
    // Listens on Limits::PORT, which the snapshot copied; null when the port is taken.
    Monitor::EventSignalReceiver* receiver = Monitor::OpenEventSignalReceiver();

    Attach();
    p.engine->StartMonitors(p.popups.get(), receiver);
    p.popups->start();
    p.engine->StartConsumer();

    PublishEntryManager(&entries);
    PublishEventSignalObserver(&p.engine->GetEventMonitorManager());
    SetShowEventLogDlgHandler([this] { ShowEventLogDlg(); });

    QObject::connect(&p.saveTimer, &QTimer::timeout, this, [this] { OnSaveTimer(); });
    p.saveTimer.start();

    p.termination = std::make_unique<TerminationSignals>([this] { Close(); });

#ifndef QT_NO_SESSIONMANAGER
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& session) {
        // The log-out waits for the whole sequence; a failure refuses it.
        const bool closed = Guard(nullptr, [this] {
            if (!BeginClose()) return;
            pimpl_->finishScheduled = true;
            FinishClose();
        });
        if (!closed) session.cancel();
    });
#endif
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QApplication::focusChanged, this, [this] {
            if (QWidget* active = QApplication::activeWindow(); IsActivatable(active)) pimpl_->lastActive = active;
        });
    }

    p.created = true;
    // A request that came while data.dat's box was open.
    if (p.closeRequested) QTimer::singleShot(0, this, [this] { Close(); });
}

void MainFrame::AbortStart() noexcept {
    Pimpl& p = *pimpl_;
    if (p.closed) return;
    p.closed = true;
    p.saveTimer.stop();
    SetShowEventLogDlgHandler({});
    PublishEventSignalObserver(nullptr);
    PublishEntryManager(nullptr);
    p.StopThreads();
    Detach();
    p.tray.Delete();
    try {
        p.channel.StopListening();
    } catch (...) {
    }
    if (p.locked) {
        p.locked = false;
        try {
            p.application.GetLock().Unlock();
        } catch (...) {
        }
    }
}

void MainFrame::Close() {
    Pimpl& p = *pimpl_;
    if (!p.created) {
        p.closeRequested = true;
        return;
    }
    if (!BeginClose()) return;
    FinishWhenUnnested();
}

bool MainFrame::IsClosing() const {
    return pimpl_->closing;
}

bool MainFrame::BeginClose() {
    Pimpl& p = *pimpl_;
    if (p.closing || p.closed) return false;
    p.closing = true;
    // The document jobs read it; nothing opens a window from now on.
    SetQuitting(true);
    p.saveTimer.stop();
    CloseModelessWindowsAtShutdown();
    return true;
}

void MainFrame::FinishWhenUnnested() {
    Pimpl& p = *pimpl_;
    if (p.finishScheduled) return;
    // A modal dialog or box cancels; a device wait returns when its worker ends.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->windowModality() != Qt::NonModal) dialog->reject();
    }
    // Inside the main loop the level is 1; 0 where no loop runs (tests that pump events).
    if (QThread::currentThread()->loopLevel() > 1) {
        QTimer::singleShot(kUnnestedPollMs, this, [this] { FinishWhenUnnested(); });
        return;
    }
    p.finishScheduled = true;
    Guard(nullptr, [this] { FinishClose(); });
}

void MainFrame::FinishClose() {
    Pimpl& p = *pimpl_;
    p.StopThreads();

    try {
        p.serializer.Save();
    } catch (...) {
        ReportException("main frame: saving data.dat");
        p.application.SetExitCode(ExitCode::kSaveFailed);
        try {
            Message::SaveSettingsFailed(nullptr);
        } catch (...) {
        }
    }

    SetShowEventLogDlgHandler({});
    PublishEventSignalObserver(nullptr);
    PublishEntryManager(nullptr);
    p.tray.Delete();
    try {
        p.channel.StopListening();
    } catch (...) {
        ReportException("main frame: the channel");
    }
    if (p.locked) {
        p.locked = false;
        try {
            p.application.GetLock().Unlock();
        } catch (...) {
        }
    }
    // Saved and released: the install and uninstall modes may go on.
    p.channel.AnswerClosed();
    Detach();
    p.closed = true;
    QCoreApplication::exit(0);
}

void MainFrame::OnSaveTimer() {
    Pimpl& p = *pimpl_;
    Guard(nullptr, [&p] {
        try {
            p.serializer.Save();
            p.saveFailureShown = false;
        } catch (...) {
            ReportException("main frame: periodic save");
            if (p.saveFailureShown || p.closing) return;
            p.saveFailureShown = true;
            // Parentless: it blocks no window, and the timer goes on meanwhile.
            Message::SaveSettingsFailed(nullptr);
        }
    });
}

void MainFrame::OnModelChanged() {
    Pimpl& p = *pimpl_;
    EntryManager& entries = p.serializer.GetEntryManager();
    bool unread = false;
    {
        ScopedLock<EntryManager> model(entries);
        unread = entries.GetEntryDB().CountUnreadEvents() != 0;
    }
    if (unread != p.unread) {
        p.unread = unread;
        p.tray.Change(unread ? kUnreadEvents : kNoUnreadEvent);
    }
    if (p.menu) p.menu->RebuildLogin();
}

void MainFrame::OnTray(TrayBackend::Activation activation) {
    // The context request shows the menu bound to the icon; single clicks do nothing.
    if (activation == TrayBackend::Activation::DoubleClick) Guard(nullptr, [this] { ShowEventLogDlg(); });
}

void MainFrame::OnCommand(int command) {
    Guard(nullptr, [this, command] {
        switch (command) {
            case MenuCommand::kSettings: ShowEntryManagerDlg(); break;
            case MenuCommand::kEventLog: ShowEventLogDlg(); break;
            case MenuCommand::kAbout:
                if (!IsClosing()) ShowAboutDlg();
                break;
            case MenuCommand::kExit: Close(); break;
            default:
                if (pimpl_->menu && !IsClosing()) pimpl_->menu->OpenLogin(command);
                break;
        }
    });
}

void MainFrame::ShowEntryManagerDlg() {
    if (!IsClosing()) UI::ShowEntryManagerDlg();
}

void MainFrame::ShowEventLogDlg() {
    if (!IsClosing()) UI::ShowEventLogDlg();
}

void MainFrame::Activate() {
    Pimpl& p = *pimpl_;
    if (p.closing) return;
    QWidget* window = IsActivatable(p.lastActive) ? p.lastActive.data() : nullptr;
    if (!window) {
        for (QWidget* candidate : QApplication::topLevelWidgets())
            if (IsActivatable(candidate)) window = candidate;
    }
    if (!window) {
        ShowEventLogDlg();
        return;
    }
    // A desktop may keep the focus where it is.
    window->raise();
    window->activateWindow();
}

EntryManager& MainFrame::GetEntries() const {
    return pimpl_->serializer.GetEntryManager();
}

PopupMenu& MainFrame::GetMenu() const {
    return *pimpl_->menu;
}

}  // namespace UI
}  // namespace Tessel
