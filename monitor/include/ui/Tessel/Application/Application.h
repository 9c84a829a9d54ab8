#pragma once

// The start and the end of Tessel2. main() makes the QApplication and one Application; then
//
//   const bool run = application.InitInstance();
//   const int loop = run && application.HasMainFrame() ? QApplication::exec() : 0;
//   return application.ExitInstance(loop);
//
// InitInstance loads the language catalog, sets the application title, reads the password key,
// opens the single-instance lock, parses the command line and runs the chosen mode (install, else
// uninstall, else normal). Any failure on that way shows message 175 and stores exit code 10.
// GUI thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QApplication;
class QObject;

namespace Tessel {

class InstanceLock;
class RunMode;

class Application {
public:
    class Pimpl;
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    // `words`: the program's arguments without its path, pointing into the process's own argv
    // memory (see ParseCommandLine); copy the pointers before the QApplication takes its options
    // out of argv. Becomes the instance that GetInstance returns.
    explicit Application(std::vector<char*> words);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The living Application, or null.
    static Application* GetInstance() noexcept;

    // True when the message loop is to run (with a main frame), false when the process is to end.
    bool InitInstance();
    // The mode's Exit, the main frame gone, the catalog released; returns the process's exit code
    // (ExitCode::ProcessExitCode of the stored code and the loop's value).
    int ExitInstance(int loopValue);

    // The catalog beside the program (Tessel2.lrc); a missing or unusable one is no error.
    static bool LoadLanguageCatalog();

    // The stored exit code, 0 until someone sets one. The main frame sets 30 when its final save
    // fails.
    std::int32_t GetExitCode() const noexcept { return exitCode_; }
    void SetExitCode(std::int32_t code) noexcept { exitCode_ = code; }

    // The single-instance lock; the main frame and the install and uninstall modes take and
    // release it. Throws std::logic_error before InitInstance has opened it.
    InstanceLock& GetLock();

    // The mode, null before the command line is read.
    RunMode* GetRunMode() const noexcept;

    // The normal mode's main frame, which the message loop serves; it stays until ExitInstance.
    void SetMainFrame(std::unique_ptr<QObject> frame);
    QObject* GetMainFrame() const noexcept;
    bool HasMainFrame() const noexcept { return GetMainFrame() != nullptr; }

    // How the lock's attempts and the install mode's close attempts pause: sleeping, unless a test
    // replaces it (an empty function restores sleeping). Returns the previous one.
    static Sleeper SetSleeper(Sleeper sleeper);
    static void Sleep(std::chrono::milliseconds span);

private:
    std::vector<char*> words_;
    std::int32_t exitCode_ = 0;
    std::shared_ptr<Pimpl> pimpl_;
};

// Whether a window system is named: QT_QPA_PLATFORM names a platform, or DISPLAY or
// WAYLAND_DISPLAY is set (empty values count as unset).
bool HasWindowSystem();

// Makes the QApplication, or says in one line on standard error why there is no window system:
// none is named (then null, for main() to end with 10), or the one named cannot be reached (Qt's
// platform plugin would abort: the process ends with 10 at once). Before anything is written.
// Qt's messages of the start reach its message handler after it has succeeded.
std::unique_ptr<QApplication> OpenWindowSystem(int& argc, char** argv);

}  // namespace Tessel
