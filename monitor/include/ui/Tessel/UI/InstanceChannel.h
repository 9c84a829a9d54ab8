#pragma once

// The channel between a running Tessel2 and a second process of the same user: a local socket
// VelkorTesselMainFrame beside the single-instance lock in the private runtime folder. Only peers
// of this user are served. Lines of text:
//
//   CLOSE     run the close sequence; answered CLOSED once it has run (saved, lock released)
//   ACTIVATE  bring a window of the instance forward, else open its event log viewer; no answer
//
// Anything else, or a line over kMaxLine bytes, closes that connection. The server never blocks
// the GUI thread on a peer; the client blocks, as it runs where no loop is needed (the install and
// uninstall modes, a second start).

#include <functional>
#include <memory>

#include <QString>

class QLocalSocket;

namespace Tessel {
namespace UI {

// The socket's path: RuntimeFolder()/VelkorTesselMainFrame. Throws platform::FileError.
QString InstanceChannelName();

// The main frame's end. GUI thread only.
class InstanceChannel {
public:
    class Pimpl;

    static constexpr int kMaxLine = 64;
    // A peer that has sent no whole command after this long is dropped.
    static constexpr int kIdleMs = 10000;
    // More peers at a time are refused.
    static constexpr int kMaxPeers = 16;

    InstanceChannel();
    ~InstanceChannel();
    InstanceChannel(const InstanceChannel&) = delete;
    InstanceChannel& operator=(const InstanceChannel&) = delete;

    // Called from the event loop, never inside a socket's signal. `closeRequested` runs for every
    // CLOSE that comes before AnswerClosed; the caller runs its close sequence once.
    void OnCloseRequested(std::function<void()> closeRequested);
    void OnActivateRequested(std::function<void()> activateRequested);

    // Removes a socket that a crashed instance left (only the lock holder may), then listens, open
    // to this user only. Throws Tessel::SystemError (its code is the last error) when that fails.
    void Listen();
    // No new peers, and the socket file goes; peers that wait for CLOSED stay connected.
    void StopListening();
    bool IsListening() const;
    // The close sequence has run: CLOSED to every peer that asked, and at once to later CLOSEs.
    void AnswerClosed();

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// Whether the peer of a connected local socket runs as this process's user (SO_PEERCRED).
bool IsSameUserPeer(int socketDescriptor);

// A connection to the running instance's main frame.
class RunningMainFrame {
public:
    explicit RunningMainFrame(std::unique_ptr<QLocalSocket> socket);
    ~RunningMainFrame();
    RunningMainFrame(const RunningMainFrame&) = delete;
    RunningMainFrame& operator=(const RunningMainFrame&) = delete;

    // Sends CLOSE and waits, without a time limit, until the instance answers CLOSED or drops the
    // connection: then it has saved and released its lock, or it is gone.
    void Close();
    // Sends ACTIVATE.
    void Activate();

private:
    std::unique_ptr<QLocalSocket> socket_;
};

// Connected means found; null when no instance listens.
std::unique_ptr<RunningMainFrame> FindRunningMainFrame();

// Asks the running instance, when there is one, to bring its last active window forward or else
// to open its event log viewer.
void ActivateRunningInstance();

}  // namespace UI
}  // namespace Tessel
