/*
 * Tests the TLS side of the inet layer against a fake server: each case starts a
 * fakemachine::Server, and all but the last test install a LoopbackSeam so names and the default
 * port reach it. An Exchange then sends one request, and the test checks the Send code, then the
 * status and body. The test CA is trusted once for the suite before any test runs.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakemachine/pki.h"
#include "fakemachine/server.h"
#include "inet_test_util.h"
#include "platform/error_codes.h"

namespace {

using namespace inet_test;
using fakemachine::Certificate;
using fakemachine::Reply;
namespace err = platform::error;

// "localhost" and every other name resolve to 127.0.0.1 without asking the system; connecting to
// the HTTPS default port reaches the fake.
class LoopbackSeam : public inet::NetworkSeam {
public:
    explicit LoopbackSeam(std::uint16_t port) : port_(port) {}
    Outcome Resolve(const std::string&) override { return Outcome::Resolve({"127.0.0.1"}); }
    Outcome Connect(const std::string& address, std::uint16_t port) override {
        // Only the HTTPS default port is diverted; tests passing fake.Port() explicitly connect
        // there unchanged.
        return port == inet::kDefaultHttpsPort ? Outcome::Divert(address, port_) : Outcome::Proceed();
    }

private:
    std::uint16_t port_;
};

class InetTls : public ::testing::Test {
protected:
    // The test CA is trusted through SSL_CERT_FILE, set before the first TLS context is made.
    static void SetUpTestSuite() { fakemachine::TestPki::Get().Trust(); }
};

TEST_F(InetTls, CertificatesAreVerifiedAgainstTheTrustedRootsAndTheHost) {
    struct Case {
        Certificate certificate;
        std::string host;
        Code code;
    };
    // Each row pairs a certificate kind and requested host with the expected Send code, e.g. a
    // CA-signed certificate asked for as "machine.test" fails the name check.
    const Case cases[] = {
        {Certificate::CaSigned, "127.0.0.1", 0},
        {Certificate::CaSigned, "localhost", 0},
        {Certificate::SelfSigned, "127.0.0.1", err::kInternetInvalidCa},
        {Certificate::UnknownCa, "127.0.0.1", err::kInternetInvalidCa},
        {Certificate::Expired, "127.0.0.1", err::kInternetSecCertDateInvalid},
        {Certificate::WrongName, "127.0.0.1", err::kInternetSecCertCnInvalid},
        {Certificate::WrongName, "localhost", err::kInternetSecCertCnInvalid},
        {Certificate::CaSigned, "machine.test", err::kInternetSecCertCnInvalid},
    };
    for (const Case& c : cases) {
        fakemachine::Options options;
        options.tls = true;
        options.certificate = c.certificate;
        fakemachine::Server fake(options);
        fake.SetReply(Reply::Xml("<A></A>"));
        SeamGuard seam(std::make_shared<LoopbackSeam>(fake.Port()));
        Exchange x(c.host, fake.Port(), "GET", "/", inet::kFlagSecure);
        EXPECT_EQ(x.request.Send(), c.code) << c.host << " " << static_cast<int>(c.certificate);
        if (c.code != 0) {
            // A failed certificate check must stop the exchange before the fake records a request,
            // so none should arrive within 100 ms.
            EXPECT_FALSE(fake.WaitRequest(0, std::chrono::milliseconds(100)));
            continue;
        }
        EXPECT_EQ(x.request.StatusCode(), 200);
        std::string body;
        EXPECT_EQ(x.ReadAll(body), 0u);
        EXPECT_EQ(body, "<A></A>");
    }
}

TEST_F(InetTls, DefaultPortNameAndBodyRunningToTheEnd) {
    fakemachine::Options options;
    options.tls = true;
    fakemachine::Server fake(options);
    Reply toEnd;
    toEnd.body = std::string(100000, 'z');  // no Content-Length: the body ends with the connection
    fake.SetReply(toEnd);
    SeamGuard seam(std::make_shared<LoopbackSeam>(fake.Port()));
    // Port 0 is expected to mean the HTTPS default port, which the seam diverts to the fake.
    Exchange x("localhost", 0, "POST", "/pcapp/x", inet::kFlagSecure);
    ASSERT_EQ(x.request.Send(), 0u);
    std::string body;
    // With 65536-byte pieces the 100000-byte body arrives as 65536 then 34464 bytes, and the
    // closing zero-byte read ends ReadAll with 0.
    EXPECT_EQ(x.ReadAll(body, 65536), 0u);
    EXPECT_EQ(body, toEnd.body);
    const auto seen = fake.WaitRequest(0);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Header("Host"), "localhost");
    EXPECT_EQ(seen->Header("Content-Length"), "0");
}

TEST_F(InetTls, SecureRequestToAPlainServerGives12157) {
    fakemachine::Server plain;
    // No seam is installed, so the handshake meets a plain server directly.
    Exchange x("127.0.0.1", plain.Port(), "GET", "/", inet::kFlagSecure);
    EXPECT_EQ(x.request.Send(), err::kInternetSecurityChannelError);
}

}  // namespace
