/*
 * Lets another process of the same user reach the running instance over a local socket in the
 * runtime folder. The listening side accepts a bounded number of same-user peers and reads one
 * newline-ended line from each. CLOSE or ACTIVATE then runs the registered callback later from the
 * event loop. A CLOSE peer is held until AnswerClosed replies. The calling side finds the
 * instance, sends one command and, for Close, blocks until that reply arrives or the connection
 * ends.
 */
#include "Tessel/UI/InstanceChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include "Tessel/Exceptions.h"
#include "Tessel/UI/Guard.h"
#include "platform/error_codes.h"
#include "platform/lock_file.h"

namespace Tessel {
namespace UI {
namespace {

// Read strips the newline before comparing, so the commands carry none. The reply is written as it
// stands, so it carries its own newline.
constexpr char kClose[] = "CLOSE";
constexpr char kClosed[] = "CLOSED\n";
constexpr char kActivate[] = "ACTIVATE";
constexpr int kConnectMs = 5000;
constexpr int kWriteMs = 5000;

// Maps Qt's listen failure to the platform code that SystemError carries. Any other failure
// becomes invalid data.
std::uint32_t ListenError(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::SocketAccessError: return platform::error::kAccessDenied;
        case QAbstractSocket::AddressInUseError: return platform::error::kWsaAddressInUse;
        case QAbstractSocket::SocketResourceError: return platform::error::kNotEnoughMemory;
        default: return platform::error::kInvalidData;
    }
}

// One connected peer: one command, then it is answered or dropped.
class Peer : public QObject {
public:
    // The peer takes over the socket as its child. The idle timer drops a peer that sends no full
    // line within kIdleMs.
    Peer(QObject* owner, QLocalSocket* socket, std::function<void(Peer*, const QByteArray&)> command)
        : QObject(owner), socket_(socket), command_(std::move(command)) {
        socket_->setParent(this);
        idle_.setSingleShot(true);
        connect(&idle_, &QTimer::timeout, this, [this] { Drop(); });
        connect(socket_, &QLocalSocket::readyRead, this, [this] { Read(); });
        connect(socket_, &QLocalSocket::disconnected, this, [this] { Gone(); });
        idle_.start(InstanceChannel::kIdleMs);
    }

    void Read() {
        // Only one command per connection: any bytes after it are read and thrown away.
        if (done_) {
            socket_->readAll();
            return;
        }
        buffer_ += socket_->readAll();
        const qsizetype end = buffer_.indexOf('\n');
        // end is the length of the line without its newline. A longer line, or unterminated data
        // past the limit, drops the peer.
        if (end > InstanceChannel::kMaxLine || (end < 0 && buffer_.size() > InstanceChannel::kMaxLine)) {
            Drop();
            return;
        }
        if (end < 0) return;
        // Marked done and cleared before the callback, because the callback may answer or drop
        // this very peer.
        done_ = true;
        idle_.stop();
        const QByteArray line = buffer_.left(end);
        buffer_.clear();
        command_(this, line);
    }

    // Answers and ends the connection once the bytes are out.
    void Answer(const char* text) {
        socket_->write(text);
        socket_->flush();
        socket_->disconnectFromServer();
    }

    void Drop() {
        done_ = true;
        socket_->abort();
        Gone();
    }

    void Finish() { socket_->disconnectFromServer(); }

private:
    // Reached from Drop and from the disconnected signal alike, so the flag keeps it to one run.
    // deleteLater lets the signal handler that called it return first.
    void Gone() {
        if (gone_) return;
        gone_ = true;
        idle_.stop();
        deleteLater();
    }

    QLocalSocket* socket_;
    std::function<void(Peer*, const QByteArray&)> command_;
    QTimer idle_;
    QByteArray buffer_;
    bool done_ = false;
    bool gone_ = false;
};

}  // namespace

class InstanceChannel::Pimpl : public QObject {
public:
    Pimpl() {
        connect(&server, &QLocalServer::newConnection, this, [this] { Accept(); });
    }

    ~Pimpl() override {
        // The peers go before the server and the callbacks that they reach.
        for (Peer* peer : findChildren<Peer*>(Qt::FindDirectChildrenOnly))
            delete peer;
    }

    void Accept() {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            const auto peers = findChildren<Peer*>(Qt::FindDirectChildrenOnly).size();
            // The count includes peers that are waiting for their deferred deletion. A failed
            // credential check also rejects the socket.
            if (peers >= kMaxPeers || !IsSameUserPeer(static_cast<int>(socket->socketDescriptor()))) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto* peer =
                new Peer(this, socket, [this](Peer* from, const QByteArray& line) { Command(from, line); });
            // Bytes may have come with the connection.
            if (socket->bytesAvailable() > 0) peer->Read();
        }
    }

    void Command(Peer* peer, const QByteArray& line) {
        if (line == kClose) {
            // Once closed, every further CLOSE is answered at once. Before that, each one waits
            // and queues its own callback, which checks closed again when it runs.
            if (closed) {
                peer->Answer(kClosed);
                return;
            }
            waiting.emplace_back(peer);
            Later([this] {
                if (!closed && closeRequested) closeRequested();
            });
        } else if (line == kActivate) {
            peer->Finish();
            Later([this] {
                if (activateRequested) activateRequested();
            });
        } else {
            peer->Drop();
        }
    }

    // From the event loop, never inside a socket's signal; nothing escapes into Qt.
    template <class Action>
    void Later(Action action) {
        QMetaObject::invokeMethod(
            this, [action] { Guard(nullptr, action); }, Qt::QueuedConnection);
    }

    QLocalServer server;
    std::function<void()> closeRequested;
    std::function<void()> activateRequested;
    // QPointer turns a peer deleted in the meantime into null, so AnswerClosed skips it.
    std::vector<QPointer<Peer>> waiting;
    bool closed = false;
};

QString InstanceChannelName() {
    return QString::fromStdString((platform::RuntimeFolder() / "VelkorTesselMainFrame").string());
}

InstanceChannel::InstanceChannel() : pimpl_(std::make_shared<Pimpl>()) {}

InstanceChannel::~InstanceChannel() = default;

void InstanceChannel::OnCloseRequested(std::function<void()> closeRequested) {
    pimpl_->closeRequested = std::move(closeRequested);
}

void InstanceChannel::OnActivateRequested(std::function<void()> activateRequested) {
    pimpl_->activateRequested = std::move(activateRequested);
}

void InstanceChannel::Listen() {
    const QString name = InstanceChannelName();
    // Removes a socket file that a previous instance left, which would otherwise make listen fail.
    QLocalServer::removeServer(name);
    // Restricts the socket file to the current user.
    pimpl_->server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!pimpl_->server.listen(name)) {
        BOOST_THROW_EXCEPTION(
            SystemError(ListenError(pimpl_->server.serverError()), "listen on " + name.toStdString()));
    }
}

void InstanceChannel::StopListening() {
    // Qt removes the socket file with it.
    pimpl_->server.close();
}

bool InstanceChannel::IsListening() const {
    return pimpl_->server.isListening();
}

void InstanceChannel::AnswerClosed() {
    // Set first, so that a CLOSE arriving after this gets its answer directly.
    pimpl_->closed = true;
    std::vector<QPointer<Peer>> waiting;
    // Swapped out, so that the list is empty afterwards and each peer is answered once.
    waiting.swap(pimpl_->waiting);
    for (const QPointer<Peer>& peer : waiting)
        if (peer) peer->Answer(kClosed);
}

bool IsSameUserPeer(int socketDescriptor) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // Fails closed: an error or a short answer from getsockopt counts as another user.
    return ::getsockopt(socketDescriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           size == sizeof credentials && credentials.uid == ::getuid();
}

RunningMainFrame::RunningMainFrame(std::unique_ptr<QLocalSocket> socket) : socket_(std::move(socket)) {}

RunningMainFrame::~RunningMainFrame() = default;

void RunningMainFrame::Close() {
    socket_->write(QByteArray(kClose) + '\n');
    socket_->waitForBytesWritten(kWriteMs);
    // As long as the instance takes: its close may wait for the user (a failed save's box).
    while (socket_->state() == QLocalSocket::ConnectedState) {
        while (socket_->canReadLine()) {
            if (socket_->readLine() == kClosed) {
                socket_->abort();
                return;
            }
        }
        if (!socket_->waitForReadyRead(-1)) break;
    }
    socket_->abort();
}

void RunningMainFrame::Activate() {
    socket_->write(QByteArray(kActivate) + '\n');
    socket_->waitForBytesWritten(kWriteMs);
    socket_->abort();
}

// Null when no instance accepts the connection within kConnectMs.
std::unique_ptr<RunningMainFrame> FindRunningMainFrame() {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(InstanceChannelName());
    if (!socket->waitForConnected(kConnectMs)) return nullptr;
    return std::make_unique<RunningMainFrame>(std::move(socket));
}

void ActivateRunningInstance() {
    if (auto frame = FindRunningMainFrame()) frame->Activate();
}

}  // namespace UI
}  // namespace Tessel
