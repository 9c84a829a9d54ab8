// The watchdog's time-outs, cancelling from another thread, and the progress model.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client_support.h"
#include "sessiondlg/Progress.h"
#include "sessiondlg/SessionDlg.h"

namespace {

using namespace httpxml_test;
using fakemachine::Misbehaviour;
using fakemachine::Reply;

// A generous ceiling over a limit: sanitizer builds and loaded machines are slow.
constexpr std::int64_t kSlack = 3000;

// Adds log searching and a check of the session's progress state to the client fixture.
class Watchdog : public ClientTest {
protected:
    bool LogHas(const std::string& text) const { return log_.Text().find(text) != std::string::npos; }
    // The watchdog of the client's session has ended (it timed out or saw the session closed).
    static bool WatchdogEnded(const obxxpars::CZebNet& client) {
        // Progress() is null while there is no session, so null counts as not ended.
        const auto progress = client.Progress();
        return progress && progress->Ended();
    }
};

// These tests use SetTimeouts' values as connect time, retries, send time and receive time. With
// the server silent, only the 300 ms receive time bounds the wait. The post fails with 12002
// within 300 ms plus slack, and the log shows the time-out and the close with that code.
TEST_F(Watchdog, SilenceAfterTheRequestTimesOutAfterTheReceiveTime) {
    fakemachine::Server server;
    Reply silent;
    silent.misbehaviour = Misbehaviour::NeverAnswer;
    server.SetReply(silent);
    auto client = NewClient();
    client->SetTimeouts(3000, 0, 3000, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Post(server.Port(), "/pcapp", Command().get()));
    const std::int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(client->LastError(), 12002u);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 300 + kSlack);
    EXPECT_TRUE(LogHas("SessionTimeout\r\n"));
    EXPECT_TRUE(LogHas("CloseSession (error=12002)\r\n"));
}

// The receive time bounds silence, not the whole reply. Ten bytes 100 ms apart take at least about
// 900 ms, far past 250 ms, yet the download succeeds.
TEST_F(Watchdog, ASlowButMovingReplyNeverTimesOut) {
    fakemachine::Server server;
    Reply drip = Reply::With("HTTP/1.0 200 OK", "0123456789");
    drip.dripBytes = 1;
    drip.dripInterval = 100ms;
    server.SetReply(drip);
    auto client = NewClient();
    client->SetTimeouts(3000, 0, 3000, 250);
    const auto file = folder_ / "slow.bin";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client->Get(server.Port(), "/slow", nullptr, file.c_str(), false)) << client->LastError();
    EXPECT_GE(ElapsedMs(start), 900) << "long past the receive time";
    EXPECT_EQ(ReadFile(file), "0123456789");
    EXPECT_FALSE(LogHas("SessionTimeout"));
}

// The head arrives and the body stalls. Read, SaveToFile and ReadXml must each fail with 12002
// within the receive time plus slack. Each way gets its own server and client.
TEST_F(Watchdog, AStallInTheBodyFailsEveryWayOfReading) {
    enum class Way { Read, SaveToFile, ReadXml };
    for (const Way way : {Way::Read, Way::SaveToFile, Way::ReadXml}) {
        SCOPED_TRACE(static_cast<int>(way));
        fakemachine::Server server;
        Reply stall = Reply::Xml(std::string(100, 'x'));
        stall.misbehaviour = Misbehaviour::HeadThenStall;
        server.SetReply(stall);
        auto client = NewClient();
        client->SetTimeouts(3000, 0, 3000, 300);
        ASSERT_TRUE(client->Open(server.Port()));
        ASSERT_TRUE(client->Request(1, "/x", nullptr));
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        auto doc = NewDocument();
        char buffer[100];
        std::int32_t got = 0;
        switch (way) {
            case Way::Read: ok = client->Read(buffer, sizeof buffer, &got); break;
            case Way::SaveToFile: ok = client->SaveToFile((folder_ / "stall.bin").c_str()); break;
            case Way::ReadXml: ok = client->ReadXml(*doc); break;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(client->LastError(), 12002u);
        EXPECT_LT(ElapsedMs(start), 300 + kSlack);
        client->Close();
    }
}

// A 16 MiB upload to a server with a small receive buffer that never reads blocks once the buffers
// fill, and the 300 ms send time ends the post.
TEST_F(Watchdog, AMachineThatNeverReadsFailsALargePostAfterTheSendTime) {
    fakemachine::Options options;
    options.smallReceiveBuffer = true;
    fakemachine::Server server(options);
    Reply deaf;
    deaf.misbehaviour = Misbehaviour::NeverRead;
    server.SetReply(deaf);
    WriteFile(folder_ / "large.bin", std::string(16u << 20, 'L'));
    auto client = NewClient();
    client->SetTimeouts(3000, 0, 300, 3000);
    auto doc = NewDocument();
    doc->SetFile((folder_ / "large.bin").c_str());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Post(server.Port(), "/upload", doc.get()));
    const std::int64_t elapsed = ElapsedMs(start);
    EXPECT_EQ(client->LastError(), 12002u);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 300 + kSlack);
}

// Connects never complete, and each attempt waits the 200 ms connect time. With r retries the call
// takes at least (r + 1) * 200 ms: 200 for 0 retries, 600 for 2.
TEST_F(Watchdog, AConnectThatNeverCompletesFailsAfterEveryAttempt) {
    const auto seam = InstallSeam();
    seam->connect = Seam::Outcome::Never();
    for (const std::int32_t retries : {0, 2}) {
        SCOPED_TRACE(retries);
        auto client = NewClient();
        client->SetTimeouts(200, retries, 3000, 3000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client->Get(80, "/", nullptr, (folder_ / "x").c_str(), false));
        const std::int64_t elapsed = ElapsedMs(start);
        EXPECT_EQ(client->LastError(), 12002u);
        EXPECT_GE(elapsed, (retries + 1) * 200);
        EXPECT_LT(elapsed, (retries + 1) * 200 + kSlack);
    }
}

// The watchdog can end a session before anyone reads. The code 12002 is set while the session is
// idle, and a later Read returns no bytes with the same code. Close returns within a second, and
// the same client then completes a normal Get.
TEST_F(Watchdog, ATimeOutBetweenRequestAndReadShowsInReadAndCloseRecovers) {
    fakemachine::Server server;
    server.SetReply(Reply::With("HTTP/1.0 200 OK", "late reader"));
    auto client = NewClient();
    client->SetTimeouts(3000, 0, 3000, 300);
    ASSERT_TRUE(client->Open(server.Port()));
    ASSERT_TRUE(client->Request(1, "/x", nullptr));
    ASSERT_TRUE(WaitUntil([&] { return WatchdogEnded(*client); }));
    EXPECT_EQ(client->LastError(), 12002u);
    char buffer[32];
    std::int32_t got = 0;
    EXPECT_FALSE(client->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(client->LastError(), 12002u);
    EXPECT_EQ(got, 0);

    const auto start = std::chrono::steady_clock::now();
    client->Close();
    EXPECT_LT(ElapsedMs(start), 1000) << "Close after a time-out is prompt";
    EXPECT_TRUE(LogHas("SessionTimeout\r\n"));
    EXPECT_TRUE(LogHas("CloseSession (error=12002)\r\n"));

    // The same handle runs a normal exchange afterwards.
    ASSERT_TRUE(client->Get(server.Port(), "/x", nullptr, (folder_ / "x").c_str(), false))
        << client->LastError();
    EXPECT_EQ(ReadFile(folder_ / "x"), "late reader");
}

// The cut after 40 of 100 body bytes sets 12031. The later watchdog time-out is logged but does
// not replace that code, and the close logs 12031 too.
TEST_F(Watchdog, AnErrorTheClientSetFirstIsKept) {
    fakemachine::Server server;
    Reply cut = Reply::With("HTTP/1.0 200 OK", std::string(100, 'c'));
    cut.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
    cut.closeAfter = 40;
    server.SetReply(cut);
    auto client = NewClient();
    client->SetTimeouts(3000, 0, 3000, 300);
    ASSERT_TRUE(client->Open(server.Port()));
    ASSERT_TRUE(client->Request(1, "/x", nullptr));
    char buffer[100];
    std::int32_t got = 0;
    EXPECT_FALSE(client->Read(buffer, sizeof buffer, &got));
    EXPECT_EQ(got, 40);
    EXPECT_EQ(client->LastError(), 12031u);
    // The session stays open and idle: the watchdog times it out, but the code stays.
    ASSERT_TRUE(WaitUntil([&] { return WatchdogEnded(*client); }));
    EXPECT_TRUE(LogHas("SessionTimeout\r\n"));
    EXPECT_EQ(client->LastError(), 12031u);
    client->Close();
    EXPECT_TRUE(LogHas("CloseSession (error=12031)\r\n"));
}

// A second thread cancels through the progress state after 200 ms. The 20 s receive time means
// only the cancel can end the blocked call early. The Read case blocks on a stalled body and the
// Resolution case on a lookup that never finishes; both must fail with 12017.
TEST_F(Watchdog, ACancelFromAnotherThreadEndsABlockedReadOrResolution) {
    enum class Blocked { Read, Resolution };
    for (const Blocked blocked : {Blocked::Read, Blocked::Resolution}) {
        SCOPED_TRACE(static_cast<int>(blocked));
        fakemachine::Server server;
        Reply stall = Reply::Xml(std::string(100, 'x'));
        stall.misbehaviour = Misbehaviour::HeadThenStall;
        server.SetReply(stall);
        auto client = NewClient(blocked == Blocked::Read ? "127.0.0.1" : "machine.test");
        client->SetTimeouts(3000, 0, 3000, 20000);
        if (blocked == Blocked::Resolution) InstallSeam()->resolve = Seam::Outcome::Never();
        ASSERT_TRUE(client->Open(server.Port()));
        if (blocked == Blocked::Read) {
            ASSERT_TRUE(client->Request(1, "/x", nullptr));
        }

        std::atomic<bool> cancelled{false};
        std::thread canceller([&] {
            // Through the progress model, as the dialog's button does.
            WaitUntil([&] { return client->Progress() != nullptr; });
            std::this_thread::sleep_for(200ms);
            cancelled = client->Progress()->Cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        bool ok = true;
        if (blocked == Blocked::Read) {
            char buffer[100];
            std::int32_t got = 0;
            ok = client->Read(buffer, sizeof buffer, &got);
        } else {
            ok = client->Request(1, "/x", nullptr);
        }
        canceller.join();
        EXPECT_FALSE(ok);
        EXPECT_TRUE(cancelled);
        EXPECT_EQ(client->LastError(), 12017u);
        EXPECT_LT(ElapsedMs(start), 20000 - 5000) << "well before the receive time";
        // Nothing left to cancel.
        EXPECT_FALSE(client->Cancel());
        client->Close();
        EXPECT_FALSE(client->Cancel());
        // Removes the network seam so the next iteration starts without it.
        platform::inet::SetNetworkSeam(nullptr);
    }
    EXPECT_TRUE(LogHas("SessionCancelled\r\n"));
    EXPECT_TRUE(LogHas("CloseSession (error=12017)\r\n"));
}

// A name lookup that never finishes fails with 12002 no sooner than the 300 ms receive time, and
// within the slack.
TEST_F(Watchdog, APendingResolutionIsBoundedByTheReceiveTime) {
    InstallSeam()->resolve = Seam::Outcome::Never();
    auto client = NewClient("machine.test");
    client->SetTimeouts(3000, 0, 3000, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Get(80, "/", nullptr, (folder_ / "x").c_str(), false));
    EXPECT_EQ(client->LastError(), 12002u);
    EXPECT_GE(ElapsedMs(start), 300);
    EXPECT_LT(ElapsedMs(start), 300 + kSlack);
}

// Five times, the client is released with a request in flight. The progress state, still held
// through a separate shared pointer, must report ended, and Cancel through it returns false.
TEST_F(Watchdog, DestroyingAClientWhileItsWatchdogRunsEndsBoth) {
    fakemachine::Server server;
    server.SetReply(Reply::With("HTTP/1.0 200 OK", "x"));
    for (int i = 0; i < 5; ++i) {
        auto client = NewClient();
        ASSERT_TRUE(client->Open(server.Port()));
        ASSERT_TRUE(client->Request(1, "/x", nullptr));
        ASSERT_NE(client->Progress(), nullptr);
        EXPECT_FALSE(client->Progress()->Ended());
        const auto progress = client->Progress();
        client.reset();
        EXPECT_TRUE(progress->Ended());
        EXPECT_FALSE(progress->Cancel()) << "a detached state reaches no client";
    }
}

// Sending fills 0-50 and receiving fills 50-100. For example, 500 of 1000 received gives 75, and
// 500 of 1000 sent gives 25. A zero or negative total gives the start of its half, and receiving
// past the total stops at 100. Totals of 8 GiB and INT64_MAX must still give exact values: 8 GiB -
// 1 of 8 GiB sent is 49, and INT64_MAX - 1 of INT64_MAX received is 99.
TEST(ProgressModel, HalvesForSendingAndReceiving) {
    using obxxpars::sessiondlg::ProgressCounts;
    using obxxpars::sessiondlg::ProgressPercent;
    constexpr std::int64_t k8GiB = std::int64_t{8} << 30;
    struct Case {
        ProgressCounts counts;
        int percent;
    };
    const Case cases[] = {
        {{false, 0, 0, 1000, 500}, 75},
        {{false, 0, 0, 1000, 0}, 50},
        {{false, 0, 0, 0, 500}, 50},
        {{false, 0, 0, 1000, 1000}, 100},
        {{false, 0, 0, 1000, 5000}, 100},
        {{true, 1000, 500, 0, 0}, 25},
        {{true, 0, 500, 0, 0}, 0},
        {{true, 1000, 0, 0, 0}, 0},
        {{true, 1000, 2000, 0, 0}, 100},
        {{true, -5, 3, 0, 0}, 0},
        {{true, k8GiB, k8GiB / 2, 0, 0}, 25},
        {{true, k8GiB, k8GiB - 1, 0, 0}, 49},
        {{false, 0, 0, k8GiB, k8GiB / 2}, 75},
        {{false, 0, 0, INT64_MAX, INT64_MAX - 1}, 99},
        {{false, 0, 0, INT64_MAX, INT64_MAX}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counts.sending << " " << c.counts.toSend << " " << c.counts.sent
                                        << " " << c.counts.toReceive << " " << c.counts.received);
        EXPECT_EQ(ProgressPercent(c.counts), c.percent);
    }
}

// No GUI is available, yet SetProgressDialog still yields a progress state. A worker runs a slow
// download while this thread polls Percent for up to 10 s and keeps the highest value. That value
// must pass 50 and not exceed 100, and the state must report ended afterwards.
TEST_F(Watchdog, TheModelFollowsAnExchangeWithoutAnyWindow) {
    ASSERT_FALSE(obxxpars::sessiondlg::GuiAvailable());
    fakemachine::Server server;
    Reply drip = Reply::With("HTTP/1.0 200 OK", std::string(10, 'd'));
    drip.dripBytes = 1;
    drip.dripInterval = 60ms;
    server.SetReply(drip);
    auto client = NewClient();
    client->SetProgressDialog(100, "Title", "Message", "Cancel");
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread worker([&] {
        ok = client->Get(server.Port(), "/x", nullptr, (folder_ / "x").c_str(), false);
        done = true;
    });
    int highest = 0;
    std::shared_ptr<obxxpars::sessiondlg::ProgressState> seen;
    WaitUntil(
        [&] {
            // The state is fetched once and held through the shared pointer, so it remains
            // readable after the exchange ends.
            if (!seen) seen = client->Progress();
            if (seen) highest = std::max(highest, seen->Percent());
            return done.load();
        },
        10s);
    worker.join();
    EXPECT_TRUE(ok) << client->LastError();
    EXPECT_GT(highest, 50) << "receiving moves the bar past the sending half";
    EXPECT_LE(highest, 100);
    ASSERT_NE(seen, nullptr);
    EXPECT_TRUE(seen->Ended());
}

}  // namespace
