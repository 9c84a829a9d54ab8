// The debug log of one exchange, written by obxxpars.so loaded from a folder of its own with an
// empty obxxpars.log beside it.
#include <gtest/gtest.h>

#include "fakemachine/server.h"
#include "fakemachine/utilities.h"
#include "obxxpars/obxxpars.h"
#include "platform/dynlib.h"
#include "test_support.h"

namespace {

using namespace httpxml_test;
using namespace obxxpars;

// Every "YYYY/MM/DD HH:MM:SS" replaced by "<time>", every `text` by `by`.
std::string Normalized(std::string log, const std::string& text, const std::string& by) {
    // The shape uses 'd' for any one digit and every other character must match exactly, so
    // "2009/03/05 14:07:09" matches while "2009-03-05 14:07:09" fails at the fifth character.
    const std::string shape = "dddd/dd/dd dd:dd:dd";
    // Only called while at + shape.size() <= log.size(), so log[at + i] stays inside the string.
    const auto matches = [&](std::size_t at) {
        for (std::size_t i = 0; i < shape.size(); ++i) {
            const char c = log[at + i];
            if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
        }
        return true;
    };
    // Times are replaced first and scanning goes on just past the match, where "<time>" holds no
    // digit, so it never matches again.
    for (std::size_t at = 0; at + shape.size() <= log.size(); ++at)
        if (matches(at)) log.replace(at, shape.size(), "<time>");
    // Each search starts again from the front after a replacement, so `by` must not contain `text`
    // for this loop to end.
    for (std::size_t at; (at = log.find(text)) != std::string::npos;)
        log.replace(at, text.size(), by);
    return log;
}

TEST(ClientLog, APostExchangeIsLoggedWithEveryCredentialMasked) {
    TempDir folder;
    // With the library copied into the temporary folder, the log it writes is the empty file
    // created beside it.
    std::filesystem::copy_file(OBXXPARS_LIBRARY, folder / "obxxpars.so");
    // The codec already loaded by this process, not a second copy of it.
    std::filesystem::create_symlink(OBXCODEC_LIBRARY, folder / "obxcodec.so");
    WriteFile(folder / "obxxpars.log", "");
    // Every export below is fetched from this handle by ordinal number, not by name.
    platform::DynLib lib((folder / "obxxpars.so").string(), kOrdinals);
    ASSERT_TRUE(lib.IsLoaded()) << lib.LoadError();

    fakemachine::Server server;
    server.SetReply(fakemachine::Reply::Xml("<COM><A>ok</A></COM>"));
    // Element ids are indexes into this null-terminated table: 0 is "A", 1 is "B" and 4 is "COM",
    // matching "TAG=COM(4)" and "TAG=A(0)" in the expected log.
    static const char* const names[] = {"A", "B", "C", "D", "COM", nullptr};
    void* doc = lib.Function<ZebXmlCreateFn>(std::uint16_t{2})(names);
    lib.Function<ZebXmlOpenElementFn>(std::uint16_t{16})(doc, 4);
    lib.Function<ZebXmlAddTextElementFn>(std::uint16_t{18})(doc, 0, "user");
    // The handle to the B element is kept so ordinal 33 can mark it for encryption, which the log
    // shows as "********".
    void* secret = lib.Function<ZebXmlAddTextElementFn>(std::uint16_t{18})(doc, 1, "s3cret!");
    lib.Function<ZebXmlSetEncryptFn>(std::uint16_t{33})(secret, 1);
    void* client = lib.Function<ZebHttpCreateFn>(std::uint16_t{37})("127.0.0.1");
    ASSERT_NE(client, nullptr);
    lib.Function<ZebHttpSetCredentialsFn>(std::uint16_t{53})(client, "operator", "Pa55-word");
    // A result of 1 is success; on failure ordinal 39 supplies the client's last error text for
    // the assertion message.
    ASSERT_EQ(lib.Function<ZebHttpPostFn>(std::uint16_t{42})(client, server.Port(), "/pcapp", doc), 1)
        << lib.Function<ZebHttpGetLastErrorFn>(std::uint16_t{39})(client);
    // Both handles are released before the log is read, and the expected text ends with the
    // CloseSession line.
    lib.Function<ZebHttpDestroyFn>(std::uint16_t{38})(client);
    lib.Function<ZebXmlDestroyFn>(std::uint16_t{3})(doc);

    const auto seen = server.WaitRequest(0);
    ASSERT_TRUE(seen);
    // The Date differs from run to run, so it is captured from the request and replaced by
    // "<date>" in the log.
    const std::string date = *seen->Header("Date");
    // The scrambled B text as it went over the wire; it must not appear in the log either.
    const std::string scrambled = fakemachine::ElementTexts(seen->body, "B").at(0);
    // substr(6) drops "Basic " and leaves only the encoded credentials for the check below.
    const std::string authorization = *seen->Header("Authorization");

    const std::string log = Normalized(WithoutStamps(ReadFile(folder / "obxxpars.log")), date, "<date>");
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    // The Host line is masked and Content-Length must equal the body the fake actually received;
    // the reply body is followed directly by the result marker with no line break.
    const std::string expected =
        "\r\n ==========  <time> obxxpars ========== \r\n"
        "\r\n ==========  <time>  ========== \r\n"
        "OpenSession (Server=127.0.0.1 port=" +
        std::to_string(server.Port()) +
        ")\r\n"
        "OpenRequest (HTTP)\r\n"
        "SendRequest\r\n"
        "POST /pcapp HTTP/1.0\r\n"
        "Accept: application/*, text/*, image/*\r\n"
        "User-Agent: ZEBClient\r\n"
        "Date: <date>\r\n"
        "Authorization: Basic ********\r\n"
        "Content-Type: application/xml\r\n"
        "Host: ***.***.***.***\r\n"
        "Content-Length: " +
        std::to_string(seen->body.size()) +
        "\r\n"
        "Cache-Control: no-cache\r\n\r\n" +
        xml +
        "<COM><A>user</A><B>********</B></COM>\r\n"
        "\r\n"
        "ReceiveResponse\r\n"
        "HTTP/1.0 200 OK\r\n"
        "Content-Type: text/xml; charset=UTF-8\r\n"
        "Content-Length: 20\r\n\r\n"
        "<COM><A>ok</A></COM>"
        "---- result ----\r\n"
        "TAG=COM(4)\r\n"
        "TAG=A(0) Text=ok\r\n"
        "----------------\r\n"
        "CloseSession (error=0)\r\n";
    EXPECT_EQ(log, expected);

    // The log is read again without any normalization, so a secret cannot slip through unnoticed
    // in any part of it.
    const std::string raw = ReadFile(folder / "obxxpars.log");
    for (const std::string& secretText :
         {std::string("Pa55-word"), std::string("s3cret!"), scrambled, authorization.substr(6)})
        EXPECT_EQ(raw.find(secretText), std::string::npos) << secretText;
}

}  // namespace
