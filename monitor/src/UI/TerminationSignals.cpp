/*
 * Turns SIGTERM, SIGHUP and SIGINT into a callback on the thread that owns the notifier, through a
 * pipe: the handler writes one byte, and a QSocketNotifier wakes on the read end and drains it.
 * Only one object may exist at a time, since the handler finds the pipe through a global.
 * HoldTerminationSignals blocks the signals early in the main thread; the constructor, once its
 * handlers are installed, releases them, so any that arrived meanwhile are delivered then.
 */
#include "Tessel/UI/TerminationSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include <QSocketNotifier>

#include "Tessel/Exceptions.h"
#include "platform/error_codes.h"

namespace Tessel {
namespace UI {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGHUP, SIGINT};

// The pipe's write end for the handler; -1 while no object exists.
std::atomic<int> writeEnd{-1};

// What HoldTerminationSignals blocked and nobody has released yet; the main thread's.
sigset_t held;
std::atomic<bool> holding{false};

void OnSignal(int) {
    // The handler leaves errno as it found it, since write may change it under the interrupted
    // code.
    const int saved = errno;
    const int fd = writeEnd.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

class TerminationSignals::Pimpl {
public:
    ~Pimpl() {
        // No pipe means the constructor failed early or found another object; that object's
        // writeEnd must not be touched.
        if (fds[1] < 0) return;
        for (std::size_t i = 0; i < installed; ++i)
            ::sigaction(kSignals[i], &previous[i], nullptr);
        // Cleared before the ends close, so the handler never writes to a closed or reused
        // descriptor.
        writeEnd = -1;
        notifier.reset();
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }

    std::array<int, 2> fds{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
    std::size_t installed = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

TerminationSignals::TerminationSignals(std::function<void()> received) : pimpl_(std::make_unique<Pimpl>()) {
    Pimpl& p = *pimpl_;
    if (writeEnd.load() >= 0) BOOST_THROW_EXCEPTION(SystemError(platform::error::kBusy));
    // Non-blocking so the handler never stalls on a full pipe; close-on-exec keeps the ends out of
    // child processes.
    if (::pipe2(p.fds.data(), O_CLOEXEC | O_NONBLOCK) != 0) BOOST_THROW_EXCEPTION(SystemError(platform::error::FromErrno(errno)));
    p.notifier = std::make_unique<QSocketNotifier>(p.fds[0], QSocketNotifier::Read);
    QObject::connect(p.notifier.get(), &QSocketNotifier::activated, p.notifier.get(),
                     [fd = p.fds[0], received = std::move(received)] {
                         char bytes[64];
                         // Reads until the empty pipe fails, so a burst of signals gives one call.
                         while (::read(fd, bytes, sizeof bytes) > 0) {
                         }
                         received();
                     });
    // Set before any handler is installed, so the first signal already finds the pipe.
    writeEnd = p.fds[1];
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // installed counts the handlers in place; if one fails, the Pimpl destructor restores just
    // those.
    for (; p.installed < kSignals.size(); ++p.installed)
        if (::sigaction(kSignals[p.installed], &action, &p.previous[p.installed]) != 0)
            BOOST_THROW_EXCEPTION(SystemError(platform::error::FromErrno(errno)));
    ReleaseTerminationSignals();
}

TerminationSignals::~TerminationSignals() = default;

void HoldTerminationSignals() noexcept {
    sigset_t all;
    sigset_t before;
    ::sigemptyset(&all);
    for (int signal : kSignals)
        ::sigaddset(&all, signal);
    // On failure nothing is recorded, and the release does nothing.
    if (::pthread_sigmask(SIG_BLOCK, &all, &before) != 0) return;
    // Those that the parent blocked stay its choice.
    ::sigemptyset(&held);
    for (int signal : kSignals)
        if (!::sigismember(&before, signal)) ::sigaddset(&held, signal);
    holding = true;
}

void ReleaseTerminationSignals() noexcept {
    // Only the first release after a hold unblocks anything.
    if (!holding.exchange(false)) return;
    ::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

}  // namespace UI
}  // namespace Tessel
