// The device service operations against a scripted loopback machine.

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include "Tessel/Exceptions.h"
#include "Tessel/OB/Ombrel.h"
#include "Tessel/System/System.h"
#include "Tessel/config/Limits.h"
#include "fakemachine/server.h"
#include "fakemachine/utilities.h"

namespace {

using namespace Tessel;
using fakemachine::Reply;
using MonitoredEntry::MFP;

// Passed to every call that takes an explicit timeout, so a stalled reply ends a case within
// seconds instead of hanging the suite.
const HTTP::Timeout kShort{1000, 0, 1000, 1000};
// The prolog the client writes before each request body; CommandsSendTheirExactBodies expects
// kXmlHead, then the command, then a closing CRLF.
const std::string kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Wraps reply content in the prolog and a RESPONSE root; no CRLF is needed because only requests,
// not replies, are compared byte for byte.
std::string Response(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RESPONSE>" + inner + "</RESPONSE>";
}

// Example: Result("SUCCESS", "<COUNT>0</COUNT>") replies with RESPONSE holding RESULT "SUCCESS"
// followed by the sibling COUNT 0.
Reply Result(const std::string& result, const std::string& more = {}) {
    return Reply::Xml(Response("<RESULT>" + result + "</RESULT>" + more));
}

// Encodes a solid red image of the given size as JPEG in memory, so the thumbnail test can check
// the decoded width.
std::string JpegBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return data.toStdString();
}

// Owns a unique directory under /tmp and removes it with its contents on destruction, so files
// saved by one test never collide with another's.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/ombreltest.XXXXXX";
        // mkdtemp rewrites the six X characters inside the local array and returns a pointer into
        // it; assigning to path_ copies the name before the array goes away.
        path_ = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Reads the whole file as bytes; binary mode keeps line endings unchanged, and a missing file
// yields an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets a fresh fake server; member order matters, because mfp reads server.Port() and
// ombrel is built from mfp during construction.
class OmbrelTest : public ::testing::Test {
protected:
    fakemachine::Server server;
    MFP mfp{boost::none, u"127.0.0.1", static_cast<std::int32_t>(server.Port()), boost::none, false};
    // This password is later recovered both from the scrambled PASSWORD element and from the Basic
    // authorization header.
    MonitoredEntry::User user{boost::none, u"alice", MonitoredEntry::Password(u"s3cret")};
    OB::Ombrel ombrel{mfp};

    // Returns the most recent captured request; with none it records a non-fatal failure and
    // returns an empty Captured, so callers keep comparing instead of crashing.
    fakemachine::Captured Last() const {
        const auto requests = server.Requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? fakemachine::Captured{} : requests.back();
    }
};

// The body with the scrambled password replaced by "*", and the password unscrambled.
std::pair<std::string, std::optional<std::string>> SplitPassword(const fakemachine::Captured& request) {
    std::string body = request.body;
    const auto texts = fakemachine::ElementTexts(body, "PASSWORD");
    if (texts.empty()) return {body, std::nullopt};
    // The scrambled password must be exactly 64 hex digits in either case.
    EXPECT_EQ(texts[0].size(), 64u);
    EXPECT_EQ(texts[0].find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos) << texts[0];
    // The key comes from the request's own Date header; if the header is missing or unparsable,
    // the password stays empty and the caller's comparison fails.
    const auto date = fakemachine::ParseHttpDate(request.Header("Date").value_or(""));
    EXPECT_TRUE(date);
    auto plain = date ? fakemachine::Unscramble(texts[0], fakemachine::KeyText(*date)) : std::nullopt;
    // Only the first occurrence is replaced, so the expected body can be a fixed string even
    // though the scramble changes with each request's date.
    body.replace(body.find(texts[0]), texts[0].size(), "*");
    return {body, plain};
}

TEST_F(OmbrelTest, CommandsSendTheirExactBodies) {
    // The subscribe case expects LISTENPORT 50123, so the port the client advertises is taken from
    // this limit.
    Limits::PORT = 50123;
    OB::Config config;
    // SubscribeToRSSFeed takes no timeout and reads the current configuration, which must be set
    // before it runs.
    config.SetCurrent();
    struct Case {
        std::function<void()> call;
        std::string body;
        bool password;
    };
    const Case cases[] = {
        {[&] { ombrel.GetMachineSettings(kShort); },
         "<REQUEST><COMMAND>GETMACHINESETTINGS</COMMAND></REQUEST>", false},
        {[&] { ombrel.GetUserInfo(user, kShort); },
         "<REQUEST><COMMAND>GETUSERINFO</COMMAND><PARAM><USERNAME>alice</USERNAME></PARAM></REQUEST>", false},
        {[&] { ombrel.GetUserList(kShort); }, "<REQUEST><COMMAND>GETUSERLIST</COMMAND></REQUEST>", false},
        {[&] { ombrel.Authenticate(user, kShort); },
         "<REQUEST><COMMAND>AUTHENTICATE</COMMAND><PARAM><USER_NAME>alice</USER_NAME><PASSWORD>*</PASSWORD>"
         "</PARAM></REQUEST>",
         true},
        {[&] { OB::SubscribeToRSSFeed(ombrel, user); },
         "<REQUEST><COMMAND>SUBSCRIBETOFEED</COMMAND><PARAM><USERNAME>alice</USERNAME><PASSWORD>*</PASSWORD>"
         "<LISTENPORT>50123</LISTENPORT></PARAM></REQUEST>",
         true},
        {[&] { ombrel.UnsubscribeToRSSFeed(user, kShort); },
         "<REQUEST><COMMAND>UNSUBSCRIBETOFEED</COMMAND><PARAM><USERNAME>alice</USERNAME></PARAM></REQUEST>",
         false},
    };
    // SetReply answers every request with the same reply, which carries each element any of the
    // six commands reads, so every call completes.
    server.SetReply(
        Result("SUCCESS",
               "<SECURITYPOLICY>1</SECURITYPOLICY><GUESTLOGIN>0</GUESTLOGIN><MACHINENAME>m</MACHINENAME>"
               "<DISPLAYNAME>A</DISPLAYNAME><COUNT>0</COUNT><FEEDRSS>/feed/alice</FEEDRSS>"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        c.call();
        const auto request = Last();
        // Every command is an HTTP/1.0 POST to /pcapp with no Authorization header; credentials,
        // where needed, travel in the body.
        EXPECT_EQ(request.requestLine, "POST /pcapp HTTP/1.0");
        EXPECT_EQ(request.Header("Content-Type"), "application/xml");
        EXPECT_FALSE(request.Header("Authorization"));
        const auto [body, password] = SplitPassword(request);
        EXPECT_EQ(body, kXmlHead + c.body + "\r\n");
        // Only the two commands with a PASSWORD element check the unscrambled value.
        if (c.password) {
            EXPECT_EQ(password, "s3cret");
        }
    }
}

TEST_F(OmbrelTest, ResultTexts) {
    // The argument narrow is used only for its type through decltype. Each result text is sent
    // twice: once to check the specific OB exception, and once to check that the same failure is
    // also caught as vantrel::communication_failure.
    const auto expectThrow = [&](const std::string& result, auto narrow) {
        SCOPED_TRACE(result);
        server.QueueReply(result == "<none>" ? Reply::Xml(Response("<X/>")) : Result(result));
        try {
            ombrel.UnsubscribeToRSSFeed(user, kShort);
            ADD_FAILURE() << "no exception";
        } catch (const decltype(narrow)&) {
        } catch (...) {
            ADD_FAILURE() << "another type";
        }
        server.QueueReply(Result(result));
        EXPECT_THROW(ombrel.UnsubscribeToRSSFeed(user, kShort), vantrel::communication_failure);
    };
    expectThrow("FAIL_MACHINE_BUSY", OB::MachineBusy());
    expectThrow("FAIL_OB_NETWORK_MODE", OB::InvalidMode());
    expectThrow("FAIL_AUTHENTICATE", OB::AuthenticateFailure());
    expectThrow("FAIL_NO_FEED_REGISTERED", OB::MissingRSSFeed());
    expectThrow("FAIL_LISTENPORT_UNREACHABLE", OB::ListenPortUnreachable());
    expectThrow("FAIL_NO_SUCH_ENTRY", OB::MissingEntry());
    expectThrow("FAIL_NO_SUCH_USER", OB::MissingUser());
    // Matching is exact: lowercase "success", an empty RESULT and a missing RESULT all give
    // InvalidResponse.
    expectThrow("success", OB::InvalidResponse());
    expectThrow("", OB::InvalidResponse());
    expectThrow("<none>", OB::InvalidResponse());
    server.QueueReply(Result("SUCCESS"));
    EXPECT_NO_THROW(ombrel.UnsubscribeToRSSFeed(user, kShort));

    server.QueueReply(Result("SUCCESS"));
    // Authenticate reports refusal as false instead of throwing: any RESULT other than SUCCESS,
    // even FAIL_MACHINE_BUSY or empty text, returns false; only a reply without RESULT throws.
    EXPECT_TRUE(ombrel.Authenticate(user, kShort));
    for (const char* refused : {"FAIL_AUTHENTICATE", "FAIL_MACHINE_BUSY", "FAIL_NO_SUCH_USER", ""}) {
        server.QueueReply(Result(refused));
        EXPECT_FALSE(ombrel.Authenticate(user, kShort)) << refused;
    }
    server.QueueReply(Reply::Xml(Response("<X/>")));
    EXPECT_THROW(ombrel.Authenticate(user, kShort), OB::InvalidResponse);
}

TEST_F(OmbrelTest, MachineSettings) {
    // SECURITYPOLICY sits inside an unrelated A element, so the client must find it by search
    // rather than only among RESPONSE's direct children.
    const auto reply = [](const std::string& policy, const std::string& guest, bool name = true) {
        return Result("SUCCESS", "<A><SECURITYPOLICY>" + policy + "</SECURITYPOLICY></A><GUESTLOGIN>" +
                                     guest + "</GUESTLOGIN>" +
                                     (name ? "<MACHINENAME>MFP-1</MACHINENAME>" : ""));
    };
    server.QueueReply(reply("1", "0"));
    auto settings = ombrel.GetMachineSettings(kShort);
    // The reply's policy is shifted down by one: 1 reads as 0 and 2 as 1. GUESTLOGIN 0 and 1 read
    // as false and true.
    EXPECT_EQ(settings->SecurityPolicy, 0);
    EXPECT_FALSE(settings->GuestLogin);
    EXPECT_EQ(settings->MachineName, "MFP-1");
    server.QueueReply(reply("2", "1"));
    settings = ombrel.GetMachineSettings(kShort);
    EXPECT_EQ(settings->SecurityPolicy, 1);
    EXPECT_TRUE(settings->GuestLogin);
    // Values outside those ranges, policy 0 or 3 and guest 2, are each rejected as
    // InvalidResponse.
    for (const auto& [policy, guest] : {std::pair{"0", "0"}, {"3", "0"}, {"1", "2"}}) {
        server.QueueReply(reply(policy, guest));
        EXPECT_THROW(ombrel.GetMachineSettings(kShort), OB::InvalidResponse) << policy << guest;
    }
    server.QueueReply(reply("1", "0", false));
    EXPECT_THROW(ombrel.GetMachineSettings(kShort), OB::InvalidResponse);
    // Text that is not a number, or 99999999999 which exceeds the int32 maximum 2147483647, fails
    // in decimal parsing with HTTP::InvalidContentType, not InvalidResponse.
    server.QueueReply(reply("x1", "0"));
    EXPECT_THROW(ombrel.GetMachineSettings(kShort), HTTP::InvalidContentType);
    server.QueueReply(reply("99999999999", "0"));
    EXPECT_THROW(ombrel.GetMachineSettings(kShort), HTTP::InvalidContentType);
}

TEST_F(OmbrelTest, UserList) {
    const auto user = [](const std::string& display, const std::string& name) {
        return "<USER><DISPLAYNAME>" + display + "</DISPLAYNAME><USERNAME>" + name + "</USERNAME></USER>";
    };
    // COUNT 0 with no USERGROUP is an empty list, not an error.
    server.QueueReply(Result("SUCCESS", "<COUNT>0</COUNT>"));
    EXPECT_TRUE(ombrel.GetUserList(kShort)->empty());
    // COUNT says 2 but three USER elements yield three entries, so the list follows the USER
    // elements; Number is the 1-based position, giving the third user 3.
    server.QueueReply(Result("SUCCESS", "<COUNT>2</COUNT><USERGROUP>" + user("A", "a") + user("B", "b") +
                                            user("C", "c") + "</USERGROUP>"));
    const auto users = ombrel.GetUserList(kShort);
    ASSERT_EQ(users->size(), 3u);
    EXPECT_EQ((*users)[2].Number, 3);
    EXPECT_EQ((*users)[2].DisplayName, "C");
    EXPECT_EQ((*users)[0].UserName, "a");
    // Each is rejected: a USER without DISPLAYNAME and outside any USERGROUP, a COUNT of 1 with no
    // users, and a user outside USERGROUP followed by a second COUNT.
    for (const std::string& bad :
         {std::string("<COUNT>1</COUNT><USER><USERNAME>a</USERNAME></USER>"), std::string("<COUNT>1</COUNT>"),
          "<COUNT>2</COUNT>" + user("A", "a") + "<COUNT>1</COUNT>"}) {
        server.QueueReply(Result("SUCCESS", bad));
        EXPECT_THROW(ombrel.GetUserList(kShort), OB::InvalidResponse) << bad;
    }
}

TEST_F(OmbrelTest, QueryTargets) {
    // The space and @ in this name check query encoding: they are sent as + and %40.
    const MonitoredEntry::User odd{boost::none, u"a b@c", MonitoredEntry::Password(u"pw")};
    // The copy is taken before SetMarkRead. Its call later turns QRD=0 into QRD=1 on ombrel's next
    // Print and makes ombrel.GetMarkRead() true, so copies share this flag.
    OB::Ombrel copy = ombrel;
    TempFolder folder;
    std::u16string path = (folder.Path() / "doc").u16string();
    // Every query gets the same HTML reply, which saves no file, so only the request targets
    // matter.
    server.SetReply(Reply::With("HTTP/1.0 200 OK", "<html/>", "text/html"));
    struct Case {
        std::function<void()> call;
        std::string target;
        bool authorized;
    };
    // The number passed to DownloadImage is not sent as is: 7 sends IDR=1 and 8 sends IDR=2.
    // RequestImage sends no IDR, and CancelDownloadImage sends IDR=3. Only Print and Delete carry
    // Basic authorization.
    const Case cases[] = {
        {[&] { ombrel.DownloadImage(user, path, u"D1", u"U1", 7, kShort); },
         "/pcapp/tessel?KVD=1&DC=D1&UN=alice&QRD=0&IDR=1&UID=U1", false},
        {[&] { ombrel.DownloadImage(odd, path, u"D1", u"U1", 8, kShort); },
         "/pcapp/tessel?KVD=1&DC=D1&UN=a+b%40c&QRD=0&IDR=2&UID=U1", false},
        {[&] { ombrel.RequestImage(user, u"D1", u"U1", 3); },
         "/pcapp/tessel?KVD=1&DC=D1&UN=alice&QRD=0&UID=U1", false},
        {[&] { ombrel.CancelDownloadImage(user, u"D1", u"U1"); },
         "/pcapp/tessel?KVD=1&DC=D1&UN=alice&QRD=0&IDR=3&UID=U1", false},
        {[&] { ombrel.Print(user, u"D1", kShort); }, "/pcapp/tessel?KVD=2&DC=D1&UN=alice&QRD=0", true},
        {[&] { ombrel.Delete(user, u"D1", kShort); }, "/pcapp/tessel?KVD=5&DC=D1&UN=alice", true},
        {[&] { copy.SetMarkRead(true); }, "", false},
        {[&] { ombrel.Print(user, u"D1", kShort); }, "/pcapp/tessel?KVD=2&DC=D1&UN=alice&QRD=1", true},
    };
    for (const Case& c : cases) {
        const std::size_t before = server.Requests().size();
        c.call();
        // The SetMarkRead case sends nothing; its empty target skips the request checks.
        if (c.target.empty()) continue;
        SCOPED_TRACE(c.target);
        // Each call must send exactly one request.
        ASSERT_EQ(server.Requests().size(), before + 1);
        const auto request = Last();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.Header("Authorization").has_value(), c.authorized);
        if (c.authorized) {
            EXPECT_EQ(fakemachine::DecodeBasic(*request.Header("Authorization")),
                      std::make_pair(std::string("alice"), std::string("s3cret")));
        }
    }
    EXPECT_TRUE(ombrel.GetMarkRead());
}

TEST_F(OmbrelTest, DownloadImageFixesThePath) {
    TempFolder folder;
    struct Case {
        const char* type;
        std::string name;
        std::string saved;  // "" when nothing is saved
    };
    // An extension from the content type is appended unless the name already ends with a matching
    // one, in any letter case. So "dir.v2" gains .pdf, "f.pdf" served as JPEG gains .jpeg, and a
    // charset parameter still maps text/xml to .xml. HTML saves nothing.
    const Case cases[] = {
        {"image/jpeg", "a", "a.jpeg"},
        {"image/jpeg", "b.jpg", "b.jpg"},
        {"image/jpeg", "c.JPEG", "c.JPEG"},
        {"image/tiff", "d.tiff", "d.tiff"},
        {"image/tiff", "e.TIF", "e.TIF"},
        {"application/pdf", "dir.v2", "dir.v2.pdf"},
        {"image/jpeg", "f.pdf", "f.pdf.jpeg"},
        {"text/xml; charset=UTF-8", "g", "g.xml"},
        {"text/html", "h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.QueueReply(Reply::With("HTTP/1.0 200 OK", std::string("content of ") + c.name, c.type));
        std::u16string path = (folder.Path() / c.name).u16string();
        // The path is in-out: on success it is rewritten to the name actually saved. The result is
        // true only when nothing was saved.
        const bool none = ombrel.DownloadImage(user, path, u"D", u"U", 7, kShort);
        EXPECT_EQ(none, c.saved.empty());
        if (c.saved.empty()) {
            EXPECT_FALSE(std::filesystem::exists(folder.Path() / c.name));
            continue;
        }
        EXPECT_EQ(std::filesystem::path(path), folder.Path() / c.saved);
        EXPECT_EQ(ReadFile(folder.Path() / c.saved), std::string("content of ") + c.name);
    }
    // Above the in-memory cap, a document still saves intact.
    const std::string big(65u << 20, 'x');
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", big, "application/pdf"));
    std::u16string path = (folder.Path() / "big").u16string();
    // The longer timeout allows the 65 MiB transfer to finish; false means the file was saved.
    EXPECT_FALSE(ombrel.DownloadImage(user, path, u"D", u"U", 7, HTTP::Timeout{1000, 0, 5000, 5000}));
    EXPECT_EQ(std::filesystem::file_size(folder.Path() / "big.pdf"), big.size());
}

TEST_F(OmbrelTest, RequestSaveAndCancel) {
    TempFolder folder;
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "PDFDATA", "application/pdf"));
    // False means the document arrived and is held by the client until SaveImage; its extension
    // comes from the content type.
    EXPECT_FALSE(ombrel.RequestImage(user, u"D", u"0102030405", 7));
    EXPECT_EQ(ombrel.GetImageExtension(), u".pdf");
    ombrel.SaveImage((folder.Path() / "doc.pdf").u16string());
    EXPECT_EQ(ReadFile(folder.Path() / "doc.pdf"), "PDFDATA");
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", "<p>not ready</p>", "text/html"));
    // An HTML reply means the document is not ready: RequestImage returns true and keeps nothing
    // new.
    EXPECT_TRUE(ombrel.RequestImage(user, u"D", u"0102030405", 8));
    server.QueueReply(Reply::With("HTTP/1.0 403 Forbidden"));
    EXPECT_THROW(ombrel.RequestImage(user, u"D", u"0102030405", 8), HTTP::NoAuthority);
    // Cancelling from a fresh client with the same machine still sends IDR=3 with the same UID, as
    // the fourth request.
    OB::Ombrel(mfp).CancelDownloadImage(user, u"D", u"0102030405");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[3].target.find("IDR=3&UID=0102030405"), std::string::npos);
}

TEST_F(OmbrelTest, ThumbnailAndVoice) {
    OB::Config config;
    // Both free functions below take no timeout, so their request kinds get one from the current
    // configuration.
    config.Set(OB::RequestKind::Thumbnail, kShort);
    config.Set(OB::RequestKind::GetImage, kShort);
    config.SetCurrent();
    server.QueueReply(Reply::With("HTTP/1.0 200 OK", JpegBytes(12, 7), "image/jpeg"));
    const auto image = OB::GetThumbnail(ombrel, user, u"http://127.0.0.1/pcapp/tessel?KVD=6&DC=A&B c&DC=x");
    // Everything after DC= in the given URL, including & and =, becomes one encoded DC value. The
    // URL's host is ignored, UN is appended, and no authorization is sent.
    EXPECT_EQ(Last().target, "/pcapp/tessel?KVD=6&DC=A%26B+c%26DC%3Dx&UN=alice");
    EXPECT_FALSE(Last().Header("Authorization"));
    EXPECT_EQ(image->GetBitmap()->width(), 12);
    const std::size_t before = server.Requests().size();
    EXPECT_THROW(OB::GetThumbnail(ombrel, user, u"http://127.0.0.1/pcapp/tessel?KVD=6&XC=1"),
                 OB::InvalidResponse);

    // Only the path of a voice URL is used: another host and port still go to the configured
    // machine.
    const std::pair<std::u16string, std::string> voices[] = {
        {u"http://127.0.0.1/pcapp/voice/1.wav", "/pcapp/voice/1.wav"},
        {u"http://elsewhere.invalid:9/pcapp/v.wav", "/pcapp/v.wav"},
        {u"http://127.0.0.1/pcapp", "/pcapp"},
    };
    for (const auto& [url, target] : voices) {
        server.QueueReply(Reply::With("HTTP/1.0 200 OK", "RIFF", "audio/wav"));
        const auto bytes = OB::GetImage(ombrel, user, url);
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "RIFF");
        EXPECT_EQ(Last().target, target);
        // Unlike thumbnails, these fetches carry Basic authorization.
        EXPECT_TRUE(Last().Header("Authorization"));
    }
    EXPECT_THROW(OB::GetImage(ombrel, user, u"http://h/pcapp/a\r\nX: y"), OB::InvalidResponse);
    // The three voice fetches alone account for the growth, so neither rejected URL reached the
    // server.
    EXPECT_EQ(server.Requests().size(), before + 3);
}

// DESCRIPTION holds escaped markup; the client reduces it to the href, turning &amp; into &.
const std::string kFeed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><RSS><CHANNEL><TITLE>T</TITLE><LINK>http://m/</LINK>"
    "<LASTBUILDDATE>Thu, 05 Mar 2009 14:07:09 GMT</LASTBUILDDATE>"
    "<ITEM><TITLE>Fax</TITLE><DESCRIPTION view=\"1\" type=\"2\">&lt;A "
    "href=\"http://m/pcapp/tessel?KVD=6&amp;DC=G1\"/&gt;"
    "</DESCRIPTION><CATEGORY id=\"5\" type=\"fax\" notice=\"3\">Received</CATEGORY>"
    "<ENCLOSURE url=\"http://m/pcapp/v.wav\" type=\"audio/wav\" length=\"4\"/><GUID>G1</GUID>"
    "<PUBDATE>Thu, 05 Mar 2009 14:07:10 GMT</PUBDATE></ITEM></CHANNEL></RSS>";

TEST_F(OmbrelTest, FeedSubscriptionAndFetch) {
    Limits::PORT = 50124;
    OB::Config config;
    config.SetCurrent();
    server.QueueReply(Result("SUCCESS", "<FEEDRSS>/feed/alice</FEEDRSS>"));
    // The returned path is the FEEDRSS text, which GetRSSFeed then requests under the /pcapp
    // prefix.
    const std::u16string path = OB::SubscribeToRSSFeed(ombrel, user);
    EXPECT_EQ(path, u"/feed/alice");
    server.QueueReply(Reply::Xml(kFeed));
    const auto feed = OB::GetRSSFeed(ombrel, user, path);
    EXPECT_EQ(Last().target, "/pcapp/feed/alice");
    EXPECT_EQ(fakemachine::DecodeBasic(Last().Header("Authorization").value_or("")),
              std::make_pair(std::string("alice"), std::string("s3cret")));
    ASSERT_EQ(feed->ItemList().size(), 1u);
    const RSS::Item& item = feed->ItemList()[0];
    EXPECT_EQ(item.Description(), "http://m/pcapp/tessel?KVD=6&DC=G1");
    EXPECT_EQ(item.CategoryNotice(), "3");
    EXPECT_EQ(item.Enclosure(), "http://m/pcapp/v.wav");
    // The feed's date is the channel's LASTBUILDDATE, not the item's PUBDATE.
    EXPECT_EQ(feed->Date(), "Thu, 05 Mar 2009 14:07:09 GMT");

    server.QueueReply(Reply::With("HTTP/1.0 401 Unauthorized"));
    EXPECT_THROW(OB::GetRSSFeed(ombrel, user, path), HTTP::ServerError);
    server.QueueReply(Reply::With("HTTP/1.0 403 Forbidden"));
    EXPECT_THROW(ombrel.Delete(user, u"G1", kShort), HTTP::NoAuthority);
    // A FEEDRSS path with CRLF, without a leading slash, or with a space is refused.
    for (const char* bad : {"/feed\r\nX: y", "feed", "/a b"}) {
        server.QueueReply(Result("SUCCESS", std::string("<FEEDRSS>") + bad + "</FEEDRSS>"));
        EXPECT_THROW(OB::SubscribeToRSSFeed(ombrel, user), OB::InvalidResponse) << bad;
    }
    const std::size_t before = server.Requests().size();
    // A bad path given by the caller is refused before any request is sent.
    EXPECT_THROW(OB::GetRSSFeed(ombrel, user, u"/x\r\nHost: y"), OB::InvalidResponse);
    EXPECT_EQ(server.Requests().size(), before);
}

TEST(OmbrelWebPageTest, AddressByPortAndScheme) {
    std::vector<std::string> opened;
    // The opener is replaced so no browser starts; the last argument is the address that would be
    // opened.
    System::SetOpener([&](const std::vector<std::string>& arguments, const std::string&) {
        opened.push_back(arguments.back());
        return true;
    });
    struct Case {
        bool ssl;
        std::int32_t port;
        std::int32_t page;
        const char* address;
    };
    // The port is left out only when it is the scheme's default, 80 for http or 443 for https. The
    // scheme follows the SSL flag, not the port.
    const Case cases[] = {
        {false, 80, 3, "http://m.local/pcapp/tessel?KVD=3&UN=alice"},
        {false, 443, 4, "http://m.local:443/pcapp/tessel?KVD=4&UN=alice"},
        {false, 8080, 3, "http://m.local:8080/pcapp/tessel?KVD=3&UN=alice"},
        {true, 443, 3, "https://m.local/pcapp/tessel?KVD=3&UN=alice"},
        {true, 80, 4, "https://m.local:80/pcapp/tessel?KVD=4&UN=alice"},
        {true, 8080, 4, "https://m.local:8080/pcapp/tessel?KVD=4&UN=alice"},
    };
    const MonitoredEntry::User user{boost::none, u"alice", MonitoredEntry::Password(u"pw")};
    for (const Case& c : cases) {
        opened.clear();
        // Only the port matching the SSL flag is filled; the other is left empty.
        const MFP mfp(boost::none, u"m.local", c.ssl ? boost::none : MonitoredEntry::OptionalPort(c.port),
                      c.ssl ? MonitoredEntry::OptionalPort(c.port) : boost::none, c.ssl);
        OB::Ombrel(mfp).OpenWebPage(user, c.page);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], c.address);
    }
    // The port that SSL selects is absent: nothing opens, nothing is sent.
    const MFP half(boost::none, u"127.0.0.1", MonitoredEntry::OptionalPort(80), boost::none, true);
    opened.clear();
    EXPECT_THROW(OB::Ombrel(half).OpenWebPage(user, 3), HTTP::OpenFailure);
    EXPECT_THROW(OB::Ombrel(half).Print(user, u"D", kShort), HTTP::OpenFailure);
    EXPECT_TRUE(opened.empty());
    // Restores the default opener, since the lambda captures a local vector that ends with this
    // test.
    System::SetOpener({});
}

TEST_F(OmbrelTest, TimeoutRecordsAndRecovery) {
    OB::Config config;
    // UserList gets limits shorter than the reply's 800 ms pause, MachineSettings longer ones; one
    // reply body holds both kinds' elements.
    config.Set(OB::RequestKind::UserList, HTTP::Timeout{500, 0, 300, 300});
    config.Set(OB::RequestKind::MachineSettings, HTTP::Timeout{1000, 0, 5000, 5000});
    config.SetCurrent();
    Reply slow = Result("SUCCESS",
                        "<COUNT>0</COUNT><SECURITYPOLICY>1</SECURITYPOLICY><GUESTLOGIN>0</GUESTLOGIN>"
                        "<MACHINENAME>m</MACHINENAME>");
    slow.dripBytes = 4096;  // the whole body, after one pause
    slow.dripInterval = std::chrono::milliseconds(800);
    server.QueueReply(slow);
    // The same delayed reply fails the user list but satisfies the machine settings.
    EXPECT_THROW(OB::GetUserList(ombrel), HTTP::Error);
    server.QueueReply(slow);
    EXPECT_EQ(OB::GetMachineSettings(ombrel)->MachineName, "m");
    // Another current configuration takes effect with the next call.
    OB::Config longer;
    longer.Set(OB::RequestKind::UserList, HTTP::Timeout{1000, 0, 5000, 5000});
    longer.SetCurrent();
    server.QueueReply(slow);
    // The user list now succeeds with the same delay, so the timeout is read from the current
    // configuration on every call.
    EXPECT_TRUE(OB::GetUserList(ombrel)->empty());
}

// The library's code of a transport failure outlives the close on the way out.
TEST_F(OmbrelTest, TransportFailuresKeepTheLibrarysCode) {
    // Points at a port where connections are refused, giving a connect-time failure.
    const OB::Ombrel gone(MFP{boost::none, u"127.0.0.1",
                              static_cast<std::int32_t>(fakemachine::RefusedPort()), boost::none, false});
    Reply silent;
    // The server accepts the connection but never answers, giving a receive-time failure.
    silent.misbehaviour = fakemachine::Misbehaviour::NeverAnswer;
    server.QueueReply(silent);
    // Each client expects its own numeric code from HTTP::GetErrorCode.
    const std::pair<const OB::Ombrel*, std::uint32_t> cases[] = {{&gone, 12029}, {&ombrel, 12002}};
    for (const auto& [client, code] : cases) {
        SCOPED_TRACE(code);
        try {
            // The last limit, 300, bounds the wait on the silent server.
            client->GetUserList(HTTP::Timeout{1000, 0, 1000, 300});
            ADD_FAILURE() << "no failure";
        } catch (const HTTP::Error& error) {
            EXPECT_EQ(HTTP::GetErrorCode(error), code);
        }
    }
}

TEST_F(OmbrelTest, TwoThreadsEachWithItsOwnClient) {
    // One repeating reply serves both threads' requests.
    server.SetReply(Result("SUCCESS", "<DISPLAYNAME>Alice</DISPLAYNAME>"));
    std::atomic<int> good{0};
    const auto work = [&] {
        OB::Ombrel own(mfp);
        for (int i = 0; i < 10; ++i)
            if (own.GetUserInfo(user, kShort)->DisplayName == "Alice") ++good;
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Ten calls in each of two threads must all succeed: 20.
    EXPECT_EQ(good.load(), 20);
}

}  // namespace
