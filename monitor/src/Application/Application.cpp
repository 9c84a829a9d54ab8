#include "Tessel/Application/Application.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <boost/program_options/errors.hpp>

#include <QApplication>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include "Tessel/Application/CommandLine.h"
#include "Tessel/Application/ExitCodes.h"
#include "Tessel/Application/InstallMode.h"
#include "Tessel/Application/InstanceLock.h"
#include "Tessel/Application/NormalMode.h"
#include "Tessel/Application/UninstallMode.h"
#include "Tessel/MonitoredEntry/PasswordCodec.h"
#include "Tessel/Report.h"
#include "Tessel/UI/Message.h"
#include "Tessel/UI/MessageService.h"
#include "Tessel/UI/TerminationSignals.h"
#include "Tessel/Utility/LoadString.h"

namespace Tessel {

class Application::Pimpl {
public:
    explicit Pimpl(const Sleeper& sleep) : lock(sleep) {}

    InstanceLock lock;
    std::unique_ptr<RunMode> mode;
    // Goes first: the frame may still use the lock and the mode while it is destroyed.
    std::unique_ptr<QObject> mainFrame;
};

namespace {

Application* g_instance = nullptr;
Application::Sleeper g_sleeper;

// Where the start failed; a command-line error names its option, never the value it quotes.
std::string StartFailurePlace() {
    try {
        throw;
    } catch (const boost::program_options::error_with_option_name& e) {
        const std::string option = e.get_option_name();
        if (!option.empty()) return "start-up: option " + option;
    } catch (...) {
    }
    return "start-up";
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

void SayNoWindowSystem(const std::string& why) {
    std::fprintf(stderr, "Tessel2: no window system: %s; without a desktop, start it under xvfb-run\n",
                 why.c_str());
    std::fflush(stderr);
}

// The variables that named the window system that cannot be reached.
std::string NamedWindowSystem() {
    std::string named;
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
        if (!IsSet(name)) continue;
        if (!named.empty()) named += ", ";
        named += std::string(name) + "=" + std::getenv(name);
    }
    return named;
}

// Qt's messages while the QApplication is made, held back: a platform plugin that cannot reach
// its display logs its own lines and then ends the process through a fatal message.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

std::mutex heldLock;
std::vector<HeldMessage> held;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // Qt would abort when this returns; nothing has been written yet.
        SayNoWindowSystem("the display of " + NamedWindowSystem() + " cannot be reached");
        std::_Exit(ExitCode::kStartFailed);
    }
    const auto copy = [](const char* value) { return std::string(value ? value : ""); };
    std::lock_guard guard(heldLock);
    held.push_back({type, copy(context.file), copy(context.function), copy(context.category), context.line, text});
}

}  // namespace

Application::Application(std::vector<char*> words) : words_(std::move(words)) {
    g_instance = this;
}

Application::~Application() {
    pimpl_.reset();
    if (g_instance == this) g_instance = nullptr;
}

Application* Application::GetInstance() noexcept {
    return g_instance;
}

bool Application::InitInstance() {
    try {
        LoadLanguageCatalog();
        const std::u16string title = UI::LoadText(1136);
        if (!title.empty()) UI::SetApplicationTitle(QString::fromStdU16String(title));
        pimpl_ = std::make_shared<Pimpl>(&Application::Sleep);
        // Parsing encrypts the password: a malformed key file fails the start before.
        MonitoredEntry::PasswordCodec::LoadKey();
        CommandLine line = ParseCommandLine(words_);
        if (line.install) {
            pimpl_->mode = std::make_unique<InstallMode>(*this, std::move(line.options));
        } else if (line.uninstall) {
            pimpl_->mode = std::make_unique<UninstallMode>(*this);
        } else {
            pimpl_->mode = std::make_unique<NormalMode>(*this);
        }
        // Only the tray program takes the signals over, at the end of its start; the other modes
        // end by them at once, at the settings sheet too.
        if (line.install || line.uninstall) UI::ReleaseTerminationSignals();
        return pimpl_->mode->Run();
    } catch (...) {
        UI::ReleaseTerminationSignals();
        // Also when it failed before the command line was read: no box shows while others can
        // still read the password.
        HidePassword(words_);
        // The type only: a parse error's text quotes the command line.
        ReportException(StartFailurePlace());
        try {
            UI::Message::InitializeFailed(nullptr);
        } catch (...) {
        }
        exitCode_ = ExitCode::kStartFailed;
        return false;
    }
}

int Application::ExitInstance(int loopValue) {
    if (pimpl_) {
        pimpl_->mainFrame.reset();
        if (pimpl_->mode) pimpl_->mode->Exit();
    }
    CLrcReader().Release();
    return ExitCode::ProcessExitCode(exitCode_, loopValue);
}

bool Application::LoadLanguageCatalog() {
    const std::filesystem::path file = LanguageCatalogPath();
    return !file.empty() && CLrcReader().Load(file);
}

InstanceLock& Application::GetLock() {
    if (!pimpl_) throw std::logic_error("the single-instance lock is not open yet");
    return pimpl_->lock;
}

RunMode* Application::GetRunMode() const noexcept {
    return pimpl_ ? pimpl_->mode.get() : nullptr;
}

void Application::SetMainFrame(std::unique_ptr<QObject> frame) {
    if (!pimpl_) throw std::logic_error("no main frame before the start");
    pimpl_->mainFrame = std::move(frame);
}

QObject* Application::GetMainFrame() const noexcept {
    return pimpl_ ? pimpl_->mainFrame.get() : nullptr;
}

Application::Sleeper Application::SetSleeper(Sleeper sleeper) {
    return std::exchange(g_sleeper, std::move(sleeper));
}

void Application::Sleep(std::chrono::milliseconds span) {
    if (g_sleeper) {
        g_sleeper(span);
    } else {
        std::this_thread::sleep_for(span);
    }
}

bool HasWindowSystem() {
    return IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

std::unique_ptr<QApplication> OpenWindowSystem(int& argc, char** argv) {
    if (!HasWindowSystem()) {
        SayNoWindowSystem("neither DISPLAY nor WAYLAND_DISPLAY is set");
        return nullptr;
    }
    const QtMessageHandler previous = qInstallMessageHandler(&HoldMessage);
    auto qt = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(previous);
    std::vector<HeldMessage> messages;
    {
        std::lock_guard guard(heldLock);
        messages.swap(held);
    }
    for (const HeldMessage& message : messages) {
        const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                         message.category.c_str());
        previous(message.type, context, message.text);
    }
    return qt;
}

}  // namespace Tessel
