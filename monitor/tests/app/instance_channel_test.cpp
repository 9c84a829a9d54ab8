// The channel between a running instance and a second process: the server on the GUI thread as
// the main frame owns it, clients on threads of their own, as the other process would block.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include <QLocalSocket>
#include <QThread>

#include "Tessel/Application/InstanceLock.h"
#include "Tessel/UI/InstanceChannel.h"
#include "app_test_support.h"
#include "uitestkit/uitestkit.h"

namespace {

namespace fs = std::filesystem;
using Tessel::UI::FindRunningMainFrame;
using Tessel::UI::InstanceChannel;

// A client with a thread (and event dispatcher) of its own.
class Client {
public:
    template <class Work>
    explicit Client(Work work) : thread_(QThread::create(std::move(work))) {
        thread_->start();
    }
    // Waits in the destructor, so the thread never outlives locals its work captured, even when a
    // failed assertion leaves the test early.
    ~Client() { thread_->wait(); }
    bool Done() const { return thread_->isFinished(); }
    bool Join() {
        // Pumps this thread's events while waiting, because the server answers on this thread. A
        // plain wait would block it while the client waits for that answer. Returns false when
        // PumpUntil gives up.
        return uitestkit::PumpUntil([this] { return Done(); }) && thread_->wait();
    }

private:
    std::unique_ptr<QThread> thread_;
};

class InstanceChannelTest : public uitestkit::Test {
protected:
    InstanceChannelTest() {
        channel_.OnCloseRequested([this] { ++closes_; });
        channel_.OnActivateRequested([this] { ++activates_; });
    }

    apptest::Folders folders_;
    InstanceChannel channel_;
    int closes_ = 0, activates_ = 0;
};

TEST_F(InstanceChannelTest, CloseIsAnsweredOnlyAfterTheCloseHasReleasedTheLock) {
    Tessel::InstanceLock lock([](auto) {});
    // Held before Listen, as a running instance holds it. The client checks it right after Close
    // returns.
    ASSERT_TRUE(lock.TryLock());
    channel_.Listen();
    std::atomic<bool> found{false}, freeAfterwards{false};
    Client client([&] {
        auto frame = FindRunningMainFrame();
        found = frame != nullptr;
        if (!frame) return;
        frame->Close();
        freeAfterwards = apptest::InstanceLockIsFree();
    });
    // Stops once the handler ran, or once the client ended without finding the frame.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return closes_ == 1 || client.Done(); }));
    ASSERT_TRUE(found);
    // Nothing was answered yet, so the client still waits.
    EXPECT_FALSE(client.Done());

    // The frame's close: the channel stops listening, the lock goes, then the answer.
    channel_.StopListening();
    lock.Unlock();
    channel_.AnswerClosed();
    ASSERT_TRUE(client.Join());
    EXPECT_TRUE(freeAfterwards);
    EXPECT_EQ(closes_, 1);
    EXPECT_EQ(activates_, 0);
}

TEST_F(InstanceChannelTest, ActivateReachesItsHandlerAndNothingElse) {
    channel_.Listen();
    Client client([] { Tessel::UI::ActivateRunningInstance(); });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return activates_ == 1 && client.Done(); }));
    EXPECT_EQ(closes_, 0);
}

TEST_F(InstanceChannelTest, WithoutAnInstanceNothingIsFound) {
    // With nothing listening, finding returns null and activating returns without blocking.
    EXPECT_EQ(FindRunningMainFrame(), nullptr);
    Tessel::UI::ActivateRunningInstance();
    const fs::path path = Tessel::UI::InstanceChannelName().toStdString();
    // The channel is a socket path in the runtime folder. Listen creates it and StopListening
    // removes it.
    EXPECT_EQ(path, folders_.Runtime() / "VelkorTesselMainFrame");
    channel_.Listen();
    EXPECT_TRUE(channel_.IsListening());
    EXPECT_TRUE(fs::exists(path));
    channel_.StopListening();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(FindRunningMainFrame(), nullptr);
}

TEST_F(InstanceChannelTest, GarbageOtherCommandsAndOverlongLinesCostTheirConnectionOnly) {
    channel_.Listen();
    // Lowercase, a trailing space, CRLF, the reply word sent as a request, a 65-character line,
    // and an unterminated line one past kMaxLine. Each must cost only its own connection.
    const std::vector<std::string> payloads = {
        "HELLO\n",
        "close\n",
        "CLOSE \n",
        "ACTIVATE\r\n",
        "CLOSED\n",
        std::string(65, 'B') + "\n",
        std::string(InstanceChannel::kMaxLine + 1, 'A'),
    };
    // A silent peer stays connected meanwhile and blocks nobody.
    QLocalSocket silent;
    silent.connectToServer(Tessel::UI::InstanceChannelName());
    ASSERT_TRUE(silent.waitForConnected(5000));

    std::atomic<int> dropped{0};
    Client garbage([&] {
        for (const std::string& payload : payloads) {
            QLocalSocket socket;
            socket.connectToServer(Tessel::UI::InstanceChannelName());
            if (!socket.waitForConnected(5000)) continue;
            socket.write(payload.data(), static_cast<qint64>(payload.size()));
            socket.waitForBytesWritten(5000);
            // Counted as dropped when the server has already closed the socket, or closes it
            // within 20 s.
            if (socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(20000))
                ++dropped;
        }
    });
    ASSERT_TRUE(garbage.Join());
    EXPECT_EQ(dropped, static_cast<int>(payloads.size()));
    EXPECT_EQ(closes_, 0);
    EXPECT_EQ(activates_, 0);

    Client good([] { Tessel::UI::ActivateRunningInstance(); });
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return activates_ == 1 && good.Done(); }));
    // The connection that sent nothing is still open, and an activate sent afterwards is still
    // served.
    EXPECT_EQ(silent.state(), QLocalSocket::ConnectedState);
}

TEST_F(InstanceChannelTest, CloseRequestsDuringACloseAreAnsweredWhenItHasRunAndLaterOnesAtOnce) {
    channel_.Listen();
    auto closer = [] {
        if (auto frame = FindRunningMainFrame()) frame->Close();
    };
    Client first(closer), second(closer);
    // Both requests reached the handler during one close, and neither is answered yet.
    ASSERT_TRUE(uitestkit::PumpUntil([&] { return closes_ == 2; }));
    EXPECT_FALSE(first.Done());
    EXPECT_FALSE(second.Done());
    channel_.AnswerClosed();
    ASSERT_TRUE(first.Join());
    ASSERT_TRUE(second.Join());

    Client late(closer);
    // Once AnswerClosed has run, a later request is answered at once without calling the handler
    // again, so closes stays 2.
    ASSERT_TRUE(late.Join());
    EXPECT_EQ(closes_, 2);
}

TEST_F(InstanceChannelTest, ASocketLeftByACrashedInstanceNeverBlocksAStart) {
    const std::string path = Tessel::UI::InstanceChannelName().toStdString();
    // Binding and then closing leaves the socket path with no listener behind it.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ASSERT_TRUE(fs::exists(path));
    // A path with no listener counts as no instance, and Listen still succeeds over it.
    EXPECT_EQ(FindRunningMainFrame(), nullptr);

    channel_.Listen();
    EXPECT_NE(FindRunningMainFrame(), nullptr);
}

TEST(InstancePeer, APeerOfAnotherUserIsNotServed) {
    // Only root can switch the child to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
    testkit::TempDir folder;
    // Open permissions on the folder and the socket let the other user reach it.
    fs::permissions(folder.Path(), fs::perms::all, fs::perm_options::replace);
    const std::string path = (folder / "peer").string();
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    ASSERT_EQ(::listen(server, 4), 0);

    // Async-signal-safe calls only in the child.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child exits with 1 or 2 when setup fails. It reads one byte to stay connected until
        // the parent closes its side.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
        char byte;
        (void)::read(socket, &byte, 1);
        ::_exit(0);
    }
    const int other = ::accept(server, nullptr, nullptr);
    ASSERT_GE(other, 0);
    // A peer running as another user is refused.
    EXPECT_FALSE(Tessel::UI::IsSameUserPeer(other));
    ::close(other);
    int status = 0;
    ::waitpid(child, &status, 0);

    const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(own, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int accepted = ::accept(server, nullptr, nullptr);
    // A peer of this process's own user is accepted.
    EXPECT_TRUE(Tessel::UI::IsSameUserPeer(accepted));
    ::close(accepted);
    ::close(own);
    ::close(server);
}

}  // namespace
