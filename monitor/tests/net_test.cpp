// The connection wrapper against a scripted loopback machine.

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include "testkit/testkit.h"

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Net.h"
#include "Tessel/HTTP/Parser.h"
#include "fakemachine/server.h"
#include "platform/last_error.h"

namespace {

using fakemachine::Reply;
using Tessel::HTTP::Net;
using Tessel::HTTP::Timeout;

// Global environment: gtest runs its SetUp once before any test of the binary, so the fake
// machine's test authority is trusted by the time the HTTPS cases below open a connection.
class TrustTestCa : public ::testing::Environment {
public:
    void SetUp() override { fakemachine::TestPki::Get().Trust(); }
};
// The returned pointer is kept only so that registration happens during static initialisation;
// gtest owns the environment from then on.
const auto* const trustTestCa = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

// Shared by the fixture's requests and the HTTPS test; the error-code table passes its own timeout
// with a smaller last field.
const Timeout kShort{1000, 0, 1000, 1000};

// The count includes "." and ".." and the descriptor opendir itself holds, so it is only compared
// with another count taken the same way; if the folder cannot be opened it is 0, and the leak
// check then passes.
std::size_t OpenDescriptors() {
    std::size_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// A refusal by status carries the status, and no library code: the exchange itself went well.
void ExpectStatus(const Tessel::HTTP::Error& error, const std::string& statusLine) {
    // get_error_info gives null when no status was attached; ASSERT_NE then leaves this helper,
    // not the whole test.
    const std::int32_t* status = boost::get_error_info<Tessel::HTTP::StatusCode>(error);
    ASSERT_NE(status, nullptr);
    // The code is compared with the three characters after "HTTP/1.0 ", e.g. "HTTP/1.0 403
    // Forbidden" yields "403" from offset 9.
    EXPECT_EQ(std::to_string(*status), statusLine.substr(9, 3));
    EXPECT_EQ(Tessel::HTTP::GetErrorCode(error), std::nullopt);
}

// Each test gets its own fake server and a Net bound to loopback; the fixture's Request opens a
// fresh plain connection on every call.
class NetTest : public ::testing::Test {
protected:
    fakemachine::Server server;
    Net net{"127.0.0.1"};

    // Status refusals are thrown from here, from Send, so a 200 reply simply returns.
    void Request(Net::MethodTag method = Net::GET, const std::string& path = "") {
        net.Open(server.Port(), false, kShort);
        net.Send(method, path, nullptr);
    }
};

TEST_F(NetTest, StatusTable) {
    struct Case {
        const char* statusLine;
        int outcome;  // 0 returns, 1 NoAuthority, 2 ServerError
    };
    // Only 403 becomes NoAuthority; 401 falls with every other non-200 status into ServerError.
    // The 302 reply carries a Location pointing at port 1, yet it must still arrive as ServerError
    // with status 302.
    const Case cases[] = {{"HTTP/1.0 200 OK", 0},
                          {"HTTP/1.0 403 Forbidden", 1},
                          {"HTTP/1.0 401 Unauthorized", 2},
                          {"HTTP/1.0 404 Not Found", 2},
                          {"HTTP/1.0 500 Internal Server Error", 2},
                          {"HTTP/1.0 302 Found", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine);
        Reply reply = Reply::With(c.statusLine, "body", "text/plain");
        if (std::string(c.statusLine).find("302") != std::string::npos)
            reply.headers.emplace_back("Location", "http://127.0.0.1:1/elsewhere");
        // Three rounds on one Net check that a refusal leaves it able to open and send again.
        for (int round = 0; round < 3; ++round) {
            server.QueueReply(reply);
            try {
                Request();
                EXPECT_EQ(c.outcome, 0);
            } catch (const Tessel::HTTP::NoAuthority& error) {
                EXPECT_EQ(c.outcome, 1);
                ExpectStatus(error, c.statusLine);
            } catch (const Tessel::HTTP::ServerError& error) {
                EXPECT_EQ(c.outcome, 2);
                ExpectStatus(error, c.statusLine);
            }
        }
        // Each failure is also a transport error and a communication failure.
        if (c.outcome != 0) {
            server.QueueReply(reply);
            EXPECT_THROW(Request(), Tessel::HTTP::Error);
            server.QueueReply(reply);
            EXPECT_THROW(Request(), vantrel::communication_failure);
        }
        net.Close();
    }
}

// Every target is prefixed with /pcapp: an empty path gives "/pcapp" and "/x" gives "/pcapp/x", on
// an HTTP/1.0 request line.
TEST_F(NetTest, SendTargets) {
    Request(Net::GET, "");
    Request(Net::POST, "");
    Request(Net::GET, "/x");
    net.Close();
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].requestLine, "GET /pcapp HTTP/1.0");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/pcapp");
    EXPECT_EQ(requests[2].target, "/pcapp/x");
}

TEST_F(NetTest, RecvXmlRefusesOtherReplies) {
    // A single parser is reused across every reply, including after failed parses.
    Tessel::HTTP::XML::Parser parser;
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "<HTML><BODY>x</BODY></HTML>", "text/html"));
    Request();
    // A text/html reply is refused as InvalidResponse. The XML-typed bodies below must fail with
    // some other Error.
    EXPECT_THROW(net.RecvXml(parser), Tessel::HTTP::InvalidResponse);
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<A>";
    for (int i = 0; i < 300; ++i)
        deep += "</A>";
    // One byte over 16 MiB of text: (16u << 20) + 1 = 16777217 characters inside the element.
    const std::string large = "<RESPONSE>" + std::string((16u << 20) + 1, 'x') + "</RESPONSE>";
    // The bodies are empty, mismatched, 300 levels deep and oversized. InvalidResponse is caught
    // before Error so that a failure of the wrong kind is told apart.
    for (const std::string& body :
         {std::string(), std::string("<RESPONSE><RESULT>SUCCESS</RESPONSE>"), deep, large}) {
        SCOPED_TRACE(body.substr(0, 40));
        server.QueueReply(Reply::Xml(body));
        Request();
        try {
            net.RecvXml(parser);
            ADD_FAILURE() << "accepted";
        } catch (const Tessel::HTTP::InvalidResponse&) {
            ADD_FAILURE() << "taken as a wrong kind";
        } catch (const Tessel::HTTP::Error&) {
        }
    }
    // After all those failures, the same Net and parser still read a well-formed reply.
    server.QueueReply(Reply::Xml("<RESPONSE><RESULT>SUCCESS</RESULT></RESPONSE>"));
    Request();
    net.RecvXml(parser);
    EXPECT_EQ((*parser.FindFirst("RESULT")).GetString(), "SUCCESS");
    net.Close();
}

TEST_F(NetTest, ContentTypeTable) {
    // Expected indexes are: jpeg 0, pdf 1, tiff 2, "text/xml; charset" 3. A space before the
    // semicolon, like any other type, gives 4.
    const std::pair<const char*, int> cases[] = {{"image/jpeg", 0},
                                                 {"application/pdf", 1},
                                                 {"image/tiff", 2},
                                                 {"text/xml; charset=UTF-8", 3},
                                                 {"text/xml ; charset=UTF-8", 4},
                                                 {"image/png", 4},
                                                 {"application/octet-stream", 4},
                                                 {"text/html", 4}};
    for (const auto& [type, index] : cases) {
        SCOPED_TRACE(type);
        server.QueueReply(Reply::With("HTTP/1.0 200 OK", "x", type));
        Request();
        EXPECT_EQ(net.GetContentType(), index);
    }
    net.Close();
}

TEST_F(NetTest, RecvTakesTheWholeBodyOrFails) {
    // Casting i * 7 to char cycles through every byte value, zero included, because 7 is odd; Recv
    // must therefore be binary-clean.
    std::string body(200000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>(i * 7);
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", body, "image/jpeg"));
    Request();
    auto bytes = net.Recv();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), body);

    // Without a Content-Length the body ends with the connection.
    Reply open;
    // The raw reply has no Content-Length, so only the server closing ends the body.
    open.raw = "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\n\r\n" + body;
    server.QueueReply(open);
    Request();
    bytes = net.Recv();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), body);

    Reply cut = Reply::With("HTTP/1.0 200 OK", body, "image/jpeg");
    // The server drops the connection after 1000 of the 200000 body bytes; a short body must throw
    // rather than return partial data.
    cut.misbehaviour = fakemachine::Misbehaviour::CloseAfterBodyBytes;
    cut.closeAfter = 1000;
    server.QueueReply(cut);
    Request();
    EXPECT_THROW(net.Recv(), Tessel::HTTP::Error);

    Reply huge;
    // The declared length of 70000000 is followed by only two bytes; the test needs a failure
    // either way.
    huge.raw = "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 70000000\r\n\r\nxx";
    server.QueueReply(huge);
    Request();
    EXPECT_THROW(net.Recv(), Tessel::HTTP::Error);
    net.Close();
}

// One round is a 500 refusal, then a successful request, then Close. The first round runs before
// the baseline, so anything created once is already counted.
TEST_F(NetTest, FailedRequestsLeakNothing) {
    const auto once = [&] {
        server.QueueReply(Reply::With("HTTP/1.0 500 Internal Server Error"));
        EXPECT_THROW(Request(), Tessel::HTTP::ServerError);
        server.QueueReply(Reply::Xml("<RESPONSE/>"));
        Request();
        net.Close();
    };
    once();
    const std::size_t before = OpenDescriptors();
    for (int i = 0; i < 10; ++i)
        once();
    // Sockets of the fake and of closed sessions go on their own threads, a moment later.
    EXPECT_TRUE(testkit::WaitUntil([&] { return OpenDescriptors() <= before; }, std::chrono::seconds(5)))
        << OpenDescriptors() << " descriptors open, " << before << " before";
}

// The default certificate must pass; the scope closes server and client before the refused
// certificates are tried.
TEST(NetHttpsTest, VerifiesTheMachine) {
    using fakemachine::Certificate;
    {
        fakemachine::Server server({.tls = true});
        Net net("127.0.0.1");
        net.Open(server.Port(), true, kShort);
        net.Send(Net::GET, "", nullptr);
        net.Close();
    }
    for (Certificate refused : {Certificate::SelfSigned, Certificate::WrongName, Certificate::Expired}) {
        fakemachine::Server server({.tls = true, .certificate = refused});
        Net net("127.0.0.1");
        EXPECT_THROW(
            {
                net.Open(server.Port(), true, kShort);
                net.Send(Net::GET, "", nullptr);
            },
            Tessel::HTTP::Error);
        // The server may see a connection, but no request may have arrived complete through a
        // refused certificate.
        for (const auto& request : server.Requests())
            EXPECT_FALSE(request.complete);
    }
}

// Whatever its type, a transport failure keeps the library's code of it, so that a report can say
// why.
TEST(NetErrorCodeTest, AFailureKeepsTheLibrarysCode) {
    using fakemachine::Certificate;
    struct Case {
        const char* name;
        bool listening;  // else a port that refuses
        bool tls;
        Certificate certificate;
        std::uint32_t code;
    };
    // Each case expects the library's code exactly; ServerError would mean a status decided the
    // outcome instead of the transport.
    const Case cases[] = {
        {"refused", false, false, Certificate::CaSigned, 12029},
        {"silent", true, false, Certificate::CaSigned, 12002},
        {"self-signed", true, true, Certificate::SelfSigned, 12045},
        {"expired", true, true, Certificate::Expired, 12037},
        {"another name", true, true, Certificate::WrongName, 12038},
    };
    // Every listening server gets this reply, so a plain connection fails only by timeout.
    fakemachine::Reply silent;
    silent.misbehaviour = fakemachine::Misbehaviour::NeverAnswer;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Left empty in the refused case, which then connects to RefusedPort.
        std::optional<fakemachine::Server> server;
        if (c.listening) server.emplace(fakemachine::Options{.tls = c.tls, .certificate = c.certificate});
        if (server) server->SetReply(silent);
        Net net("127.0.0.1");
        try {
            // The last timeout field is 300 rather than kShort's 1000, which shortens the silent
            // case.
            net.Open(server ? server->Port() : fakemachine::RefusedPort(), c.tls,
                     Timeout{1000, 0, 1000, 300});
            net.Send(Net::GET, "", nullptr);
            ADD_FAILURE() << "no failure";
        } catch (const Tessel::HTTP::ServerError&) {
            ADD_FAILURE() << "taken as a refusal by status";
        } catch (const Tessel::HTTP::Error& error) {
            EXPECT_EQ(Tessel::HTTP::GetErrorCode(error), c.code);
        }
    }
}

// The library reports its own code for an empty host; a stale code of the thread never decides.
TEST(NetConstructionTest, EmptyHostIsASystemErrorWhateverCameBefore) {
    // The thread's last error is seeded with the code the refused case expects, so a constructor
    // that read a stale code would report it.
    platform::SetLastError(12029);
    try {
        Net net("");
        FAIL() << "made";
    } catch (const Tessel::HTTP::Error&) {
        FAIL() << "a stale code decided";
    } catch (const vantrel::system_error& error) {
        // The code must be nonzero, must differ from the seeded one, and GetErrorCode must return
        // that same value.
        EXPECT_NE(error.code().value(), 0);
        EXPECT_NE(error.code().value(), 12029);
        EXPECT_EQ(Tessel::HTTP::GetErrorCode(error), static_cast<std::uint32_t>(error.code().value()));
    }
}

}  // namespace
