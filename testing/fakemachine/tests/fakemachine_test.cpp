/*
 * Exercises the in-process fake server and the helper functions that the machine fake builds on.
 * Each server test opens a plain TCP connection, writes a raw request, reads until the fake
 * closes, and compares the bytes exactly, since replies are scripted verbatim. Captured requests
 * are checked through WaitRequest, which returns once a request is complete or its connection
 * ended. The helper tests cover Basic authorisation decoding, HTTP date parsing and the key text
 * derived from it, unscrambling a password scrambled by the codec, and splitting multipart bodies.
 */
#include <gtest/gtest.h>

#include <utility>

#include <chrono>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fakemachine/server.h"
#include "fakemachine/utilities.h"
#include "obxcodec/obxcodec.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono;
using namespace std::chrono_literals;

// Sends `request` and returns every byte until the fake ends the connection.
std::string Exchange(const fakemachine::Server& server, const std::string& request) {
    // The read ends with an error once the fake closes the connection (end of file), so the error
    // is ignored and whatever arrived is returned.
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address(server.Host()), server.Port()});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return reply;
}

// The reply carries a '+5' length and a lower-case header name to show that headers go out
// unchanged; the interim 100 Continue comes first even though the request is HTTP/1.0.
TEST(FakeMachine, CapturesTheRequestAsSentAndAnswersVerbatim) {
    fakemachine::Server server;
    fakemachine::Reply reply;
    reply.statusLine = "HTTP/1.1 404 Not There";
    reply.headers = {{"Content-Length", "+5"}, {"content-type", "text/xml ; charset=UTF-8"}};
    reply.body = "hello";
    reply.continueFirst = true;
    server.SetReply(reply);

    const std::string request = "POST /pcapp/x?a=1 HTTP/1.0\r\nAccept: */*\r\nContent-Length: 3\r\n\r\nabc";
    EXPECT_EQ(Exchange(server, request),
              "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not There\r\nContent-Length: +5\r\n"
              "content-type: text/xml ; charset=UTF-8\r\n\r\nhello");
    const auto seen = server.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->raw, request);
    EXPECT_TRUE(seen->complete);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->target, "/pcapp/x?a=1");
    EXPECT_EQ(seen->version, "HTTP/1.0");
    // Header names keep their order and case, while Header finds 'Accept' when asked for 'accept'.
    EXPECT_EQ(seen->HeaderNames(), (std::vector<std::string>{"Accept", "Content-Length"}));
    EXPECT_EQ(seen->Header("accept"), "*/*");
    EXPECT_EQ(seen->body, "abc");
}

// The two queued replies are used by the first two connections in order; the third connection
// falls back to SetReply's reply.
TEST(FakeMachine, QueuedRepliesGoOutInOrderThenTheDefault) {
    fakemachine::Server server;
    server.SetReply(fakemachine::Reply::With("HTTP/1.0 500 Oops"));
    server.QueueReply(fakemachine::Reply::With("HTTP/1.0 302 Found"));
    fakemachine::Reply chunked = fakemachine::Reply::With("HTTP/1.1 200 OK");
    chunked.headers = {{"Transfer-Encoding", "chunked"}};
    chunked.body = "0123456789";
    chunked.chunkSize = 4;
    chunked.chunked = true;
    server.QueueReply(chunked);

    const std::string get = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(Exchange(server, get).substr(0, 18), "HTTP/1.0 302 Found");
    // With 10 body bytes and chunkSize 4 the chunks are 4, 4 and 2 bytes, each preceded by its
    // size line, then the zero-size last chunk and its empty line.
    EXPECT_EQ(Exchange(server, get),
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
              "chunked\r\n\r\n4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n0\r\n\r\n");
    EXPECT_EQ(Exchange(server, get).substr(0, 17), "HTTP/1.0 500 Oops");
    EXPECT_EQ(server.ConnectionCount(), 3u);
    // Only indices 0 to 2 exist, so waiting for the fourth request times out after 50 ms and
    // yields nothing.
    EXPECT_FALSE(server.WaitRequest(3, 50ms));
}

// Content-Length still announces all 10 bytes while only the first 4 arrive before the close.
TEST(FakeMachine, CloseAfterBodyBytesCutsTheReply) {
    fakemachine::Server server;
    fakemachine::Reply reply = fakemachine::Reply::With("HTTP/1.0 200 OK", "0123456789");
    reply.misbehaviour = fakemachine::Misbehaviour::CloseAfterBodyBytes;
    reply.closeAfter = 4;
    server.SetReply(reply);
    EXPECT_EQ(Exchange(server, "GET / HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n0123");
}

// Nothing listens on RefusedPort, so the loopback connect is refused at once rather than timing
// out.
TEST(FakeMachine, RefusedPortRefuses) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), fakemachine::RefusedPort()}, ec);
    EXPECT_EQ(ec, asio::error::connection_refused);
}

// The split happens at the first colon, so a password may itself contain colons; no colon, another
// scheme or undecodable text yields nothing.
TEST(FakeMachineUtilities, DecodesBasicAuthorisation) {
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(fakemachine::DecodeBasic("Basic dXNlcjpwYXNz"), Pair("user", "pass"));
    EXPECT_EQ(fakemachine::DecodeBasic("Basic dXNlcjo="), Pair("user", ""));
    EXPECT_EQ(fakemachine::DecodeBasic("Basic dTphOmI="), Pair("u", "a:b"));
    EXPECT_FALSE(fakemachine::DecodeBasic("Basic dXNlcg=="));  // no colon
    EXPECT_FALSE(fakemachine::DecodeBasic("Digest dXNlcjpwYXNz"));
    EXPECT_FALSE(fakemachine::DecodeBasic("Basic ***"));
}

// Parsing rejects a weekday that does not match the date, a zone other than GMT, and a day that
// the month lacks.
TEST(FakeMachineUtilities, ParsesTheDateAndDerivesTheKeyText) {
    const auto instant = fakemachine::ParseHttpDate("Thu, 05 Mar 2009 14:07:09 GMT");
    ASSERT_TRUE(instant);
    EXPECT_EQ(*instant, sys_days(2009y / March / 5) + 14h + 7min + 9s);
    EXPECT_EQ(fakemachine::KeyText(*instant), "09140320090507");
    EXPECT_FALSE(fakemachine::ParseHttpDate("Fri, 05 Mar 2009 14:07:09 GMT"));  // wrong weekday
    EXPECT_FALSE(fakemachine::ParseHttpDate("Thu, 05 Mar 2009 14:07:09 UTC"));
    EXPECT_FALSE(fakemachine::ParseHttpDate("Thu, 31 Feb 2009 14:07:09 GMT"));
}

// The scrambled text is embedded in an XML element, pulled back out and unscrambled; only the key
// text it was made with gives back the password.
TEST(FakeMachineUtilities, UnscramblesWithTheKeyText) {
    const std::string key = "09140320090507";
    char* scrambled = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(ZebPasswordEncryptWithDateA("secret", 6, key.data(), 14, &scrambled, &size), obxcodec::kOk);
    const std::string text(scrambled, size);
    ZebCodecFree(scrambled);
    const std::string xml = "<A><PASSWORD>" + text + "</PASSWORD></A>";
    const auto found = fakemachine::ElementTexts(xml, "PASSWORD");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(fakemachine::Unscramble(found[0], key), "secret");
    EXPECT_NE(fakemachine::Unscramble(found[0], "09140320090508"), "secret");
}

// Part content stops before the CRLF that precedes the next delimiter, so the CRLF inside the XML
// part survives; closed reports the final delimiter with its trailing dashes, and a body without
// one or without any delimiter is rejected.
TEST(FakeMachineUtilities, SplitsMultipartBodies) {
    const std::string body =
        "--------Corvane\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
        "--------Corvane\r\nContent-Disposition: form-data; name=\"datafile\"\r\nContent-Type: "
        "application/xml\r\n\r\n"
        "<?xml?>\r\n<A></A>\r\n"
        "--------Corvane\r\nContent-Disposition: form-data; name=\"binfile\"\r\n\r\nBYTES"
        "\r\n--------Corvane--";
    const auto split = fakemachine::SplitMultipart(body);
    ASSERT_TRUE(split);
    EXPECT_TRUE(split->closed);
    ASSERT_EQ(split->parts.size(), 3u);
    EXPECT_EQ(split->parts[0].name, "a");
    EXPECT_EQ(split->parts[0].content, "1");
    EXPECT_EQ(split->parts[1].name, "datafile");
    EXPECT_EQ(split->parts[1].headers.at(1).second, "application/xml");
    EXPECT_EQ(split->parts[1].content, "<?xml?>\r\n<A></A>");
    EXPECT_EQ(split->parts[2].content, "BYTES");
    EXPECT_FALSE(fakemachine::SplitMultipart("--------Corvane\r\nno end"));
    EXPECT_FALSE(fakemachine::SplitMultipart("garbage"));
}

}  // namespace
