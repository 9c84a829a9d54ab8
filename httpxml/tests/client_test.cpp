// The HTTP client against the loopback fake machine: what it sends, how it reads replies, HTTPS.
#include <gtest/gtest.h>
#include <unistd.h>

#include "client_support.h"
#include "fakemachine/pki.h"
#include "fakemachine/utilities.h"
#include "memxfile/XmlWriter.h"

namespace {

using namespace httpxml_test;
using fakemachine::Misbehaviour;
using fakemachine::Reply;
using obxxpars::CZebCmd;
using obxxpars::CZebNet;

// Every secure request of this program trusts the test CA; set before any TLS context exists.
class TrustTestCa : public ::testing::Environment {
public:
    // Runs once before the first test, because it is registered as a global gtest environment.
    void SetUp() override { fakemachine::TestPki::Get().Trust(); }
};
// gtest takes ownership of the environment; the variable exists only so registration happens
// during static initialization.
const auto* const trustTestCa = ::testing::AddGlobalTestEnvironment(new TrustTestCa);

// Reads the built body in 4096-byte pieces until ReadBody fails or reports zero bytes, and joins
// the pieces.
std::string BodyOf(CZebCmd& doc) {
    std::string body;
    char buffer[4096];
    for (std::size_t got = 0; doc.ReadBody(buffer, sizeof buffer, got) && got > 0;)
        body.append(buffer, got);
    return body;
}

class ClientRequests : public ClientTest {};

TEST_F(ClientRequests, AnXmlPostSendsTheFixedHeadersAndTheBuiltBody) {
    fakemachine::Server server;
    server.SetReply(Reply::Xml("<A>ok</A>"));
    auto client = NewClient();
    // The space in the password checks that Basic encoding keeps it intact.
    client->SetCredentials("operator", "pass word");
    auto doc = Command();
    // Post both sends the document and, on success, replaces its tree with the reply.
    ASSERT_TRUE(client->Post(server.Port(), "/pcapp", doc.get())) << client->LastError();

    const auto seen = server.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->requestLine, "POST /pcapp HTTP/1.0");
    // The exact order of header names is checked, not only their presence.
    EXPECT_EQ(seen->HeaderNames(),
              (std::vector<std::string>{"Accept", "User-Agent", "Date", "Authorization", "Content-Type",
                                        "Host", "Content-Length", "Cache-Control"}));
    EXPECT_EQ(seen->Header("Accept"), "application/*, text/*, image/*");
    EXPECT_EQ(seen->Header("User-Agent"), "ZEBClient");
    EXPECT_EQ(seen->Header("Date"), kInstantDate);
    EXPECT_EQ(seen->Header("Content-Type"), "application/xml");
    // The port appears in Host because it is not 80; see HostCarriesThePortUnlessItIsTheDefault.
    EXPECT_EQ(seen->Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(seen->Header("Cache-Control"), "no-cache");
    EXPECT_EQ(seen->Header("Content-Length"), std::to_string(seen->body.size()));
    EXPECT_EQ(fakemachine::DecodeBasic(*seen->Header("Authorization")),
              std::make_pair(std::string("operator"), std::string("pass word")));

    // The body is the document's text keyed by the same instant as the Date.
    auto expected = Command();
    // The fixture's clock returns kInstant, so a fresh Command keyed by the same instant must
    // build byte for byte the same body.
    expected->SetKeyText(obxxpars::zebnet::KeyText(kInstant));
    ASSERT_TRUE(expected->BuildBody());
    EXPECT_EQ(seen->body, BodyOf(*expected));
    // Independent check: the key is derived from the Date the server received and used to
    // unscramble B back to the plain secret.
    const auto date = fakemachine::ParseHttpDate(*seen->Header("Date"));
    ASSERT_TRUE(date);
    const auto scrambled = fakemachine::ElementTexts(seen->body, "B");
    ASSERT_EQ(scrambled.size(), 1u);
    EXPECT_EQ(fakemachine::Unscramble(scrambled[0], fakemachine::KeyText(*date)), "secret");
    EXPECT_EQ(seen->body.find("secret"), std::string::npos);

    // The reply replaced the document.
    EXPECT_EQ(Dump(*doc), "A(0)\"ok\"");
    EXPECT_EQ(client->Status(), 200);
    // 2 is the kind for an XML content type; StatusKindAndLengthComeFromTheReplyAlone lists the
    // others.
    EXPECT_EQ(client->ContentKind(), 2);
    // 9 is the length of "<A>ok</A>".
    EXPECT_EQ(client->ContentLength(), 9);
}

TEST_F(ClientRequests, VerbPathQueryAndBodyFollowIsGet) {
    struct Case {
        const char* name;
        std::int32_t isGet;
        const char* path;
        bool withDocument;
        std::string requestLine;
        std::optional<std::string> contentType, contentLength;
        std::string body;
    };
    // isGet 1 is GET and any other value, 2 and -1 included, is POST; GET puts the fields into the
    // query with "x y" as "x+y", while POST sends them as a 9-byte urlencoded body, and a null or
    // empty path becomes "/".
    const Case cases[] = {
        {"GET with fields", 1, "/pcapp/x", true, "GET /pcapp/x?a=1&b=x+y HTTP/1.0", {}, {}, ""},
        {"GET without document", 1, "/feed", false, "GET /feed HTTP/1.0", {}, {}, ""},
        {"null path", 1, nullptr, false, "GET / HTTP/1.0", {}, {}, ""},
        {"empty path", 1, "", false, "GET / HTTP/1.0", {}, {}, ""},
        {"isGet 2", 2, "/p", true, "POST /p HTTP/1.0", {}, "0", ""},
        {"isGet -1", -1, "/p", true, "POST /p HTTP/1.0", {}, "0", ""},
        {"POST without document", 0, "/p", false, "POST /p HTTP/1.0", "application/octet-stream", "0", ""},
        {"POST of fields", 0, "/p", true, "POST /p HTTP/1.0", "application/x-www-form-urlencoded", "9",
         "a=1&b=x+y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakemachine::Server server;
        auto client = NewClient();
        auto doc = NewDocument();
        // This document holds only form fields and no element tree.
        doc->AddFormField("a", "1");
        doc->AddFormField("b", "x y");
        // Open, Request and Close are called one after another, each case on a fresh server and
        // client.
        ASSERT_TRUE(client->Open(server.Port()));
        ASSERT_TRUE(client->Request(c.isGet, c.path, c.withDocument ? doc.get() : nullptr))
            << client->LastError();
        client->Close();
        const auto seen = server.WaitRequest(0);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->requestLine, c.requestLine);
        EXPECT_EQ(seen->Header("Content-Type"), c.contentType);
        EXPECT_EQ(seen->Header("Content-Length"), c.contentLength);
        EXPECT_EQ(seen->body, c.body);
        // No case sends a Connection or Expect header.
        EXPECT_EQ(seen->Header("Connection"), std::nullopt);
        EXPECT_EQ(seen->Header("Expect"), std::nullopt);
        if (c.withDocument) {
            // The key from 2009-03-05 14:07:09 is seconds 09, hour 14, month 03, year 2009, day 05
            // and minute 07, in that order.
            EXPECT_EQ(doc->KeyText(), "09140320090507");
        }
    }
}

TEST_F(ClientRequests, AuthorizationOnlyForAUserAndDecodingToUserColonPassword) {
    struct Case {
        const char* user;
        const char* password;
        std::optional<std::pair<std::string, std::string>> decoded;
    };
    // An empty or null user sends no Authorization at all, a null password counts as empty, and a
    // colon in the password survives the round trip.
    const Case cases[] = {
        {"", "ignored", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {"user", "", std::make_pair("user", "")},
        {"user", nullptr, std::make_pair("user", "")},
        {"u", "p:q", std::make_pair("u", "p:q")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(null)");
        fakemachine::Server server;
        server.SetReply(Reply::With("HTTP/1.0 200 OK", "ok"));
        auto client = NewClient();
        client->SetCredentials(c.user, c.password);
        // The last argument false writes the file anew; true appends, as
        // GetWritesAppendsAndLeavesTheFileAloneOnFailure shows.
        ASSERT_TRUE(client->Get(server.Port(), "/", nullptr, (folder_ / "out").c_str(), false))
            << client->LastError();
        const auto seen = server.WaitRequest(0);
        ASSERT_TRUE(seen);
        const auto authorization = seen->Header("Authorization");
        if (!c.decoded) {
            EXPECT_EQ(authorization, std::nullopt);
            continue;
        }
        ASSERT_TRUE(authorization);
        // rfind with position 0 checks only for the "Basic " prefix.
        EXPECT_EQ(authorization->rfind("Basic ", 0), 0u);
        EXPECT_EQ(fakemachine::DecodeBasic(*authorization), c.decoded);
    }
}

TEST_F(ClientRequests, HostCarriesThePortUnlessItIsTheDefault) {
    fakemachine::Server server;
    server.SetReply(Reply::With("HTTP/1.0 200 OK", "ok"));
    const auto seam = InstallSeam();
    struct Case {
        std::string host;
        std::int32_t port;
        std::string expected;
    };
    const std::string port = std::to_string(server.Port());
    // Ports 80 and 0 both leave the port out of Host, whether the host is a name or an address.
    const Case cases[] = {
        {"127.0.0.1", server.Port(), "127.0.0.1:" + port},
        {"machine.test", server.Port(), "machine.test:" + port},
        {"machine.test", 80, "machine.test"},
        {"machine.test", 0, "machine.test"},
        {"127.0.0.1", 80, "127.0.0.1"},
    };
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + std::to_string(c.port));
        // Port 80 goes to the fake's port instead.
        seam->connect = Seam::Outcome::Divert("127.0.0.1", server.Port());
        auto client = NewClient(c.host);
        ASSERT_TRUE(client->Get(c.port, "/x", nullptr, (folder_ / "out").c_str(), false))
            << client->LastError();
        // All cases share one server, so the index selects the request made in this iteration.
        const auto seen = server.WaitRequest(index++);
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->Header("Host"), c.expected);
    }
}

TEST_F(ClientRequests, AnIpv6LiteralIsBracketedInHost) {
    fakemachine::Options options;
    options.ipv6 = true;
    std::unique_ptr<fakemachine::Server> server;
    // Creating the server throws where ::1 cannot be bound, and the test is then skipped instead
    // of failing.
    try {
        server = std::make_unique<fakemachine::Server>(options);
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no ::1 here: " << e.what();
    }
    server->SetReply(Reply::With("HTTP/1.0 200 OK", "ok"));
    auto client = NewClient("::1");
    ASSERT_TRUE(client->Get(server->Port(), "/x", nullptr, (folder_ / "out").c_str(), false))
        << client->LastError();
    const auto seen = server->WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Header("Host"), "[::1]:" + std::to_string(server->Port()));
}

TEST_F(ClientRequests, ForbiddenBytesInPathOrHostSendNothing) {
    fakemachine::Server server;
    struct Case {
        std::string host;
        std::string path;
    };
    // Space, CR, LF and DEL in the path, a path not starting with '/', and trailing whitespace or
    // CRLF in the host are all refused.
    const Case cases[] = {
        {"127.0.0.1", "/a b"},      {"127.0.0.1", "/a\r\nX-Injected: 1"},
        {"127.0.0.1", "/a\n"},      {"127.0.0.1", "/a\x7f"},
        {"127.0.0.1", "relative"},  {"127.0.0.1 ", "/"},
        {"127.0.0.1\r\nX: y", "/"}, {"127.0.0.1\t", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + "|" + c.path);
        auto client = NewClient(c.host);
        EXPECT_FALSE(client->Post(server.Port(), c.path.c_str(), Command().get()));
        EXPECT_EQ(client->LastError(), 12005u);
        // Open still succeeds for such a client, and Request then fails with the same 12005.
        ASSERT_TRUE(client->Open(server.Port()));
        EXPECT_FALSE(client->Request(1, c.path.c_str(), nullptr));
        EXPECT_EQ(client->LastError(), 12005u);
        client->Close();
    }
    // No connection was made in any case, so validation happens before connecting.
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

class ClientReplies : public ClientTest {};

TEST_F(ClientReplies, StatusKindAndLengthComeFromTheReplyAlone) {
    struct Case {
        std::string statusLine;
        std::vector<std::pair<std::string, std::string>> headers;
        std::int32_t status, kind, length;
    };
    // Kind: XML types give 2, text/html 3, IMAGE/JPEG 7 (case does not matter), while a space
    // before ';', a bare parameter or no type give 0; length: "+5" gives 5, while "-1", "abc" and
    // any value above 2147483647 give 0.
    const Case cases[] = {
        {"HTTP/1.0 200 OK",
         {{"Content-Type", "text/xml; charset=UTF-8"}, {"Content-Length", "5"}},
         200,
         2,
         5},
        {"HTTP/1.0 302 Found", {{"Location", "/elsewhere"}, {"Content-Length", "5"}}, 302, 0, 5},
        {"HTTP/1.0 403 Forbidden", {{"Content-Type", "text/html"}}, 403, 3, 0},
        {"HTTP/1.0 404 Not Found", {{"Content-Type", "text/xml ; charset=UTF-8"}}, 404, 0, 0},
        {"HTTP/1.1 500 Oops", {{"Content-Type", "IMAGE/JPEG"}, {"Content-Length", "+5"}}, 500, 7, 5},
        {"HTTP/1.0 200 OK", {{"Content-Type", ";charset=x"}, {"Content-Length", "-1"}}, 200, 0, 0},
        {"HTTP/1.0 200 OK", {{"Content-Type", "application/xml"}, {"Content-Length", "abc"}}, 200, 2, 0},
        {"HTTP/1.0 200 OK", {{"Content-Length", "3000000000"}}, 200, 0, 0},
        {"HTTP/1.0 200 OK", {{"Content-Length", "2147483647"}}, 200, 0, 2147483647},
        {"HTTP/1.0 200 OK", {}, 200, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusLine + " " + (c.headers.empty() ? "" : c.headers[0].second));
        fakemachine::Server server;
        Reply reply;
        reply.statusLine = c.statusLine;
        reply.headers = c.headers;
        reply.body = "hello";
        server.SetReply(reply);
        auto client = NewClient();
        ASSERT_TRUE(client->Open(server.Port()));
        // A POST of XML first: the reply's kind must not come from the request's.
        ASSERT_TRUE(client->Request(0, "/pcapp", Command().get())) << client->LastError();
        // Request succeeds for every status, including 302, 403, 404 and 500; only the reported
        // values differ.
        EXPECT_EQ(client->Status(), c.status);
        EXPECT_EQ(client->ContentKind(), c.kind);
        EXPECT_EQ(client->ContentLength(), c.length);
        client->Close();
    }
}

TEST_F(ClientReplies, RedirectsAreNotFollowed) {
    fakemachine::Server server;
    Reply reply = Reply::With("HTTP/1.0 302 Found", "moved");
    reply.headers.emplace_back("Location", "http://127.0.0.1:" + std::to_string(server.Port()) + "/other");
    server.SetReply(reply);
    auto client = NewClient();
    const auto file = folder_ / "out.bin";
    // Get fails with 12152 on a 302 without following it, but Status still reports 302, and no
    // file is created.
    EXPECT_FALSE(client->Get(server.Port(), "/x", nullptr, file.c_str(), false));
    EXPECT_EQ(client->LastError(), 12152u);
    EXPECT_EQ(client->Status(), 302);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(client->Post(server.Port(), "/x", Command().get()));
    EXPECT_EQ(client->LastError(), 12152u);
    std::this_thread::sleep_for(200ms);  // a follow-up request would have arrived by now
    // One connection for the Get and one for the Post, with nothing more from a followed Location.
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

TEST_F(ClientReplies, Http11ChunkedAndInterimRepliesAreRead) {
    const std::string xml = "<A><B>chunked reply body</B></A>";
    struct Case {
        const char* name;
        Reply reply;
    };
    Reply http11 = Reply::Xml(xml);
    http11.statusLine = "HTTP/1.1 200 OK";
    Reply chunked;
    chunked.statusLine = "HTTP/1.1 200 OK";
    chunked.headers = {{"Content-Type", "text/xml"}, {"Transfer-Encoding", "chunked"}};
    chunked.body = xml;
    chunked.chunked = true;
    chunked.chunkSize = 5;
    Reply interim = Reply::Xml(xml);
    interim.continueFirst = true;
    Reply toEnd;
    toEnd.headers = {{"Content-Type", "text/xml"}};
    toEnd.body = xml;
    // The reply is read as HTTP/1.1 with a length, as 5-byte chunks, after a 100 Continue, and
    // with no length up to the close of the connection.
    const Case cases[] = {
        {"HTTP/1.1", http11}, {"chunked", chunked}, {"100 Continue", interim}, {"to end", toEnd}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakemachine::Server server;
        server.SetReply(c.reply);
        auto client = NewClient();
        auto doc = Command();
        ASSERT_TRUE(client->Post(server.Port(), "/pcapp", doc.get())) << client->LastError();
        EXPECT_EQ(Dump(*doc), "A(0){B(1)\"chunked reply body\"}");
        EXPECT_EQ(client->ContentKind(), 2);
    }
}

TEST_F(ClientReplies, SettingsTakeTheirDefaultsAndResetRestoresThem) {
    auto client = NewClient();
    const CZebNet::Settings defaults;
    EXPECT_EQ(defaults.agent, "ZEBClient");
    EXPECT_EQ(defaults.sessionFlags, 0x84000000u);

    // Only 1 is kept; the later values 2 and -1 leave the access type at 1.
    client->SetAccessType(1);
    client->SetAccessType(2);
    client->SetAccessType(-1);
    EXPECT_EQ(client->Current().accessType, 1);
    // The argument order is connect, retries, send, receive; 0 selects the default of 10000 or
    // 60000 ms while retries are kept as given.
    client->SetTimeouts(0, 3, 0, 0);
    EXPECT_EQ(client->Current().connectMs, 10000);
    EXPECT_EQ(client->Current().retries, 3);
    EXPECT_EQ(client->Current().sendMs, 60000);
    EXPECT_EQ(client->Current().receiveMs, 60000);
    // Negative times also fall back to the defaults and negative retries become 0, while a
    // positive 250 is kept.
    client->SetTimeouts(-5, -2, -1, 250);
    EXPECT_EQ(client->Current().connectMs, 10000);
    EXPECT_EQ(client->Current().retries, 0);
    EXPECT_EQ(client->Current().sendMs, 60000);
    EXPECT_EQ(client->Current().receiveMs, 250);
    client->SetUserAgent("Agent/2");
    EXPECT_EQ(client->Current().agent, "Agent/2");
    // An empty agent restores "ZEBClient".
    client->SetUserAgent("");
    EXPECT_EQ(client->Current().agent, "ZEBClient");
    client->SetUserAgent("Agent/3");
    client->SetCredentials("u", "p");
    client->SetSecure(true);
    // A negative delay becomes 0 and a null message becomes "".
    client->SetProgressDialog(-1, "t", nullptr, "c");
    EXPECT_EQ(client->Current().dialogDelayMs, 0);
    client->SetProgressDialog(200, "t", nullptr, "c");
    EXPECT_EQ(client->Current().dialogDelayMs, 200);
    EXPECT_EQ(client->Current().dialog.message, "");

    // Reset: every field back to its default, the reply fields and the last error to 0.
    fakemachine::Server server;
    server.SetReply(Reply::With("HTTP/1.0 404 Not Found", "x", "text/plain"));
    client->SetSecure(false);
    // With no document the Post fails on the 404, but the status is still recorded and Reset must
    // clear it.
    EXPECT_FALSE(client->Post(server.Port(), "/", nullptr));
    EXPECT_EQ(client->Status(), 404);
    client->Reset();
    const CZebNet::Settings& now = client->Current();
    EXPECT_EQ(now.agent, defaults.agent);
    EXPECT_EQ(now.user, "");
    EXPECT_EQ(now.password, "");
    EXPECT_EQ(now.secure, false);
    EXPECT_EQ(now.sessionFlags, defaults.sessionFlags);
    EXPECT_EQ(now.accessType, 0);
    EXPECT_EQ(now.connectMs, 10000);
    EXPECT_EQ(now.retries, 0);
    EXPECT_EQ(now.sendMs, 60000);
    EXPECT_EQ(now.receiveMs, 60000);
    EXPECT_EQ(now.dialogDelayMs, 0);
    EXPECT_EQ(now.dialog.title, "");
    EXPECT_EQ(client->Status(), 0);
    EXPECT_EQ(client->ContentKind(), 0);
    EXPECT_EQ(client->ContentLength(), 0);
    EXPECT_EQ(client->LastError(), 0u);
}

TEST_F(ClientReplies, MalformedRepliesEndInACodeFromTheTable) {
    struct Case {
        const char* name;
        Reply reply;
        bool read;  // the failure shows when the body is read
        std::uint32_t code;
    };
    const auto raw = [](std::string bytes) {
        Reply r;
        r.raw = std::move(bytes);
        return r;
    };
    Reply conflicting = Reply::Xml("<A/>");
    // A second Content-Length is added next to the one Reply::Xml already sends.
    conflicting.headers.emplace_back("Content-Length", "7");
    Reply brokenChunks;
    brokenChunks.headers = {{"Transfer-Encoding", "chunked"}};
    // "zz" is not a hexadecimal chunk size, so the head reads fine and only the body fails.
    brokenChunks.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n";
    Reply closeBeforeReply;
    closeBeforeReply.misbehaviour = Misbehaviour::CloseWithoutReply;
    Reply reset;
    reset.misbehaviour = Misbehaviour::Reset;
    Reply cut = Reply::Xml(std::string(100, 'x'));
    cut.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
    cut.closeAfter = 40;
    // Faults in the head, the status line or the framing give 12152, while a reset or a body cut
    // short gives 12031.
    const Case cases[] = {
        {"garbage", raw("garbage\r\n\r\n"), false, 12152},
        {"no status line", raw("Content-Length: 0\r\n\r\n"), false, 12152},
        {"HTTP/2 status", raw("HTTP/2 200 OK\r\n\r\n"), false, 12152},
        {"head cut short", raw("HTTP/1.0 200 OK\r\nContent-Len"), false, 12152},
        {"huge head", raw("HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n"), false, 12152},
        {"conflicting lengths", conflicting, false, 12152},
        {"broken chunks", brokenChunks, true, 12152},
        {"closed without reply", closeBeforeReply, false, 12152},
        {"reset", reset, false, 12031},
        {"cut before Content-Length", cut, true, 12031},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakemachine::Server server;
        server.SetReply(c.reply);
        auto client = NewClient();
        auto doc = Command();
        EXPECT_FALSE(client->Post(server.Port(), "/pcapp", doc.get()));
        EXPECT_EQ(client->LastError(), c.code);
        // The document keeps its request tree after each of these failures.
        EXPECT_EQ(Dump(*doc), "COM(4){A(0)\"user\",B(1)\"secret\"}") << "a failed read leaves the document";

        ASSERT_TRUE(client->Open(server.Port()));
        // A fault in the head fails Request itself; a fault in the body lets Request succeed and
        // fails the Read that follows.
        const bool requested = client->Request(1, "/", nullptr);
        EXPECT_EQ(requested, c.read);
        if (c.read) {
            char buffer[256];
            std::int32_t got = 0;
            EXPECT_FALSE(client->Read(buffer, sizeof buffer, &got));
        }
        EXPECT_EQ(client->LastError(), c.code);
        client->Close();
    }
}

class ClientReading : public ClientTest {};

TEST_F(ClientReading, OneReadReturnsAWholeDrippedBody) {
    fakemachine::Server server;
    Reply reply = Reply::With("HTTP/1.0 200 OK", std::string(200, 'd'));
    // The 200 bytes arrive as 10 pieces of 20, one every 10 ms.
    reply.dripBytes = 20;
    reply.dripInterval = 10ms;
    server.SetReply(reply);
    auto client = NewClient();
    ASSERT_TRUE(client->Open(server.Port()));
    ASSERT_TRUE(client->Request(1, "/doc", nullptr));
    std::vector<char> buffer(client->ContentLength());
    std::int32_t got = 0;
    // One Read waits until the buffer, sized from Content-Length, is full, not just until the
    // first piece arrives.
    ASSERT_TRUE(client->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()), &got));
    EXPECT_EQ(got, 200);
    // At the end of the body Read still returns true, with zero bytes; a zero-size Read does as
    // well.
    EXPECT_TRUE(client->Read(buffer.data(), static_cast<std::int32_t>(buffer.size()), &got));
    EXPECT_EQ(got, 0);
    EXPECT_TRUE(client->Read(buffer.data(), 0, &got));
    client->Close();
    EXPECT_EQ(client->LastError(), 0u);
}

TEST_F(ClientReading, PostsReadTheReplyIntoTheDocumentOnlyOnSuccess) {
    struct Case {
        const char* name;
        Reply reply;
        bool result;
        std::uint32_t code;
        std::string tree;
    };
    const std::string request = "COM(4){A(0)\"user\",B(1)\"secret\"}";
    // A 404 or 500 gives 12152 and an empty 200 gives 12031, all leaving the request tree;
    // malformed XML gives 13 and leaves the partly parsed tree "A(0){B(1)}".
    const Case cases[] = {
        {"200 with XML", Reply::Xml("<COM><A>1</A></COM>"), true, 0, "COM(4){A(0)\"1\"}"},
        {"404", Reply::With("HTTP/1.0 404 Not Found", "<A>x</A>", "text/xml"), false, 12152, request},
        {"500", Reply::With("HTTP/1.0 500 Error", ""), false, 12152, request},
        {"200 without body", Reply::With("HTTP/1.0 200 OK", ""), false, 12031, request},
        {"200 malformed XML", Reply::Xml("<A><B></A>"), false, 13, "A(0){B(1)}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakemachine::Server server;
        server.SetReply(c.reply);
        auto client = NewClient();
        auto doc = Command();
        EXPECT_EQ(client->Post(server.Port(), "/pcapp", doc.get()), c.result);
        EXPECT_EQ(client->LastError(), c.code);
        EXPECT_EQ(Dump(*doc), c.tree);
    }
}

TEST_F(ClientReading, GetWritesAppendsAndLeavesTheFileAloneOnFailure) {
    fakemachine::Server server;
    // The queued replies are served in order, one for each Get below.
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "first"));
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "+second"));
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "third"));
    server.QueueReply(Reply::With("HTTP/1.0 500 Error", "error page"));
    server.QueueReply(Reply::With("HTTP/1.0 404 Not Found", "error page"));
    auto client = NewClient();
    const auto file = folder_ / "doc.bin";
    ASSERT_TRUE(client->Get(server.Port(), "/d", nullptr, file.c_str(), false));
    EXPECT_EQ(ReadFile(file), "first");
    // A newly created file is readable and writable only by its owner.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(client->Get(server.Port(), "/d", nullptr, file.c_str(), true));
    EXPECT_EQ(ReadFile(file), "first+second");
    ASSERT_TRUE(client->Get(server.Port(), "/d", nullptr, file.c_str(), false));
    EXPECT_EQ(ReadFile(file), "third");
    // The 500 page is not written, and the earlier content stays.
    EXPECT_FALSE(client->Get(server.Port(), "/d", nullptr, file.c_str(), false));
    EXPECT_EQ(client->LastError(), 12152u);
    EXPECT_EQ(ReadFile(file), "third") << "not truncated";
    const auto missing = folder_ / "never.bin";
    // The 404 for a new path creates no file.
    EXPECT_FALSE(client->Get(server.Port(), "/d", nullptr, missing.c_str(), false));
    EXPECT_FALSE(std::filesystem::exists(missing)) << "not created";
}

TEST_F(ClientReading, TruncatedAndFailedSavesKeepWhatWasWritten) {
    struct Case {
        const char* name;
        Reply reply;
        std::string target;
        std::uint32_t code;
        std::optional<std::string> file;
    };
    Reply cut = Reply::With("HTTP/1.0 200 OK", std::string(100, 'c'));
    cut.misbehaviour = Misbehaviour::CloseAfterBodyBytes;
    cut.closeAfter = 40;
    const std::string target = (folder_ / "out.bin").string();
    // A cut body keeps its first 40 bytes and an empty 200 leaves an empty file, both with 12031;
    // a missing folder, a folder as target and /dev/full give 3, 5 and 112, and a reset creates
    // nothing.
    const Case cases[] = {
        {"cut", cut, target, 12031, std::string(40, 'c')},
        {"empty", Reply::With("HTTP/1.0 200 OK", ""), target, 12031, ""},
        {"missing folder", Reply::With("HTTP/1.0 200 OK", "x"), (folder_ / "no" / "out.bin").string(), 3, {}},
        {"a folder", Reply::With("HTTP/1.0 200 OK", "x"), folder_.Path().string(), 5, {}},
        {"full disk", Reply::With("HTTP/1.0 200 OK", "x"), "/dev/full", 112, {}},
        {"reset",
         [] {
             Reply r;
             r.misbehaviour = Misbehaviour::Reset;
             return r;
         }(),
         target,
         12031,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case, so the existence checks below reflect only this case.
        std::filesystem::remove(target);
        fakemachine::Server server;
        server.SetReply(c.reply);
        auto client = NewClient();
        EXPECT_FALSE(client->Get(server.Port(), "/d", nullptr, c.target.c_str(), false));
        EXPECT_EQ(client->LastError(), c.code);
        if (c.file) {
            EXPECT_EQ(ReadFile(c.target), *c.file);
        }
        if (!c.file && c.target == target) {
            EXPECT_FALSE(std::filesystem::exists(target));
        }
    }
}

TEST_F(ClientReading, ConnectionFailuresComeFromRequestNeverFromOpen) {
    {
        auto client = NewClient();
        // Open succeeds even on a refused port, because the connection is made only by Request.
        ASSERT_TRUE(client->Open(fakemachine::RefusedPort()));
        EXPECT_FALSE(client->Request(1, "/", nullptr));
        EXPECT_EQ(client->LastError(), 12029u);
        client->Close();
        EXPECT_FALSE(client->Get(fakemachine::RefusedPort(), "/", nullptr, (folder_ / "x").c_str(), false));
        EXPECT_EQ(client->LastError(), 12029u);
    }
    {
        const auto seam = InstallSeam();
        // With the seam's look-up failing, Open still succeeds and Request reports 12007.
        seam->resolve = Seam::Outcome::Fail(0);
        auto client = NewClient("machine.test");
        ASSERT_TRUE(client->Open(80));
        EXPECT_FALSE(client->Request(1, "/", nullptr));
        EXPECT_EQ(client->LastError(), 12007u);
        client->Close();
    }
}

TEST_F(ClientReading, AnXmlReplyOverSixteenMebibytesIsRefused) {
    fakemachine::Server server;
    // "<A>" and "</A>" add 7 bytes, so this reply is 7 bytes over kMaxXmlReply.
    server.SetReply(Reply::Xml("<A>" + std::string(CZebNet::kMaxXmlReply, 'x') + "</A>"));
    auto client = NewClient();
    // Parsing 16 MiB under a sanitizer outlasts a short receive time.
    client->SetTimeouts(3000, 0, 3000, 60000);
    auto doc = Command();
    EXPECT_FALSE(client->Post(server.Port(), "/pcapp", doc.get()));
    EXPECT_EQ(client->LastError(), 14u);
    EXPECT_EQ(Dump(*doc), "COM(4){A(0)\"user\",B(1)\"secret\"}");
    // The refusal is also written to the client log as a NetworkError with code 14.
    EXPECT_NE(WithoutStamps(log_.Text()).find("zebnet(506) : obxxpars::NetworkError Error(14)"),
              std::string::npos);

    // Exactly at the limit it is read.
    const std::string fits = "<A>" + std::string(CZebNet::kMaxXmlReply - 7, 'x') + "</A>";
    server.SetReply(Reply::Xml(fits));
    EXPECT_TRUE(client->Post(server.Port(), "/pcapp", doc.get())) << client->LastError();
}

TEST_F(ClientReading, AnAttachedFileThatCannotBeOpenedFailsTheRequest) {
    fakemachine::Server server;
    auto client = NewClient();
    auto doc = Command();
    doc->SetFile((folder_ / "missing.tif").c_str());
    // The missing file fails the Post with 2 before any connection is made.
    EXPECT_FALSE(client->Post(server.Port(), "/pcapp", doc.get()));
    EXPECT_EQ(client->LastError(), 2u);
    EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST_F(ClientReading, AMultipartPostSendsTheFileInPieces) {
    fakemachine::Server server;
    server.SetReply(Reply::Xml("<A>done</A>"));
    std::string content;
    // 700000 bytes of repeating "a" to "z", far larger than one 4096-byte read.
    for (int i = 0; i < 700000; ++i)
        content += static_cast<char>('a' + i % 26);
    WriteFile(folder_ / "scan.tif", content);
    auto client = NewClient();
    auto doc = Command();
    doc->SetFile((folder_ / "scan.tif").c_str());
    ASSERT_TRUE(client->Post(server.Port(), "/pcapp", doc.get())) << client->LastError();
    const auto seen = server.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Header("Content-Type"), "multipart/form-data; boundary=------Corvane");
    const auto parts = fakemachine::SplitMultipart(seen->body);
    ASSERT_TRUE(parts);
    EXPECT_TRUE(parts->closed);
    // The XML goes in the datafile part and the file content, compared in full, in the binfile
    // part.
    ASSERT_EQ(parts->parts.size(), 2u);
    EXPECT_EQ(parts->parts[0].name, "datafile");
    EXPECT_EQ(parts->parts[1].name, "binfile");
    EXPECT_EQ(parts->parts[1].content, content);
}

class ClientHttps : public ClientTest {};

TEST_F(ClientHttps, ServerCertificatesAreVerified) {
    using fakemachine::Certificate;
    struct Case {
        const char* name;
        Certificate certificate;
        std::string host;
        std::uint32_t code;
    };
    // A CA-signed certificate passes for both the name and the address; a self-signed one gives
    // 12045, an expired one 12037, and a certificate for another name or address 12038.
    const Case cases[] = {
        {"CA-signed for the address", Certificate::CaSigned, "127.0.0.1", 0},
        {"CA-signed for the name", Certificate::CaSigned, "localhost", 0},
        {"self-signed", Certificate::SelfSigned, "127.0.0.1", 12045},
        {"expired", Certificate::Expired, "127.0.0.1", 12037},
        {"another name", Certificate::WrongName, "localhost", 12038},
        {"another address", Certificate::WrongName, "127.0.0.1", 12038},
    };
    // The seam's default look-up gives 127.0.0.1.
    InstallSeam();  // "localhost" without a look-up
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakemachine::Options options;
        options.tls = true;
        options.certificate = c.certificate;
        fakemachine::Server server(options);
        server.SetReply(Reply::Xml("<A>secure</A>"));
        auto client = NewClient(c.host);
        client->SetSecure(true);
        auto doc = Command();
        // Post succeeds exactly when the expected code is 0.
        EXPECT_EQ(client->Post(server.Port(), "/pcapp", doc.get()), c.code == 0);
        EXPECT_EQ(client->LastError(), c.code);
        if (c.code == 0) {
            EXPECT_EQ(Dump(*doc), "A(0)\"secure\"");
        }
    }
}

TEST_F(ClientHttps, ASecureClientAgainstPlainHttpFails) {
    fakemachine::Server server;
    auto client = NewClient();
    client->SetSecure(true);
    // A secure client against a plain HTTP server fails with 12157.
    EXPECT_FALSE(client->Post(server.Port(), "/pcapp", Command().get()));
    EXPECT_EQ(client->LastError(), 12157u);
}

}  // namespace
