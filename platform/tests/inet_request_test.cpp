/*
 * Tests the HTTP client end to end against fakemachine::Server, a local server that records each
 * request and answers with a scripted Reply or misbehaviour. An Exchange bundles a session, a
 * connection and a request for one host, port, verb and path, with optional Limits. NetworkSeam
 * subclasses installed through SeamGuard take over resolving and connecting, so a test can reach
 * the fake under any name or script failures and hangs. The tests cover the bytes sent, how
 * replies are read and framed, connection attempts, time limits, cancelling, closing from another
 * thread and the progress a watchdog reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakemachine/server.h"
#include "inet_test_util.h"
#include "platform/cancel.h"
#include "platform/error_codes.h"

namespace {

using namespace inet_test;
using namespace std::chrono_literals;
using fakemachine::Misbehaviour;
using fakemachine::Reply;
namespace err = platform::error;

// A numeric loopback address, so these exchanges reach the fake without a seam.
const std::string kLocal = "127.0.0.1";

// Connects every attempt to one fake, whatever address or port the request aimed at.
class DivertSeam : public inet::NetworkSeam {
public:
    explicit DivertSeam(std::uint16_t port) : port_(port) {}
    // Every name resolves to loopback and every connect is diverted to the fake's port. The
    // request keeps the host and port it was given while the fake still receives it, which lets
    // the Host field be checked for any host and port.
    Outcome Resolve(const std::string&) override { return Outcome::Resolve({"127.0.0.1"}); }
    Outcome Connect(const std::string&, std::uint16_t) override {
        return Outcome::Divert("127.0.0.1", port_);
    }

private:
    std::uint16_t port_;
};

// Counts the attempts and answers each with one outcome.
class ScriptedSeam : public inet::NetworkSeam {
public:
    ScriptedSeam(Outcome resolve, Outcome connect)
        : resolve_(std::move(resolve)), connect_(std::move(connect)) {}
    Outcome Resolve(const std::string&) override {
        ++resolves;
        return resolve_;
    }
    Outcome Connect(const std::string& address, std::uint16_t) override {
        ++connects;
        addresses.push_back(address);
        return connect_;
    }
    // The counters are atomic because other threads poll them while an exchange runs, as the
    // closing test does with resolves.
    std::atomic<int> resolves{0}, connects{0};
    // Records each address a connect was attempted to, in order.
    std::vector<std::string> addresses;

private:
    Outcome resolve_, connect_;
};

// ---------------------------------------------------------------------------------------------
// The request as it goes out

TEST(InetWire, GetHeadIsExactlyTheAddedHeadersThenTheLayersOwn) {
    fakemachine::Server fake;
    Exchange x(kLocal, fake.Port(), "GET", "/pcapp/x?a=1");
    // Each AddHeader returns 0, and the header goes out in the order added, ahead of the Host and
    // Cache-Control fields the layer appends. A User-Agent given here is not sent a second time.
    EXPECT_EQ(x.request.AddHeader("Accept", "application/*, text/*, image/*"), 0u);
    EXPECT_EQ(x.request.AddHeader("User-Agent", "ZEBClient"), 0u);
    EXPECT_EQ(x.request.AddHeader("Date", "Thu, 05 Mar 2009 14:07:09 GMT"), 0u);
    EXPECT_EQ(x.request.AddHeader("Authorization", "Basic dTpw"), 0u);
    // Once Send returns 0 the status code is already available.
    ASSERT_EQ(x.request.Send(), 0u);
    EXPECT_EQ(x.request.StatusCode(), 200);

    const auto seen = fake.WaitRequest(0);
    ASSERT_TRUE(seen);
    // The whole head is compared byte for byte: HTTP/1.0 on the request line, CRLF line ends, the
    // port kept in Host because it is not 80, no Content-Length for a GET, and a blank line at the
    // end.
    EXPECT_EQ(seen->raw,
              "GET /pcapp/x?a=1 HTTP/1.0\r\n"
              "Accept: application/*, text/*, image/*\r\n"
              "User-Agent: ZEBClient\r\n"
              "Date: Thu, 05 Mar 2009 14:07:09 GMT\r\n"
              "Authorization: Basic dTpw\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(fake.Port()) +
                  "\r\n"
                  "Cache-Control: no-cache\r\n\r\n");
}

TEST(InetWire, PostAnnouncesItsLengthAndSendsTheBodyInPieces) {
    fakemachine::Server fake;
    Exchange x(kLocal, fake.Port(), "POST", "/pcapp/cmd");
    ASSERT_EQ(x.request.AddHeader("Content-Type", "application/xml"), 0u);
    // Begin announces a 10-byte body, which becomes the Content-Length, and Write then sends it
    // piece by piece.
    ASSERT_EQ(x.request.Begin(10), 0u);
    EXPECT_EQ(x.request.Write("0123", 4), 0u);
    // End with bytes still owed fails without ending the request, so the rest can still be
    // written.
    EXPECT_EQ(x.request.End(), err::kInternetIncorrectHandleState);  // 6 bytes still owed
    EXPECT_EQ(x.request.Write("456789", 6), 0u);
    // Writing past the announced length is refused, leaving the 10 bytes already counted.
    EXPECT_EQ(x.request.Write("X", 1), err::kInvalidParameter);
    ASSERT_EQ(x.request.End(), 0u);
    // ToSend and Sent count body bytes only, not the head.
    EXPECT_EQ(x.session.GetProgress().ToSend(), 10);
    EXPECT_EQ(x.session.GetProgress().Sent(), 10);

    const auto seen = fake.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->complete);
    EXPECT_EQ(seen->requestLine, "POST /pcapp/cmd HTTP/1.0");
    // The caller's Content-Type comes first. The layer adds User-Agent because none was given,
    // then Host, Content-Length and Cache-Control.
    EXPECT_EQ(seen->HeaderNames(), (std::vector<std::string>{"Content-Type", "User-Agent", "Host",
                                                             "Content-Length", "Cache-Control"}));
    EXPECT_EQ(seen->Header("Content-Length"), "10");
    EXPECT_EQ(seen->body, "0123456789");
}

TEST(InetWire, PostWithoutBodySaysSoAndGetSaysNothing) {
    for (const std::string verb : {"POST", "GET"}) {
        fakemachine::Server fake;
        Exchange x(kLocal, fake.Port(), verb, "/");
        // Send without Begin sends no body. A POST still states Content-Length 0, while a GET
        // leaves the field out.
        ASSERT_EQ(x.request.Send(), 0u);
        const auto seen = fake.WaitRequest(0);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->Header("Content-Length"),
                  verb == "POST" ? std::optional<std::string>("0") : std::nullopt);
        // None of these fields is sent for either verb.
        for (const char* absent : {"Connection", "Expect", "Accept-Encoding", "Transfer-Encoding"})
            EXPECT_FALSE(seen->Header(absent)) << absent;
    }
}

TEST(InetWire, HostFieldDropsTheDefaultPortAndBracketsIpv6) {
    struct Case {
        std::string host;
        std::uint16_t port;
        std::string field;
    };
    // Port 0 and the default 80 are left out of Host, while 443 is kept. An IPv6 literal gets
    // brackets, and one already in brackets is not bracketed twice.
    const Case cases[] = {
        {"127.0.0.1", 0, "127.0.0.1"},
        {"127.0.0.1", 80, "127.0.0.1"},
        {"127.0.0.1", 8080, "127.0.0.1:8080"},
        {"machine.test", 443, "machine.test:443"},
        {"::1", 0, "[::1]"},
        {"[::1]", 8080, "[::1]:8080"},
    };
    fakemachine::Server fake;
    SeamGuard seam(std::make_shared<DivertSeam>(fake.Port()));
    // One fake serves every case through DivertSeam, so case i is the fake's i-th recorded
    // request.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        Exchange x(cases[i].host, cases[i].port);
        ASSERT_EQ(x.request.Send(), 0u) << cases[i].host;
        const auto seen = fake.WaitRequest(i);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->Header("Host"), cases[i].field);
    }
}

TEST(InetWire, Ipv6LiteralReachesAnIpv6Fake) {
    fakemachine::Options options;
    options.ipv6 = true;
    std::unique_ptr<fakemachine::Server> fake;
    try {
        // A fake that cannot listen on the IPv6 loopback throws, and the test is then skipped
        // rather than failed.
        fake = std::make_unique<fakemachine::Server>(options);
    } catch (const std::exception&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    // The unbracketed literal is the host, and Host carries it in brackets with the port.
    Exchange x("::1", fake->Port());
    ASSERT_EQ(x.request.Send(), 0u);
    EXPECT_EQ(fake->WaitRequest(0)->Header("Host"), "[::1]:" + std::to_string(fake->Port()));
}

TEST(InetWire, AddedHeadersAreCheckedAndAddedOnce) {
    fakemachine::Server fake;
    Exchange x(kLocal, fake.Port());
    // Names are compared without regard to case, so the second Accept is a duplicate. Host and
    // Content-Length are left to the layer, and a value with CR or LF or a name with a space is
    // refused. Only the first Accept is sent, and no Injected field appears.
    EXPECT_EQ(x.request.AddHeader("Accept", "a"), 0u);
    EXPECT_EQ(x.request.AddHeader("accept", "b"), err::kHttpHeaderAlreadyExists);
    EXPECT_EQ(x.request.AddHeader("Host", "elsewhere"), err::kHttpInvalidHeader);
    EXPECT_EQ(x.request.AddHeader("Content-Length", "1"), err::kHttpInvalidHeader);
    EXPECT_EQ(x.request.AddHeader("X", "a\r\nInjected: 1"), err::kHttpInvalidHeader);
    EXPECT_EQ(x.request.AddHeader("Bad Name", "1"), err::kHttpInvalidHeader);
    ASSERT_EQ(x.request.Send(), 0u);
    // Headers can be added only before Send.
    EXPECT_EQ(x.request.AddHeader("Late", "1"), err::kInternetIncorrectHandleState);
    const auto seen = fake.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Header("Accept"), "a");
    EXPECT_FALSE(seen->Header("Injected"));
}

TEST(InetWire, ForbiddenBytesInHostOrPathSendNothing) {
    fakemachine::Server fake;
    struct Case {
        std::string host, path;
    };
    // Paths with a space, CR, LF or DEL, a path not starting with "/", an empty path, and hosts
    // with CR LF, a space or a tab, or an empty host, are all rejected.
    const Case cases[] = {
        {kLocal, "/a b"}, {kLocal, "/a\r\nX: y"}, {kLocal, "/a\n"},  {kLocal, "/\x7f"}, {kLocal, "a"},
        {kLocal, ""},     {"127.0.0.1\r\n", "/"}, {"bad host", "/"}, {"", "/"},         {"a\tb", "/"},
    };
    for (const Case& c : cases) {
        Exchange x(c.host, fake.Port(), "GET", c.path);
        std::vector<std::uint32_t> statuses;
        x.session.SetStatusObserver([&](std::uint32_t s) { statuses.push_back(s); });
        // The check runs before any status is reported or connection made, and a later Read
        // returns the same code. Across all ten cases the fake sees no connection.
        EXPECT_EQ(x.request.Send(), err::kInternetInvalidUrl) << c.host << " " << c.path;
        EXPECT_TRUE(statuses.empty());
        std::size_t got = 0;
        EXPECT_EQ(x.request.Read(nullptr, 0, got), err::kInternetInvalidUrl);
    }
    EXPECT_EQ(fake.ConnectionCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// The reply

TEST(InetReply, StatusTypeAndLengthAreAsSentAndRedirectsAreNotFollowed) {
    struct Case {
        std::string statusLine;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
        std::optional<std::uint64_t> length;
    };
    // A 302 with a Location is returned as is over a single connection, so redirects are not
    // followed. ContentLength is empty when the field is missing or not plain digits, and blanks
    // around the digits are trimmed, as " 4 " shows.
    const Case cases[] = {
        {"HTTP/1.0 200 OK",
         {{"Content-Type", "text/xml; charset=UTF-8"}, {"Content-Length", "5"}},
         "hello",
         200,
         5},
        {"HTTP/1.0 302 Found", {{"Location", "http://127.0.0.1:1/x"}, {"Content-Length", "0"}}, "", 302, 0},
        {"HTTP/1.0 403 Forbidden", {{"Content-Type", "text/html"}}, "no", 403, std::nullopt},
        {"HTTP/1.0 404 Not Found", {{"Content-Length", "3"}}, "404", 404, 3},
        {"HTTP/1.0 500 Internal Server Error", {}, "oops", 500, std::nullopt},
        {"HTTP/1.1 200 OK",
         {{"Content-Type", "text/xml ; charset=UTF-8"}, {"Content-Length", "+5"}},
         "hello",
         200,
         std::nullopt},
        {"HTTP/1.0 200 OK", {{"Content-Length", "-1"}}, "abc", 200, std::nullopt},
        {"HTTP/1.0 200 OK", {{"Content-Length", "abc"}}, "abc", 200, std::nullopt},
        {"HTTP/1.1 200 OK", {{"content-length", " 4 "}}, "four", 200, 4},
    };
    for (const Case& c : cases) {
        fakemachine::Server fake;
        Reply reply;
        reply.statusLine = c.statusLine;
        reply.headers = c.headers;
        reply.body = c.body;
        fake.SetReply(reply);
        Exchange x(kLocal, fake.Port());
        ASSERT_EQ(x.request.Send(), 0u) << c.statusLine;
        EXPECT_EQ(x.request.StatusCode(), c.status);
        EXPECT_EQ(x.request.ContentLength(), c.length) << c.statusLine;
        // Header gives each value with its surrounding spaces removed. RawHead begins with the
        // status line exactly as sent.
        for (const auto& [name, value] : c.headers) {
            const std::size_t from = value.find_first_not_of(' '), to = value.find_last_not_of(' ');
            EXPECT_EQ(x.request.Header(name), value.substr(from, to - from + 1));
        }
        EXPECT_EQ(x.request.RawHead().substr(0, c.statusLine.size() + 2), c.statusLine + "\r\n");
        std::string body;
        // Every status, 403, 404 and 500 included, still lets the body be read whole. An error
        // status is not a failure of Send.
        EXPECT_EQ(x.ReadAll(body, 3), 0u);
        EXPECT_EQ(body, c.body);
        EXPECT_EQ(fake.ConnectionCount(), 1u);
    }
}

TEST(InetReply, LengthBeyond32BitsFramesTheBody) {
    fakemachine::Server fake;
    Reply reply;
    // 5000000000 is more than a 32-bit count holds, yet ContentLength and ToReceive keep it
    // exactly.
    reply.headers = {{"Content-Length", "5000000000"}};
    reply.body = "only this";
    fake.SetReply(reply);
    Exchange x(kLocal, fake.Port());
    ASSERT_EQ(x.request.Send(), 0u);
    EXPECT_EQ(x.request.ContentLength(), 5000000000ull);
    EXPECT_EQ(x.session.GetProgress().ToReceive(), 5000000000ll);
    std::string body;
    // The connection ends after the 9 body bytes, far short of the announced length. ReadAll
    // reports a reset while keeping the bytes that came.
    EXPECT_EQ(x.ReadAll(body), err::kInternetConnectionReset);
    EXPECT_EQ(body, "only this");
}

TEST(InetReply, ChunkedInterimAndDrippedRepliesReadWhole) {
    // chunked sends 1000 bytes in 33-byte chunks, interim sends a Continue reply before the real
    // one, and dripped sends one byte every 5 ms.
    Reply chunked = Reply::With("HTTP/1.1 200 OK");
    chunked.headers = {{"Transfer-Encoding", "chunked"}};
    chunked.body = std::string(1000, 'c');
    chunked.chunkSize = 33;
    chunked.chunked = true;

    Reply interim = Reply::With("HTTP/1.0 200 OK", "after continue");
    interim.continueFirst = true;

    Reply dripped = Reply::With("HTTP/1.0 200 OK", "drip by drip");
    dripped.dripBytes = 1;
    dripped.dripInterval = 5ms;

    for (const Reply& reply : {chunked, interim, dripped}) {
        fakemachine::Server fake;
        fake.SetReply(reply);
        Exchange x(kLocal, fake.Port());
        ASSERT_EQ(x.request.Send(), 0u);
        EXPECT_EQ(x.request.StatusCode(), 200);
        EXPECT_EQ(x.request.Chunked(), reply.chunked);
        // All three status lines are 15 characters long, so this shows RawHead holds the final
        // head, not the interim one.
        EXPECT_EQ(x.request.RawHead().substr(0, 15), reply.statusLine);
        // One read of more than the body returns all of it; the next one nothing.
        std::string buffer(4096, '\0');
        std::size_t got = 0;
        EXPECT_EQ(x.request.Read(buffer.data(), buffer.size(), got), 0u);
        EXPECT_EQ(buffer.substr(0, got), reply.body);
        EXPECT_EQ(x.request.Read(buffer.data(), buffer.size(), got), 0u);
        EXPECT_EQ(got, 0u);
        // Received counts decoded body bytes, so chunk size lines are not included.
        EXPECT_EQ(x.session.GetProgress().Received(), static_cast<std::int64_t>(reply.body.size()));
    }
}

TEST(InetReply, MalformedRepliesGive12152) {
    auto raw = [](std::string bytes) {
        Reply r;
        r.raw = std::move(bytes);
        return r;
    };
    Reply closes;
    closes.misbehaviour = Misbehaviour::CloseWithoutReply;
    Reply huge = Reply::With("HTTP/1.0 200 OK");
    huge.headers.emplace_back("X-Big", std::string(70 * 1024, 'x'));
    Reply conflicting = Reply::With("HTTP/1.0 200 OK", "12345");
    conflicting.headers.emplace_back("Content-Length", "6");
    Reply endless;
    endless.raw = "HTTP/1.0 200 OK\r\n" + std::string(100 * 1024, 'x');
    Reply interims;
    for (int i = 0; i < 5000; ++i)
        interims.raw += "HTTP/1.1 100 Continue\r\n\r\n";

    // Each of these must fail Send with kHttpInvalidServerResponse: a close with no reply, a first
    // line that is not HTTP, a head cut off inside a field name, an HTTP/2 status line, a 70 KiB
    // field, a second differing Content-Length, 100 KiB with no end of head, and 5000 interim
    // replies in a row.
    for (const Reply& reply : {closes, raw("HELLO WORLD\r\n\r\n"), raw("HTTP/1.0 200 OK\r\nContent-Le"),
                               raw("HTTP/2 200 OK\r\n\r\n"), huge, conflicting, endless, interims}) {
        fakemachine::Server fake;
        fake.SetReply(reply);
        Exchange x(kLocal, fake.Port());
        EXPECT_EQ(x.request.Send(), err::kHttpInvalidServerResponse) << reply.raw.substr(0, 20);
        // got starts at 1, so the check shows that a failed Read sets it to zero. The Send failure
        // stays on the request.
        std::size_t got = 1;
        char c;
        EXPECT_EQ(x.request.Read(&c, 1, got), err::kHttpInvalidServerResponse);
        EXPECT_EQ(got, 0u);
    }
}

TEST(InetReply, CutsAndResetsGive12031) {
    Reply truncated = Reply::With("HTTP/1.0 200 OK", "0123456789");
    truncated.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
    truncated.closeAfter = 4;
    Reply chunkCut = Reply::With("HTTP/1.1 200 OK");
    chunkCut.headers = {{"Transfer-Encoding", "chunked"}};
    chunkCut.body = "0123456789";
    chunkCut.chunked = true;
    chunkCut.chunkSize = 4;
    chunkCut.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
    chunkCut.closeAfter = 9;  // "4\r\n0123\r\n"
    // For both a length-framed body and a chunked one, the bytes before the cut come back together
    // with the reset code, and a second Read repeats that code.
    for (const Reply& reply : {truncated, chunkCut}) {
        fakemachine::Server fake;
        fake.SetReply(reply);
        Exchange x(kLocal, fake.Port());
        ASSERT_EQ(x.request.Send(), 0u);
        std::string buffer(100, '\0');
        std::size_t got = 0;
        EXPECT_EQ(x.request.Read(buffer.data(), buffer.size(), got), err::kInternetConnectionReset);
        EXPECT_EQ(buffer.substr(0, got), "0123");
        EXPECT_EQ(x.request.Read(buffer.data(), buffer.size(), got), err::kInternetConnectionReset);
    }

    // A reset before any reply makes Send itself fail with the reset code.
    fakemachine::Server resets;
    Reply reset;
    reset.misbehaviour = Misbehaviour::Reset;
    resets.SetReply(reset);
    Exchange x(kLocal, resets.Port());
    EXPECT_EQ(x.request.Send(), err::kInternetConnectionReset);
}

// ---------------------------------------------------------------------------------------------
// Resolving and connecting

TEST(InetConnect, RefusedOnEveryAttemptGives12029) {
    Limits limits;
    // Two retries mean three attempts, each reporting the connecting status once, before Send
    // gives up with kInternetCannotConnect.
    limits.retries = 2;
    Exchange x(kLocal, fakemachine::RefusedPort(), "GET", "/", 0, limits);
    int connecting = 0;
    x.session.SetStatusObserver([&](std::uint32_t s) { connecting += s == inet::kStatusConnectingToServer; });
    EXPECT_EQ(x.request.Send(), err::kInternetCannotConnect);
    EXPECT_EQ(connecting, 3);
}

TEST(InetConnect, UnresolvedNameGives12007) {
    // A resolve failure stops Send with kInternetNameNotResolved after the resolving status alone,
    // and no connect is attempted.
    auto seam = std::make_shared<ScriptedSeam>(inet::NetworkSeam::Outcome::Fail(0),
                                               inet::NetworkSeam::Outcome::Proceed());
    SeamGuard guard(seam);
    Exchange x("machine.invalid", 80);
    std::vector<std::uint32_t> statuses;
    x.session.SetStatusObserver([&](std::uint32_t s) { statuses.push_back(s); });
    EXPECT_EQ(x.request.Send(), err::kInternetNameNotResolved);
    EXPECT_EQ(statuses, std::vector<std::uint32_t>{inet::kStatusResolvingName});
    EXPECT_EQ(seam->resolves, 1);
    EXPECT_EQ(seam->connects, 0);
}

TEST(InetConnect, AttemptsGoOverEveryResolvedAddress) {
    fakemachine::Server fake;
    class Seam : public inet::NetworkSeam {
    public:
        explicit Seam(std::uint16_t port) : port_(port) {}
        // The first address is unreachable, so success shows that the next resolved address is
        // tried. Port 80 is diverted to the fake, and Host stays "machine.test" without the
        // default port.
        Outcome Resolve(const std::string&) override { return Outcome::Resolve({"192.0.2.1", "127.0.0.1"}); }
        Outcome Connect(const std::string& address, std::uint16_t port) override {
            if (address == "192.0.2.1") return Outcome::Fail(EHOSTUNREACH);
            return Outcome::Divert(address, port == 80 ? port_ : port);
        }

    private:
        std::uint16_t port_;
    };
    SeamGuard guard(std::make_shared<Seam>(fake.Port()));
    Exchange x("machine.test", 80);
    ASSERT_EQ(x.request.Send(), 0u);
    EXPECT_EQ(fake.WaitRequest(0)->Header("Host"), "machine.test");
}

TEST(InetConnect, NamesGoThroughTheSystemResolver) {
    // A dotted form that only the resolver reads as 127.0.0.1: no address literal, and no DNS either.
    fakemachine::Server fake;
    Exchange x("127.1", fake.Port());
    std::vector<std::uint32_t> statuses;
    x.session.SetStatusObserver([&](std::uint32_t s) { statuses.push_back(s); });
    ASSERT_EQ(x.request.Send(), 0u);
    // The first four statuses match the opening checked in StatusesAndCountersFollowTheExchange,
    // so a name the resolver turns into an address goes through the same steps. Host keeps the
    // name as given.
    EXPECT_EQ(std::vector<std::uint32_t>(statuses.begin(), statuses.begin() + 4),
              (std::vector<std::uint32_t>{10, 11, 20, 21}));
    EXPECT_EQ(fake.WaitRequest(0)->Header("Host"), "127.1:" + std::to_string(fake.Port()));
}

TEST(InetConnect, ConnectThatNeverCompletesTimesOutAfterEachAttempt) {
    // Never leaves each connect hanging until the 150 ms connect limit. With r retries there are r
    // + 1 attempts, so two retries take at least 3 × 150 − 20 = 430 ms, the 20 ms being slack. The
    // last status stays at connecting.
    for (const std::int64_t retries : {0, 2}) {
        auto seam = std::make_shared<ScriptedSeam>(inet::NetworkSeam::Outcome::Proceed(),
                                                   inet::NetworkSeam::Outcome::Never());
        SeamGuard guard(seam);
        Limits limits;
        limits.connect = 150;
        limits.retries = retries;
        Exchange x(kLocal, 80, "GET", "/", 0, limits);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(x.request.Send(), err::kInternetTimeout);
        const std::int64_t elapsed = MillisecondsSince(start);
        EXPECT_EQ(seam->connects, retries + 1);
        EXPECT_GE(elapsed, (retries + 1) * 150 - 20);
        EXPECT_LT(elapsed, 10000);
        EXPECT_EQ(x.session.GetProgress().Last().status, inet::kStatusConnectingToServer);
    }
}

// ---------------------------------------------------------------------------------------------
// Limits of each step

TEST(InetLimits, SilenceAfterTheRequestTimesOutAfterTheReceiveTime) {
    fakemachine::Server fake;
    Reply silent;
    // NeverAnswer leaves the request unanswered, so Send times out after the 200 ms receive limit,
    // with 20 ms of slack, and the last status is receiving the response.
    silent.misbehaviour = Misbehaviour::NeverAnswer;
    fake.SetReply(silent);
    Limits limits;
    limits.receive = 200;
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x.request.Send(), err::kInternetTimeout);
    EXPECT_GE(MillisecondsSince(start), 180);
    EXPECT_EQ(x.session.GetProgress().Last().status, inet::kStatusReceivingResponse);
}

TEST(InetLimits, StallMidBodyTimesOutTheRead) {
    fakemachine::Server fake;
    Reply stall = Reply::With("HTTP/1.0 200 OK", "never comes");
    // HeadThenStall sends the head and then nothing, so Send succeeds and the Read times out. A
    // second Read times out again.
    stall.misbehaviour = Misbehaviour::HeadThenStall;
    fake.SetReply(stall);
    Limits limits;
    limits.receive = 200;
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
    ASSERT_EQ(x.request.Send(), 0u);
    char buffer[64];
    std::size_t got = 0;
    EXPECT_EQ(x.request.Read(buffer, sizeof buffer, got), err::kInternetTimeout);
    EXPECT_EQ(x.request.Read(buffer, sizeof buffer, got), err::kInternetTimeout);
}

TEST(InetLimits, ASlowButMovingReplyOutlivesTheReceiveTime) {
    fakemachine::Server fake;
    // Twelve bytes at one every 60 ms take about 720 ms, yet each gap is well under the 300 ms
    // limit. The receive limit bounds each silence, not the whole read.
    Reply slow = Reply::With("HTTP/1.0 200 OK", std::string(12, 'd'));
    slow.dripBytes = 1;
    slow.dripInterval = 60ms;
    fake.SetReply(slow);
    Limits limits;
    limits.receive = 300;
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
    ASSERT_EQ(x.request.Send(), 0u);
    std::string buffer(12, '\0');
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x.request.Read(buffer.data(), buffer.size(), got), 0u);
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(buffer, std::string(12, 'd'));
    EXPECT_GT(MillisecondsSince(start), 300);  // longer than the limit, yet no time-out
}

TEST(InetLimits, ServerThatNeverReadsFailsALargePostAfterTheSendTime) {
    fakemachine::Options options;
    // With a small receive buffer on a server that never reads, the socket buffers fill and Write
    // blocks until the 200 ms send limit ends it.
    options.smallReceiveBuffer = true;
    fakemachine::Server fake(options);
    Reply deaf;
    deaf.misbehaviour = Misbehaviour::NeverRead;
    fake.SetReply(deaf);
    Limits limits;
    limits.send = 200;
    Exchange x(kLocal, fake.Port(), "POST", "/", 0, limits);
    const std::string piece(512 * 1024, 'p');
    // 256 pieces of 512 KiB make 128 MiB, far more than the buffers hold, so a write must stall
    // before Sent reaches the total.
    const std::uint64_t total = 256ull * piece.size();
    ASSERT_EQ(x.request.Begin(total), 0u);
    Code code = 0;
    for (int i = 0; i < 256 && code == 0; ++i)
        code = x.request.Write(piece.data(), piece.size());
    EXPECT_EQ(code, err::kInternetTimeout);
    // Sent counts only what went out before the stall. The last status is still sending the
    // request, and End afterwards reports the same time-out.
    EXPECT_LT(x.session.GetProgress().Sent(), static_cast<std::int64_t>(total));
    EXPECT_EQ(x.session.GetProgress().Last().status, inet::kStatusSendingRequest);
    EXPECT_EQ(x.request.End(), err::kInternetTimeout);
}

// The whole exchange: a reply that trickles faster than every per-read limit still ends at the
// exchange time, while a slow but steady one that moves enough bytes outlives it.
TEST(InetLimits, ADripEndsAtTheExchangeTimeAndASteadyReplyOutlivesIt) {
    struct Case {
        const char* name;
        std::size_t size, dripBytes;
        std::chrono::milliseconds interval;
        Code expected;
    };
    const Case cases[] = {
        {"drip", 200, 1, 40ms, err::kInternetTimeout},  // 8 s in all, each read within 40 ms
        {"steady", 96 * 1024, 8 * 1024, 60ms, 0},       // 0.7 s in all; 6 s of allowance
    };
    for (const Case& c : cases) {
        fakemachine::Server fake;
        Reply reply = Reply::With("HTTP/1.0 200 OK", std::string(c.size, 'd'));
        reply.dripBytes = c.dripBytes;
        reply.dripInterval = c.interval;
        fake.SetReply(reply);
        Limits limits;
        limits.receive = 300;
        Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
        // SetOption returns 0 and GetOption reads back the 400 ms exchange time.
        ASSERT_EQ(x.session.SetOption(inet::Option::ExchangeTimeout, 400), 0u);
        EXPECT_EQ(x.session.GetOption(inet::Option::ExchangeTimeout), 400);
        const auto start = std::chrono::steady_clock::now();
        std::string body;
        Code code = x.request.Send();
        if (code == 0) code = x.ReadAll(body);
        EXPECT_EQ(code, c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(body.size(), c.size) << c.name;
        } else {
            EXPECT_LT(body.size(), c.size) << c.name;
            // The drip must end between 380 and 3000 ms, near the exchange time and far before its
            // own end. The steady reply must arrive whole, though it takes longer than 400 ms.
            EXPECT_GE(MillisecondsSince(start), 380) << c.name;
            EXPECT_LT(MillisecondsSince(start), 3000) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Cancelling what a thread does

TEST(InetCancel, ACancellerEndsABlockedExchangeOfItsThreadAndFailsLaterOnesAtOnce) {
    fakemachine::Server fake;
    Reply stall = Reply::With("HTTP/1.0 200 OK", "never comes");
    stall.misbehaviour = Misbehaviour::HeadThenStall;
    fake.SetReply(stall);
    Limits limits;
    limits.receive = 60000;
    const auto canceller = platform::Canceller::Make();
    // Made outside the scope: not the canceller's.
    Exchange other(kLocal, fake.Port(), "GET", "/", 0, limits);
    // The scope makes the canceller current on this thread, and the exchange made next is tied to
    // it.
    platform::CancelScope scope(canceller);
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
    ASSERT_EQ(x.request.Send(), 0u);
    std::thread cancelling([&] {
        // The canceller waits until the reply is being received, then 50 ms more so the Read is
        // most likely blocked. Cancel must end it with kInternetOperationCancelled.
        while (x.session.GetProgress().Last().status != inet::kStatusReceivingResponse)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        canceller->Cancel();
    });
    char buffer[64];
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x.request.Read(buffer, sizeof buffer, got), err::kInternetOperationCancelled);
    // The 10 s bound catches a read left to run into its 60 s receive limit.
    EXPECT_LT(MillisecondsSince(start), 10000);
    cancelling.join();
    // other, made before the scope, is not closed by the cancel.
    EXPECT_EQ(other.session.ClosedReason(), 0u);

    const std::size_t before = fake.ConnectionCount();
    // An exchange made after the cancel fails Send at once, and no connection is opened.
    Exchange late(kLocal, fake.Port(), "GET", "/", 0, limits);
    EXPECT_EQ(late.request.Send(), err::kInternetOperationCancelled);
    EXPECT_EQ(fake.ConnectionCount(), before);
}

// ---------------------------------------------------------------------------------------------
// Closing from another thread

TEST(InetClose, CloseFromAnotherThreadEndsABlockedRead) {
    fakemachine::Server fake;
    Reply stall = Reply::With("HTTP/1.0 200 OK", "never comes");
    stall.misbehaviour = Misbehaviour::HeadThenStall;
    fake.SetReply(stall);
    Limits limits;
    limits.receive = 60000;
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);
    ASSERT_EQ(x.request.Send(), 0u);
    std::thread closer([&] {
        // Blocked or not yet: either way the read must end with the reason.
        while (x.session.GetProgress().Last().status != inet::kStatusReceivingResponse)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);
        // Close with a reason, called from another thread, ends the blocked Read, which returns
        // that reason.
        x.session.Close(err::kInternetTimeout);
    });
    char buffer[64];
    std::size_t got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(x.request.Read(buffer, sizeof buffer, got), err::kInternetTimeout);
    EXPECT_LT(MillisecondsSince(start), 10000);
    closer.join();
    x.session.Close(err::kInternetOperationCancelled);  // the first reason stays
    EXPECT_EQ(x.session.ClosedReason(), err::kInternetTimeout);
    // Later calls keep failing with the first reason.
    EXPECT_EQ(x.request.Read(buffer, sizeof buffer, got), err::kInternetTimeout);
}

TEST(InetClose, CloseFromAnotherThreadEndsAPendingResolution) {
    auto seam = std::make_shared<ScriptedSeam>(inet::NetworkSeam::Outcome::Never(),
                                               inet::NetworkSeam::Outcome::Proceed());
    SeamGuard guard(seam);
    Exchange x("machine.test", 80);
    std::thread closer([&] {
        // The closer waits until the seam's resolve has started, so Close lands while resolution
        // hangs. Send returns the close reason and never connects.
        while (seam->resolves == 0)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        x.session.Close(err::kInternetOperationCancelled);
    });
    EXPECT_EQ(x.request.Send(), err::kInternetOperationCancelled);
    closer.join();
    EXPECT_EQ(seam->connects, 0);
}

TEST(InetClose, ClosedSessionFailsEveryLaterCallAndSendsNothing) {
    fakemachine::Server fake;
    Exchange x(kLocal, fake.Port(), "POST");
    // A reason of 0 is stored as kInternetOperationCancelled. Every later call, including Send on
    // a new Request over the same connection, fails with it without contacting the fake.
    x.session.Close(0);
    EXPECT_EQ(x.session.ClosedReason(), err::kInternetOperationCancelled);
    EXPECT_EQ(x.request.AddHeader("A", "b"), err::kInternetOperationCancelled);
    EXPECT_EQ(x.request.Begin(3), err::kInternetOperationCancelled);
    EXPECT_EQ(x.request.Write("abc", 3), err::kInternetOperationCancelled);
    EXPECT_EQ(x.request.End(), err::kInternetOperationCancelled);
    inet::Request later(x.connection, "GET", "/", 0);
    EXPECT_EQ(later.Send(), err::kInternetOperationCancelled);
    EXPECT_EQ(fake.ConnectionCount(), 0u);
}

// ---------------------------------------------------------------------------------------------
// What a watchdog sees

TEST(InetProgress, AWatchdogOnAnotherThreadReadsProgressAndClosesOnSilence) {
    fakemachine::Server fake;
    Reply stalls = Reply::With("HTTP/1.0 200 OK", std::string(20, 's'));
    stalls.misbehaviour = Misbehaviour::HeadThenStall;
    fake.SetReply(stalls);
    Limits limits;
    limits.receive = 60000;  // only the watchdog below ends the read
    Exchange x(kLocal, fake.Port(), "GET", "/", 0, limits);

    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> seenTotal{-1};
    std::thread watchdog([&] {
        // The watchdog only reads Progress from its own thread, and it closes the session once the
        // last mark is more than 200 ticks old.
        const inet::Progress& progress = x.session.GetProgress();
        while (!stop) {
            const inet::Progress::Mark mark = progress.Last();
            // ToReceive comes from the head's length, 20 here. The two reads whose results are
            // ignored are there only so they run alongside the exchange.
            seenTotal = progress.ToReceive();
            (void)progress.Received();
            (void)progress.Sending();
            if (inet::Progress::Now() - mark.tick > 200) {
                x.session.Close(err::kInternetTimeout);
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });
    Code sent = x.request.Send();
    std::string body;
    // The body is read only when Send succeeded. The stop flag ends the watchdog if the exchange
    // finishes first.
    const Code read = sent ? sent : x.ReadAll(body);
    stop = true;
    watchdog.join();
    EXPECT_EQ(sent, 0u);
    EXPECT_EQ(read, err::kInternetTimeout);
    // seenTotal holds the last value the watchdog read, so 20 shows ToReceive was set from the
    // head before the close.
    EXPECT_EQ(seenTotal, 20);
    EXPECT_EQ(x.session.ClosedReason(), err::kInternetTimeout);
}

TEST(InetProgress, StatusesAndCountersFollowTheExchange) {
    fakemachine::Server fake;
    fake.SetReply(Reply::With("HTTP/1.0 200 OK", std::string(1000, 'r')));
    Exchange x(kLocal, fake.Port(), "POST", "/");
    std::vector<std::uint32_t> statuses;
    x.session.SetStatusObserver([&](std::uint32_t s) { statuses.push_back(s); });
    const inet::Progress& progress = x.session.GetProgress();
    const std::int64_t before = inet::Progress::Now();

    // Sending is true from Begin until End. After End the reply head is in, since ToReceive
    // already shows its 1000 bytes while none of the body has been read.
    ASSERT_EQ(x.request.Begin(5), 0u);
    EXPECT_TRUE(progress.Sending());
    ASSERT_EQ(x.request.Write("hello", 5), 0u);
    ASSERT_EQ(x.request.End(), 0u);
    EXPECT_FALSE(progress.Sending());
    EXPECT_EQ(progress.ToReceive(), 1000);
    EXPECT_EQ(progress.Received(), 0);
    std::string body;
    // After ReadAll, Received holds all 1000 bytes, and the last mark is no older than the start,
    // with status kStatusResponseReceived.
    ASSERT_EQ(x.ReadAll(body, 500), 0u);
    EXPECT_EQ(progress.Received(), 1000);
    EXPECT_GE(progress.Last().tick, before);
    EXPECT_EQ(progress.Last().status, inet::kStatusResponseReceived);

    // The opening has this fixed order, with 30 and 31 appearing twice. Every status after it
    // alternates 40 and 41, and since the opening has an even length, 40 falls on even indexes.
    const std::vector<std::uint32_t> opening = {10, 11, 20, 21, 30, 31, 30, 31, 40, 41};
    ASSERT_GE(statuses.size(), opening.size());
    EXPECT_EQ(std::vector<std::uint32_t>(statuses.begin(), statuses.begin() + opening.size()), opening);
    for (std::size_t i = opening.size(); i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], i % 2 == 0 ? 40u : 41u) << i;
}

}  // namespace
