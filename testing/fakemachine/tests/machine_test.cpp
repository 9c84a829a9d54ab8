/*
 * Tests the fake machine's HTTP service end to end: requests are built as raw HTTP/1.0 text, sent
 * over loopback, and the replies split by a minimal parser. Command bodies are XML posted to
 * /pcapp, with passwords scrambled by a key derived from the request's Date header, so every
 * request carries the same fixed date. The fixture seeds a machine with two users; further tests
 * drive scripts that alter replies, HTTPS with the test CA, stalls and drips, never-read mode, UDP
 * signals to a subscriber's listen port, and the standalone program controlled through its stdin
 * and stdout.
 */
#include <gtest/gtest.h>

#include <utility>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <QByteArray>
#include <QImage>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "fakemachine/machine.h"
#include "fakemachine/media.h"
#include "fakemachine/utilities.h"
#include "obxcodec/obxcodec.h"
#include "testkit/testkit.h"

// posix_spawn needs the environment passed explicitly; the spawned program inherits this one.
extern char** environ;

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using fakemachine::Machine;

// The one date used by every request and by Scramble, so the key the machine derives from the Date
// header matches the key the password was scrambled with.
constexpr const char* kDate = "Thu, 05 Mar 2009 14:07:09 GMT";

// raw keeps every received byte even when no head could be parsed; the other fields stay empty
// then.
struct Response {
    std::string status;  // the status line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string raw;

    // Names compare exactly, case included, and the first match wins.
    std::optional<std::string> Header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

// Without a blank line ending the head only raw is filled. Each header line is split at its first
// colon and the value taken after the colon and one blank, so 'Content-Type: text/xml' gives
// 'text/xml'.
Response Parse(std::string raw) {
    Response r;
    r.raw = raw;
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    std::size_t at = 0, line = raw.find("\r\n");
    r.status = raw.substr(0, line);
    at = line + 2;
    while (at < end) {
        line = raw.find("\r\n", at);
        const std::string field = raw.substr(at, line - at);
        const std::size_t colon = field.find(':');
        r.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
        at = line + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

// Sends `request` to 127.0.0.1:port and reads until the fake ends the connection.
Response Exchange(std::uint16_t port, const std::string& request) {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code ec;
    // The read ends with an error at end of file once the fake closes, so the error is not
    // checked.
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    return Parse(std::move(reply));
}

// EVP_EncodeBlock writes 4 characters per 3 input bytes, padded, plus a terminating NUL; the
// string is sized for that and trimmed to the returned count. For 'alice:secret1' (13 bytes) it
// reserves 21 and keeps 20.
std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Scrambles as the client does, with the key text of kDate, and frees the codec's buffer after
// copying it.
std::string Scramble(const std::string& password) {
    const std::string key = fakemachine::KeyText(*fakemachine::ParseHttpDate(kDate));
    char* out = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(ZebPasswordEncryptWithDateA(password.data(), static_cast<std::uint32_t>(password.size()),
                                          key.data(), static_cast<std::uint32_t>(key.size()), &out, &size),
              obxcodec::kOk);
    std::string text(out, size);
    ZebCodecFree(out);
    return text;
}

// HTTP/1.0 with an explicit Content-Length; the Date header carries kDate so the machine derives
// the matching key.
std::string Post(const std::string& body) {
    return "POST /pcapp HTTP/1.0\r\nDate: " + std::string(kDate) +
           "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A command body as the client writes it.
std::string Command(const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& params = {}) {
    // Parameters, when there are any, sit in one PARAM element in the given order, with values
    // written unescaped.
    std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<REQUEST><COMMAND>" + name + "</COMMAND>";
    if (!params.empty()) {
        body += "<PARAM>";
        for (const auto& [n, v] : params)
            body += "<" + n + ">" + v + "</" + n + ">";
        body += "</PARAM>";
    }
    return body + "</REQUEST>\r\n";
}

std::string Get(const std::string& target, const std::string& user = {}, const std::string& password = {}) {
    std::string request = "GET " + target + " HTTP/1.0\r\nDate: " + std::string(kDate) + "\r\n";
    // Basic credentials are added only for a non-empty user name; an empty password is still sent
    // after the colon.
    if (!user.empty()) request += "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
    return request + "\r\n";
}

// The envelope every command reply is expected to have, byte for byte.
std::string Wrap(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RESPONSE>" + inner + "</RESPONSE>\r\n";
}

class FakeMachineService : public ::testing::Test {
protected:
    // The machine name contains '<' and '>' so replies show their escaping, and 'bob smith' has a
    // blank so queries must encode it. GETUSERLIST in the tests below lists the users in this
    // order.
    void SetUp() override {
        machine.SetMachineName("Hall <3>");
        machine.SetSecurityPolicy(2);
        machine.SetGuestLogin(1);
        machine.AddUser({"alice", "Alice A", "secret1", true});
        machine.AddUser({"bob smith", "Bob", "pw2", false});
    }
    Response Send(const std::string& request) { return Exchange(machine.HttpPort(), request); }
    // Returns the FEEDRSS text of a SUBSCRIBETOFEED reply, or an empty string when the reply has
    // none, as after a failed authentication.
    std::string Subscribe(const std::string& user, const std::string& password, std::uint16_t port = 61999) {
        const Response r = Send(Post(Command(
            "SUBSCRIBETOFEED",
            {{"USERNAME", user}, {"PASSWORD", Scramble(password)}, {"LISTENPORT", std::to_string(port)}})));
        const auto feed = fakemachine::ElementTexts(r.body, "FEEDRSS");
        return feed.empty() ? std::string() : feed[0];
    }
    Machine machine;
};

TEST_F(FakeMachineService, CommandsAnswerAsAMachineWould) {
    // An empty expected reply marks a request that must get 400 instead of a body.
    struct Case {
        std::string body, reply;
    } cases[] = {
        {Command("GETMACHINESETTINGS"), Wrap("<RESULT>SUCCESS</RESULT><MACHINENAME>Hall "
                                             "&lt;3&gt;</MACHINENAME><SECURITYPOLICY>2</SECURITYPOLICY>"
                                             "<GUESTLOGIN>1</GUESTLOGIN>")},
        {Command("GETUSERINFO", {{"USERNAME", "alice"}}),
         Wrap("<RESULT>SUCCESS</RESULT><DISPLAYNAME>Alice A</DISPLAYNAME>")},
        {Command("GETUSERINFO", {{"USERNAME", "carol"}}), Wrap("<RESULT>FAIL_NO_SUCH_USER</RESULT>")},
        {Command("GETUSERLIST"),
         Wrap("<RESULT>SUCCESS</RESULT><COUNT>2</COUNT><USER><USERNAME>alice</USERNAME><DISPLAYNAME>Alice A"
              "</DISPLAYNAME></USER><USER><USERNAME>bob "
              "smith</USERNAME><DISPLAYNAME>Bob</DISPLAYNAME></USER>")},
        {Command("AUTHENTICATE", {{"USER_NAME", "alice"}, {"PASSWORD", Scramble("secret1")}}),
         Wrap("<RESULT>SUCCESS</RESULT>")},
        {Command("AUTHENTICATE", {{"USER_NAME", "alice"}, {"PASSWORD", Scramble("secret2")}}),
         Wrap("<RESULT>FAIL_AUTHENTICATE</RESULT>")},
        {Command("AUTHENTICATE", {{"USER_NAME", "carol"}, {"PASSWORD", Scramble("x")}}),
         Wrap("<RESULT>FAIL_NO_SUCH_USER</RESULT>")},
        // AUTHENTICATE names the user USER_NAME; USERNAME there is no user at all.
        {Command("AUTHENTICATE", {{"USERNAME", "alice"}, {"PASSWORD", Scramble("secret1")}}), ""},
        {Command("UNSUBSCRIBETOFEED", {{"USERNAME", "alice"}}),
         Wrap("<RESULT>FAIL_NO_FEED_REGISTERED</RESULT>")},
        {Command("SUBSCRIBETOFEED",
                 {{"USERNAME", "alice"}, {"PASSWORD", Scramble("bad")}, {"LISTENPORT", "5000"}}),
         Wrap("<RESULT>FAIL_AUTHENTICATE</RESULT>")},
    };
    // Each case is a separate connection; the log grows by one entry per request, the 400 one
    // included, which the size check after the loop relies on.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const Response r = Send(Post(c.body));
        if (c.reply.empty()) {
            EXPECT_EQ(r.status, "HTTP/1.0 400 Bad Request");
            continue;
        }
        EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
        EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=UTF-8");
        EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.body, c.reply);
    }

    const auto log = machine.Log();
    ASSERT_EQ(log.size(), std::size(cases));
    // Entry 4 is the successful AUTHENTICATE: its logged parameters keep the scrambled text (64
    // characters here) while password holds the unscrambled one.
    EXPECT_EQ(log[4].route, "AUTHENTICATE");
    EXPECT_EQ(log[4].params.at(0), (std::pair<std::string, std::string>("USER_NAME", "alice")));
    EXPECT_EQ(log[4].params.at(1).second.size(), 64u);
    EXPECT_EQ(log[4].password, "secret1");
    EXPECT_EQ(log[5].password, "secret2");
    // Headers are logged in the order received, so the Date header that Post writes first comes
    // first.
    EXPECT_EQ(log[0].headers.at(0).first, "Date");
}

TEST_F(FakeMachineService, SubscriptionMakesAFeedPathAndUnsubscribeEndsIt) {
    // Subscribing again keeps the feed path and only moves the port, whether done over HTTP or
    // through Machine::Subscribe; another user gets a different path.
    const std::string feed = Subscribe("alice", "secret1", 40001);
    ASSERT_FALSE(feed.empty());
    EXPECT_EQ(feed[0], '/');
    EXPECT_EQ(machine.Subscription("alice"), std::make_pair(std::uint16_t{40001}, feed));
    EXPECT_EQ(Subscribe("alice", "secret1", 40002), feed);  // the path stays, the port moves
    EXPECT_EQ(machine.Subscribe("alice", 40003), feed);
    EXPECT_EQ(machine.Subscription("alice")->first, 40003);
    EXPECT_NE(machine.Subscribe("bob smith", 40004), feed);

    // After a successful unsubscribe the subscription is gone, as Subscription returning nothing
    // confirms.
    EXPECT_EQ(Send(Post(Command("UNSUBSCRIBETOFEED", {{"USERNAME", "alice"}}))).body,
              Wrap("<RESULT>SUCCESS</RESULT>"));
    EXPECT_FALSE(machine.Subscription("alice"));
}

// Each malformed request gets its own status, and the last, well-formed command still gets 200,
// showing a bad request does not stop the service.
TEST_F(FakeMachineService, BadRequestsGet400AndUnknownTargets404AndServingGoesOn) {
    // The REQUEST element is never closed.
    EXPECT_EQ(Send(Post("<REQUEST><COMMAND>GETUSERLIST</COMMAND>")).status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(Send(Post("<OTHER><COMMAND>GETUSERLIST</COMMAND></OTHER>")).status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(Send(Post(Command("REBOOT"))).status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(Send("garbage\r\n\r\n").status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(Send(Get("/elsewhere")).status, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=9&UN=alice")).status, "HTTP/1.0 400 Bad Request");
    // '%zz' is not a valid percent escape.
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=1&DC=%zz")).status, "HTTP/1.0 400 Bad Request");
    EXPECT_EQ(Send(Post(Command("GETUSERLIST"))).status, "HTTP/1.0 200 OK");
}

TEST_F(FakeMachineService, FeedHasTheShapeTheClientReads) {
    const std::string feed = Subscribe("alice", "secret1");
    // The first item sets its own guid, voice attachment and publication date, which the feed must
    // render in HTTP date form; the second keeps the defaults apart from its details, its notice
    // and no thumbnail link.
    fakemachine::ItemSpec first;
    first.guid = "DOC-1";
    first.title = "Fax & more";
    first.voice = true;
    first.pubDate = std::chrono::sys_days{std::chrono::year{2009} / 3 / 5} + 14h + 7min + 9s;
    machine.AddItem("alice", first);
    fakemachine::ItemSpec second;
    second.thumbnailLink = false;
    second.details = {"Pages: 3", "a<b"};
    second.categoryNotice = "0";
    const std::string secondId = machine.AddItem("alice", second);

    // The feed needs its owner's Basic credentials: none, a wrong password, and another user's
    // correct credentials all get 401.
    EXPECT_EQ(Send(Get("/pcapp" + feed)).status, "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(Send(Get("/pcapp" + feed, "alice", "wrong")).status, "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(Send(Get("/pcapp" + feed, "bob smith", "pw2")).status, "HTTP/1.0 401 Unauthorized");
    const Response r = Send(Get("/pcapp" + feed, "alice", "secret1"));
    ASSERT_EQ(r.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=UTF-8");
    // Links in the feed are absolute and built from the loopback address and the HTTP port.
    const std::string base = "http://127.0.0.1:" + std::to_string(machine.HttpPort());
    const std::string& b = r.body;
    EXPECT_EQ(
        b.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<RSS version=\"2.0\"><CHANNEL><TITLE>", 0),
        0u);
    EXPECT_NE(b.find("<LINK>" + base + "/pcapp/tessel?KVD=3&amp;UN=alice</LINK><LASTBUILDDATE>"),
              std::string::npos);
    // Text in XML elements is escaped once; the description holds HTML, so its markup is escaped
    // and '&' in the link becomes '&amp;'.
    EXPECT_NE(b.find("</LASTBUILDDATE><ITEM><TITLE>Fax &amp; more</TITLE><DESCRIPTION>&lt;A href=\"" + base +
                     "/pcapp/tessel?KVD=6&amp;UN=alice&amp;DC=DOC-1\"&gt;"),
              std::string::npos);
    EXPECT_NE(
        b.find("<CATEGORY id=\"1\" type=\"fax\" notice=\"1\">Fax</CATEGORY><ENCLOSURE url=\"" + base +
               "/pcapp/voice/DOC-1.wav\" length=\"" + std::to_string(fakemachine::DefaultVoiceWav().size()) +
               "\" type=\"audio/wav\"/><GUID>DOC-1</GUID><PUBDATE>Thu, 05 Mar 2009 14:07:09 "
               "GMT</PUBDATE></ITEM>"),
        std::string::npos);
    // Detail lines become table rows inside escaped HTML, so 'a<b' is escaped twice, once as HTML
    // and once as XML, giving 'a&amp;lt;b'.
    EXPECT_NE(b.find("<DESCRIPTION view=\"1\">&lt;TABLE&gt;&lt;TBODY&gt;&lt;TR&gt;&lt;TD&gt;Pages: "
                     "3&lt;/TD&gt;&lt;/TR&gt;&lt;TR&gt;"
                     "&lt;TD&gt;a&amp;lt;b&lt;/TD&gt;"),
              std::string::npos);
    EXPECT_NE(b.find("<GUID>" + secondId + "</GUID>"), std::string::npos);
    EXPECT_LT(b.find("DOC-1"), b.find(secondId));  // oldest first
    // The feed ends with the last item, the closing tags and CRLF, 25 characters in all.
    EXPECT_EQ(b.substr(b.size() - 25), "</ITEM></CHANNEL></RSS>\r\n");

    // The enclosure URL serves the default WAV to the owner and needs credentials like the feed.
    const Response voice = Send(Get("/pcapp/voice/DOC-1.wav", "alice", "secret1"));
    EXPECT_EQ(voice.Header("Content-Type"), "audio/wav");
    EXPECT_EQ(voice.body, fakemachine::DefaultVoiceWav());
    EXPECT_EQ(Send(Get("/pcapp/voice/DOC-1.wav")).status, "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(machine.Log().back().route, "VOICE");
}

TEST_F(FakeMachineService, DocumentQueriesFollowTheItemsState) {
    fakemachine::ItemSpec item;
    // The guid contains a blank, so the query writes it as 'D+1'; preparing is set to 2.
    item.guid = "D 1";
    item.preparing = 2;
    machine.AddItem("alice", item);
    const std::string q = "/pcapp/tessel?KVD=1&DC=D+1&UN=alice&QRD=0";
    // With the item still preparing, the IDR=1 query gets an HTML page and the first IDR=2 query
    // 403; the repeated IDR=2 query then returns the PDF, as the assertions below require.
    const Response notReady = Send(Get(q + "&IDR=1&UID=1214120000"));
    EXPECT_EQ(notReady.status, "HTTP/1.0 200 OK");
    EXPECT_EQ(notReady.Header("Content-Type"), "text/html; charset=UTF-8");
    EXPECT_EQ(Send(Get(q + "&IDR=2&UID=1214120000")).status, "HTTP/1.0 403 Forbidden");
    const Response document = Send(Get(q + "&IDR=2&UID=1214120000"));
    EXPECT_EQ(document.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(document.body.rfind("%PDF-1.4\n", 0), 0u);
    EXPECT_EQ(document.body.substr(document.body.size() - 6), "%%EOF\n");

    // IDR=3 with another UID records a cancel carrying the decoded document name and that UID.
    EXPECT_EQ(Send(Get(q + "&IDR=3&UID=1214120001")).status, "HTTP/1.0 200 OK");
    ASSERT_EQ(machine.Cancels().size(), 1u);
    EXPECT_EQ(machine.Cancels()[0].document, "D 1");
    EXPECT_EQ(machine.Cancels()[0].uid, "1214120001");
    // The log keeps query parameters decoded and in their order in the URL.
    EXPECT_EQ(machine.Log().back().params,
              (std::vector<std::pair<std::string, std::string>>{{"KVD", "1"},
                                                                {"DC", "D 1"},
                                                                {"UN", "alice"},
                                                                {"QRD", "0"},
                                                                {"IDR", "3"},
                                                                {"UID", "1214120001"}}));

    // A document the user does not have gets 404.
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=1&DC=nothing&UN=alice")).status, "HTTP/1.0 404 Not Found");
}

TEST_F(FakeMachineService, PrintAndDeleteCheckCredentialsAndRights) {
    // An empty ItemSpec gets an identifier chosen by the machine, which AddItem returns.
    const std::string a = machine.AddItem("alice", {});
    const std::string b = machine.AddItem("bob smith", {});
    // Printing (KVD=2) needs credentials; with the owner's it succeeds and is recorded in Prints.
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=2&DC=" + a + "&UN=alice&QRD=1")).status,
              "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=2&DC=" + a + "&UN=alice&QRD=1", "alice", "secret1")).status,
              "HTTP/1.0 200 OK");
    ASSERT_EQ(machine.Prints().size(), 1u);
    EXPECT_EQ(machine.Prints()[0].document, a);

    // Deleting (KVD=5) rejects a wrong password with 401, refuses bob's own item with 403 and
    // leaves it in place, and removes alice's item once her credentials are right.
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=5&DC=" + a + "&UN=alice", "alice", "nope")).status,
              "HTTP/1.0 401 Unauthorized");
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=5&DC=" + b + "&UN=bob+smith", "bob smith", "pw2")).status,
              "HTTP/1.0 403 Forbidden");
    EXPECT_TRUE(machine.HasItem("bob smith", b));
    EXPECT_EQ(Send(Get("/pcapp/tessel?KVD=5&DC=" + a + "&UN=alice", "alice", "secret1")).status,
              "HTTP/1.0 200 OK");
    EXPECT_FALSE(machine.HasItem("alice", a));
}

TEST_F(FakeMachineService, ThumbnailAndWebPages) {
    const std::string a = machine.AddItem("alice", {});
    // The thumbnail is served without credentials; decoding it with Qt shows it is a real 8 by 8
    // JPEG, not just the right header.
    const Response thumbnail = Send(Get("/pcapp/tessel?KVD=6&DC=" + a + "&UN=alice"));
    EXPECT_EQ(thumbnail.Header("Content-Type"), "image/jpeg");
    QImage image;
    ASSERT_TRUE(image.loadFromData(
        QByteArray(thumbnail.body.data(), static_cast<qsizetype>(thumbnail.body.size())), "JPEG"));
    EXPECT_EQ(image.size(), QSize(8, 8));

    // Both pages echo the user name; '%3Cb%3E' decodes to '<b>', which must come back escaped and
    // never as markup.
    for (const char* kvd : {"3", "4"}) {
        const Response page = Send(Get(std::string("/pcapp/tessel?KVD=") + kvd + "&UN=%3Cb%3E"));
        EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
        EXPECT_NE(page.body.find("&lt;b&gt;"), std::string::npos);
        EXPECT_EQ(page.body.find("<b>"), std::string::npos);
    }
}

TEST_F(FakeMachineService, ScriptsApplyToTheNextRequestsOfTheirRoute) {
    fakemachine::Script busy;
    busy.result = "FAIL_MACHINE_BUSY";
    // The count 2 makes the script apply to the next two GETUSERLIST requests only; a GETUSERINFO
    // in between uses none of them, and the third GETUSERLIST gets the normal list.
    machine.SetScript("GETUSERLIST", busy, 2);
    fakemachine::Script noLength;
    noLength.noContentLength = true;
    noLength.contentType = "application/rss+xml";
    // Without a count the script is used once: the first GETMACHINESETTINGS lacks Content-Length,
    // the second has the usual Content-Type again.
    machine.SetScript("GETMACHINESETTINGS", noLength);

    EXPECT_EQ(Send(Post(Command("GETMACHINESETTINGS"))).Header("Content-Length"), std::nullopt);
    EXPECT_EQ(Send(Post(Command("GETMACHINESETTINGS"))).Header("Content-Type"), "text/xml; charset=UTF-8");
    EXPECT_EQ(Send(Post(Command("GETUSERLIST"))).body, Wrap("<RESULT>FAIL_MACHINE_BUSY</RESULT>"));
    EXPECT_EQ(Send(Post(Command("GETUSERINFO", {{"USERNAME", "alice"}}))).body,
              Wrap("<RESULT>SUCCESS</RESULT><DISPLAYNAME>Alice A</DISPLAYNAME>"));
    EXPECT_EQ(Send(Post(Command("GETUSERLIST"))).body, Wrap("<RESULT>FAIL_MACHINE_BUSY</RESULT>"));
    EXPECT_NE(Send(Post(Command("GETUSERLIST"))).body.find("<COUNT>2</COUNT>"), std::string::npos);

    const std::string a = machine.AddItem("alice", {});
    const std::string thumb = "/pcapp/tessel?KVD=6&DC=" + a + "&UN=alice";
    fakemachine::Script cut;
    cut.cutAfter = 10;
    cut.delay = 50ms;
    // Scripts for tessel queries are keyed by 'KVD=' and the value, here the thumbnail route.
    machine.SetScript("KVD=6", cut);
    const Response shortened = Send(Get(thumb));
    // A cut reply still announces the full thumbnail length but carries only 10 body bytes, after
    // a 50 ms pause.
    EXPECT_EQ(shortened.Header("Content-Length"), std::to_string(fakemachine::DefaultThumbnailJpeg().size()));
    EXPECT_EQ(shortened.body.size(), 10u);

    fakemachine::Script status;
    status.statusLine = "HTTP/1.0 500 Internal Server Error";
    status.body = "<html/>";
    machine.SetScript("KVD=6", status);
    const Response failed = Send(Get(thumb));
    EXPECT_EQ(failed.status, "HTTP/1.0 500 Internal Server Error");
    EXPECT_EQ(failed.body, "<html/>");

    fakemachine::Script close;
    close.closeWithoutReply = true;
    machine.SetScript("KVD=6", close);
    // A close without reply gives no bytes at all; the next request, with no script left, gets the
    // thumbnail again.
    EXPECT_EQ(Send(Get(thumb)).raw, "");
    EXPECT_EQ(Send(Get(thumb)).body, fakemachine::DefaultThumbnailJpeg());
}

// The client verifies the chain against the machine's CA file and the name 'localhost', so a
// successful handshake shows the default certificate is signed by that CA for that name.
TEST_F(FakeMachineService, HttpsServesTheSameServiceWithTheTestCa) {
    fakemachine::MachineOptions options;
    options.https = true;
    Machine secure(options);
    ASSERT_NE(secure.HttpsPort(), 0);
    asio::io_context ioc;
    asio::ssl::context context(asio::ssl::context::tls_client);
    context.load_verify_file(secure.CaFile());
    context.set_verify_mode(asio::ssl::verify_peer);
    asio::ssl::stream<asio::ip::tcp::socket> stream(ioc, context);
    stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), secure.HttpsPort()});
    stream.handshake(asio::ssl::stream_base::client);
    asio::write(stream, asio::buffer(Post(Command("GETMACHINESETTINGS"))));
    std::string reply;
    boost::system::error_code ec;
    asio::read(stream, asio::dynamic_buffer(reply), ec);
    EXPECT_NE(Parse(reply).body.find("<RESULT>SUCCESS</RESULT>"), std::string::npos);
}

// Both certificates must fail the client's verification during the handshake, so no request
// reaches the machine and its log stays empty.
TEST(FakeMachineRefusals, CertificatesForRefusalTestsFailVerificationBeforeAnyRequest) {
    for (const auto which : {fakemachine::Certificate::SelfSigned, fakemachine::Certificate::WrongName}) {
        fakemachine::MachineOptions options;
        options.https = true;
        options.certificate = which;
        Machine secure(options);
        asio::io_context ioc;
        asio::ssl::context context(asio::ssl::context::tls_client);
        context.load_verify_file(secure.CaFile());
        context.set_verify_mode(asio::ssl::verify_peer);
        asio::ssl::stream<asio::ip::tcp::socket> stream(ioc, context);
        stream.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), secure.HttpsPort()});
        boost::system::error_code ec;
        stream.handshake(asio::ssl::stream_base::client, ec);
        EXPECT_TRUE(ec);
        EXPECT_TRUE(secure.Log().empty());
    }
}

TEST(FakeMachineStall, AStalledBodyStopsAfterItsBytesUntilTheConnectionEnds) {
    fakemachine::MachineOptions options;
    // The short hold limit ends the stalled connection, so Exchange returns after about 300 ms.
    options.holdLimit = 300ms;
    Machine machine(options);
    fakemachine::Script stall;
    stall.stallAfter = 7;
    machine.SetScript("GETMACHINESETTINGS", stall);
    const Response r = Exchange(machine.HttpPort(), Post(Command("GETMACHINESETTINGS")));
    EXPECT_EQ(r.status, "HTTP/1.0 200 OK");
    // Exactly 7 body bytes arrive while Content-Length announces the whole body.
    EXPECT_EQ(r.body, "<?xml v");
    EXPECT_GT(std::stoul(r.Header("Content-Length").value_or("0")), 7u);
}

TEST(FakeMachineStall, AnEndlessDripOutlivesTheHoldLimit) {
    fakemachine::MachineOptions options;
    options.holdLimit = 300ms;
    Machine machine(options);
    fakemachine::Script drip;
    drip.dripBytes = 64;
    drip.dripInterval = 20ms;
    drip.dripForever = true;
    machine.SetScript("GETMACHINESETTINGS", drip);
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::make_address("127.0.0.1"), machine.HttpPort()});
    asio::write(socket, asio::buffer(Post(Command("GETMACHINESETTINGS"))));
    // Well past the hold limit, the bytes still come, blanks after the body.
    std::string reply;
    // Reads for four times the hold limit; any read error, end of file included, would mean the
    // connection was ended.
    const auto until = std::chrono::steady_clock::now() + 4 * options.holdLimit;
    char piece[256];
    while (std::chrono::steady_clock::now() < until) {
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(asio::buffer(piece), ec);
        ASSERT_FALSE(ec) << ec.message();
        reply.append(piece, n);
    }
    const Response r = Parse(reply);
    // Past the announced length the drip keeps sending blanks, so the body is longer than
    // Content-Length and every extra byte is a space.
    const std::size_t length = std::stoul(r.Header("Content-Length").value_or("0"));
    ASSERT_GT(r.body.size(), length);
    EXPECT_EQ(r.body.find_first_not_of(' ', length), std::string::npos);
}

TEST(FakeMachineNeverRead, ConnectionsAreHeldUnreadWhileSwitchedOn) {
    fakemachine::MachineOptions options;
    options.holdLimit = 2s;
    Machine machine(options);
    machine.SetNeverRead(true);
    asio::io_context ioc;
    asio::ip::tcp::socket held(ioc);
    held.connect({asio::ip::make_address("127.0.0.1"), machine.HttpPort()});
    asio::write(held, asio::buffer(Post(Command("GETMACHINESETTINGS"))));
    // The connection is counted as soon as it is accepted, even though its request is never read.
    ASSERT_TRUE(testkit::WaitUntil([&] { return machine.Connections() == 1; }));
    pollfd p{held.native_handle(), POLLIN, 0};
    // poll returning 0 within 200 ms means no reply byte arrived; the log stays empty because the
    // request was not read.
    EXPECT_EQ(::poll(&p, 1, 200), 0);
    EXPECT_TRUE(machine.Log().empty());

    // With it off a new connection is answered and logged, and both connections are counted.
    machine.SetNeverRead(false);
    EXPECT_EQ(Exchange(machine.HttpPort(), Post(Command("GETMACHINESETTINGS"))).status, "HTTP/1.0 200 OK");
    EXPECT_EQ(machine.Connections(), 2u);
    EXPECT_EQ(machine.Log().size(), 1u);
}

// A UDP socket on 127.0.0.1 and a free port.
struct Listener {
    // Binding to port 0 on loopback lets the system choose a free port, read back with
    // getsockname.
    Listener() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
    // The datagram's size and sender, or nothing within `limit`.
    std::optional<std::pair<ssize_t, std::string>> Receive(int limitMs = 5000) {
        // Gives nothing unless a datagram is ready within limitMs; only its size and the sender's
        // address are kept, so a 16-byte buffer is enough for one-byte signals.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, limitMs) != 1) return std::nullopt;
        char buffer[16];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return std::make_pair(n, std::string(text));
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(FakeMachineSignal, ADatagramOfOneByteComesFromLoopback) {
    Listener listener;
    // Signal is called without a machine; the datagram must come from 127.0.0.1.
    Machine::Signal(listener.port);
    EXPECT_EQ(listener.Receive(), std::make_pair(ssize_t{1}, std::string("127.0.0.1")));
}

TEST(FakeMachineSignal, AddingAnItemSignalsTheSubscribedUsersListenPort) {
    Listener listener;
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    Machine machine(options);
    machine.AddUser({"alice", "Alice", "pw", true});
    machine.AddItem("alice", {});  // not subscribed: nothing is sent
    const Response r =
        Exchange(machine.HttpPort(),
                 Post(Command("SUBSCRIBETOFEED", {{"USERNAME", "alice"},
                                                  {"PASSWORD", Scramble("pw")},
                                                  {"LISTENPORT", std::to_string(listener.port)}})));
    ASSERT_NE(r.body.find("<RESULT>SUCCESS</RESULT>"), std::string::npos);
    // Now subscribed with the listener's port as LISTENPORT, adding an item sends a one-byte
    // datagram there.
    machine.AddItem("alice", {});
    const auto got = listener.Receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, 1);
    EXPECT_FALSE(listener.Receive(100));  // exactly one
}

// The program, started with a pipe on each side.
class Program {
public:
    // Both pipes are close-on-exec so no stray copies reach the child; dup2 puts their child ends
    // on stdin and stdout, where that flag is cleared. The parent then closes the child ends, so
    // closing stdin_ gives the child end of file and stdout_ ends when the child exits.
    // FAKEMACHINE_PROGRAM names the executable and is also argv[0].
    explicit Program(std::vector<std::string> args) {
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const char* program = std::getenv("FAKEMACHINE_PROGRAM");
        args.insert(args.begin(), program);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    // Kills and reaps a child not yet waited for, so no process outlives the test.
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) ::close(stdin_);
        ::close(stdout_);
    }
    // Reads output until `text` appeared (bounded); returns everything read so far.
    std::string ReadUntil(const std::string& text) {
        // Each poll waits up to 10 s; a timeout, end of file or read error stops the loop and
        // returns what was read so far, without the text.
        while (output_.find(text) == std::string::npos) {
            pollfd p{stdout_, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1) break;
            char buffer[1024];
            const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return output_;
    }
    void Write(const std::string& text) {
        EXPECT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size()));
    }
    void CloseInput() {
        ::close(stdin_);
        stdin_ = -1;
    }
    void Kill(int signal) { ::kill(pid_, signal); }
    // The state letter of its main thread ("S" sleeping, "R" running...).
    char State() const {
        // The command name in parentheses may contain blanks or ')', so the state is taken two
        // characters after the last ')'; a missing or short file gives '?'.
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
    }
    // The exit status, waiting at most about 10 s.
    std::optional<int> Wait() {
        // Polls 1000 times at 10 ms; a normal exit gives its code, a signal gives 128 plus the
        // signal number, as shells report it. pid_ is cleared so the destructor does not signal a
        // reaped id.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        return std::nullopt;
    }
    std::uint16_t PortAfter(const std::string& label) {
        // Reads until 'CA file: ' appears, which the callers rely on coming after both port lines;
        // gives 0 when the label is missing. stoi stops at the first non-digit after the label.
        const std::string out = ReadUntil("CA file: ");
        const std::size_t at = out.find(label);
        return at == std::string::npos ? 0
                                       : static_cast<std::uint16_t>(std::stoi(out.substr(at + label.size())));
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string output_;
};

TEST(FakeMachineProgram, StartsWithTheDemoScenarioAnswersAndQuits) {
    // FAKEMACHINE_DEMO names the scenario file; its users include alice, two in all, as the list
    // check shows.
    Program program({"--scenario", std::getenv("FAKEMACHINE_DEMO")});
    const std::uint16_t port = program.PortAfter("HTTP port: ");
    ASSERT_NE(port, 0);
    EXPECT_NE(program.PortAfter("HTTPS port: "), 0);
    const Response users = Exchange(port, Post(Command("GETUSERLIST")));
    EXPECT_NE(users.body.find("<COUNT>2</COUNT>"), std::string::npos);
    EXPECT_NE(users.body.find("<USERNAME>alice</USERNAME>"), std::string::npos);

    // Lines on stdin change the running machine: this one makes GETMACHINESETTINGS answer with the
    // given result. Waiting for the log output that shows GETUSERLIST ensures both lines were
    // handled before the next request.
    program.Write("fail GETMACHINESETTINGS FAIL_OB_NETWORK_MODE\n");
    program.Write("log\n");
    program.ReadUntil("GETUSERLIST");
    EXPECT_EQ(Exchange(port, Post(Command("GETMACHINESETTINGS"))).body,
              Wrap("<RESULT>FAIL_OB_NETWORK_MODE</RESULT>"));
    // The log masks the password.
    Exchange(port,
             Post(Command("AUTHENTICATE", {{"USER_NAME", "alice"}, {"PASSWORD", Scramble("alice-demo")}})));
    program.Write("log\n");
    // The second log dump must show the password masked and never its plain text.
    const std::string out = program.ReadUntil("PASSWORD = (masked)");
    EXPECT_NE(out.find("PASSWORD = (masked)"), std::string::npos);
    EXPECT_EQ(out.find("alice-demo"), std::string::npos);
    // quit ends the program with status 0.
    program.Write("quit\n");
    EXPECT_EQ(program.Wait(), 0);
}

// The demo and the benchmarks give it a pipe that is closed at some point: it then waits in its
// loop (sleeping, not spinning on the pipe's hang-up) and still answers and stops.
TEST(FakeMachineProgram, AClosedInputLeavesItAsleepAnsweringAndStoppingOnSigterm) {
    Program program({});
    const std::uint16_t port = program.PortAfter("HTTP port: ");
    ASSERT_NE(port, 0);
    // Closing stdin gives the program end of file on its input.
    program.CloseInput();
    // A loop that spins never sleeps; one that waits sleeps in every sample.
    int asleep = 0;
    // Fifty samples 10 ms apart, about half a second in all; the state letter is read from /proc
    // each time.
    for (int sample = 0; sample < 50; ++sample) {
        ::usleep(10000);
        if (program.State() == 'S') ++asleep;
    }
    EXPECT_EQ(asleep, 50);
    // It still answers after its input closed, and SIGTERM ends it with status 0 rather than 128
    // plus the signal.
    EXPECT_NE(Exchange(port, Post(Command("GETUSERLIST"))).body.find("<RESULT>"), std::string::npos);
    program.Kill(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

// SIGTERM right after start-up also gives a clean exit with status 0.
TEST(FakeMachineProgram, StopsOnSigterm) {
    Program program({});
    ASSERT_NE(program.PortAfter("HTTP port: "), 0);
    program.Kill(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

}  // namespace
