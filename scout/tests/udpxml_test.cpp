/*
 * Runs full searches through CUDPXmlCom against a responder on loopback. It covers the request
 * sent, how a free receive port is picked, which replies are kept and how the others are logged,
 * duplicate answers, and refused settings or address variables. The Search fixture gives the
 * search and the responder unique loopback addresses and points the two address variables at them,
 * so the broadcast reaches this responder. Run returns what DoGetServers gives: the tests expect 0
 * for a finished search and 3 for a failed one.
 */
#include <gtest/gtest.h>

#include <map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "responder.h"
#include "scout_test_support.h"
#include "scoutlog.h"
#include "udpxml.h"

namespace {

using namespace scout_test;
using boost::asio::ip::udp;
using scout::CMfpAddr;
using scout::CUDPXmlCom;
using scout::MfpText;
using searchresponder::Machine;

// Builds depth nested SERVERRESPONSE elements; 300 levels must be refused as a parse error.
std::string Nested(int depth) {
    std::string xml;
    for (int i = 0; i < depth; ++i)
        xml += "<SERVERRESPONSE>";
    for (int i = 0; i < depth; ++i)
        xml += "</SERVERRESPONSE>";
    return xml;
}

// The exact request text the responder must receive, naming the local address and the receive port
// the search bound.
std::string Request(const std::string& local, std::uint16_t port) {
    return "<?xml version=\"1.0\" "
           "encoding=\"UTF-8\"?>\r\n<SERVERREQUEST><COM>GETSERVERS</COM><PARAM><RESPTYPE>"
           "RESPONSEDIRECT</RESPTYPE><IP4ADRS>" +
           local + "</IP4ADRS><PORT>" + std::to_string(port) + "</PORT></PARAM></SERVERREQUEST>\r\n";
}

// A search from an address of this test to a responder of its own, on loopback only.
class Search : public ::testing::Test {
protected:
    // local_ and responder_ are declared before the two ScopedEnv members, whose initializers read
    // them. The send port is the responder's port and the receive port is random. One-second
    // timeouts keep each search short.
    Search()
        : local_(searchresponder::UniqueLoopbackAddress()),
          responder_(searchresponder::UniqueLoopbackAddress(), 0),
          localEnv_("OBXSCOUT_LOCAL_ADDRESS", local_),
          broadcastEnv_("OBXSCOUT_BROADCAST_ADDRESS", responder_.Address()) {
        settings_.sendPort = responder_.Port();
        settings_.receivePort = searchresponder::RandomPort();
        settings_.sendTimeout = 1;
        settings_.receiveTimeout = 1;
    }

    int Run(std::vector<CMfpAddr>& found) {
        CUDPXmlCom search;
        search.SetSettings(settings_);
        return search.DoGetServers(found);
    }

    // A machine whose replies come from an address of its own.
    static Machine From(const std::string& sender, std::string reply, int repeat = 1) {
        return Machine{sender, std::move(reply), repeat};
    }

    // Keys the found records by IPv4 text; emplace leaves out a second record with the same
    // address.
    static std::map<std::u16string, CMfpAddr> ByAddress(const std::vector<CMfpAddr>& found) {
        std::map<std::u16string, CMfpAddr> map;
        for (const CMfpAddr& record : found)
            map.emplace(scout::GetMfpText(record, MfpText::IPv4), record);
        return map;
    }

    TestLog log_;
    std::string local_;
    searchresponder::Responder responder_;
    ScopedEnv localEnv_, broadcastEnv_;
    scout::SearchSettings settings_;
    boost::asio::io_context io_;
};

// With no script the responder answers nothing, so the search finds nothing, yet it still returns
// 0 after one request.
TEST_F(Search, TheRequestIsTheWireFormForTheLocalAddressAndBoundPort) {
    std::vector<CMfpAddr> found;
    EXPECT_EQ(Run(found), 0);
    EXPECT_TRUE(found.empty());
    ASSERT_EQ(responder_.Requests().size(), 1u);
    EXPECT_EQ(responder_.Requests()[0], Request(local_, settings_.receivePort));
    const std::string log = WithoutStamps(log_.Text());
    EXPECT_NE(log.find("Send(port=" + std::to_string(settings_.sendPort) + ", size="), std::string::npos)
        << log;
    EXPECT_NE(log.find("End receiving\r\n"), std::string::npos) << log;
}

// When the receive port is held, the search logs the bind error and binds the next port, and the
// request names that port.
TEST_F(Search, ABusyReceivePortGivesTheNextOne) {
    udp::socket holder(io_, udp::endpoint(boost::asio::ip::make_address_v4(local_), settings_.receivePort));
    std::vector<CMfpAddr> found;
    EXPECT_EQ(Run(found), 0);
    ASSERT_EQ(responder_.Requests().size(), 1u);
    EXPECT_EQ(responder_.Requests()[0], Request(local_, settings_.receivePort + 1));
    EXPECT_NE(log_.Text().find("Bind error #10048"), std::string::npos);
}

// Ten candidate ports are counted from the set one in 16 bits. From 65535 they run 65535, 0, then
// 1 to 8, with 0 skipped. As root, 65535 and 1 to 7 are held, so eight bind errors come before
// port 8 succeeds. Otherwise 65535 is busy and 1 to 8 are refused, nine failures in all, and the
// search returns 3.
TEST_F(Search, PortsAreTriedFrom65535ThenFromOneSkippingZero) {
    settings_.receivePort = 65535;
    std::vector<udp::socket> holders;
    holders.emplace_back(io_, udp::endpoint(boost::asio::ip::make_address_v4(local_), 65535));
    std::vector<CMfpAddr> found;
    if (IsRoot()) {
        for (std::uint16_t port = 1; port <= 7; ++port)
            holders.emplace_back(io_, udp::endpoint(boost::asio::ip::make_address_v4(local_), port));
        EXPECT_EQ(Run(found), 0);
        ASSERT_EQ(responder_.Requests().size(), 1u);
        EXPECT_EQ(responder_.Requests()[0], Request(local_, 8));
        const std::vector<std::string> lines = Lines(log_.Text());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Bind error #10048"), 8);
    } else {
        // Ports below 1024 are refused to others than root: all eight fail after 65535.
        EXPECT_EQ(Run(found), 3);
        const std::vector<std::string> lines = Lines(log_.Text());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Bind error #10048"), 1);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Message: Bind error #5"), 8);
    }
}

// All ten ports from the receive port on are held, so the search fails before sending any request.
TEST_F(Search, NoFreePortAmongTheTenFailsTheSearch) {
    std::vector<udp::socket> holders;
    for (int i = 0; i < 10; ++i)
        holders.emplace_back(io_, udp::endpoint(boost::asio::ip::make_address_v4(local_),
                                                static_cast<std::uint16_t>(settings_.receivePort + i)));
    std::vector<CMfpAddr> found;
    EXPECT_EQ(Run(found), 3);
    EXPECT_TRUE(responder_.Requests().empty());
}

// Each case replies from its own sender address, so every kept record can be told apart and every
// logged line matched. COM must be GETSERVERS in upper case, DETAILS must exist, and IP4ADRS must
// equal the sender; a reply without IP4ADRS is also dropped. Bad port texts keep 80 and 443, while
// numbers beyond 16 bits wrap, 70000 to 4464 and -1 to 65535. Empty and 9000-byte datagrams never
// reach the parser.
TEST_F(Search, EachReplyIsTakenOrLoggedAndSkippedAndTheSearchGoesOn) {
    using searchresponder::Reply;
    struct Case {
        std::string name;
        std::string reply;  // "%" stands for the machine's own address
        bool kept;
        std::string logged;  // a line the log must hold
    };
    const Case cases[] = {
        {"full", searchresponder::MachineReply("%", "Alpha", 8080, 8443), true, ""},
        {"lower-case COM", Reply({{"IP4ADRS", "%"}}, "getservers"), false,
         "udpxml(341) : Process Error\r\nMessage: GETSERVERS\r\n"},
        {"no ports", Reply({{"IP4ADRS", "%"}, {"HWNAME", "NoPorts"}}), true, ""},
        {"long name", Reply({{"IP4ADRS", "%"}, {"HWNAME", std::string(50, 'n')}}), true, ""},
        {"no DETAILS", "<SERVERRESPONSE><COM>GETSERVERS</COM></SERVERRESPONSE>", false,
         "udpxml(345) : Process Error\r\nMessage: DETAILS\r\n"},
        {"no IP4ADRS", Reply({{"HWNAME", "x"}}), false, ""},
        {"malformed", "<SERVERRESPONSE><COM>GETSERVERS</COM><DETAILS><IP4ADRS>%</IP4ADRS></DET", false,
         "udpxml(328) : Process Error\r\n"},
        {"too deep", Nested(300), false, "udpxml(328) : Process Error\r\n"},
        {"no SERVERRESPONSE", "<OTHER><COM>GETSERVERS</COM><DETAILS><IP4ADRS>%</IP4ADRS></DETAILS></OTHER>",
         false, ""},
        {"no COM", "<SERVERRESPONSE><DETAILS><IP4ADRS>%</IP4ADRS></DETAILS></SERVERRESPONSE>", false,
         "udpxml(336) : Process Error\r\nMessage: COM\r\n"},
        {"foreign IP4ADRS", Reply({{"IP4ADRS", "127.1.1.1"}}), false,
         "udpxml(350) : Process Error\r\nMessage: IP4ADRS 127.1.1.1 is not the sender %\r\n"},
        {"bad port texts", Reply({{"IP4ADRS", "%"}, {"HTTP", "8x"}, {"HTTPS", "99999999999"}}), true, ""},
        {"wide port", Reply({{"IP4ADRS", "%"}, {"HTTP", "70000"}, {"HTTPS", "-1"}}), true, ""},
        {"invalid UTF-8", Reply({{"IP4ADRS", "%"}, {"HWNAME", "a\xFF"}}), true, ""},
        {"Japanese name", Reply({{"IP4ADRS", "%"}, {"HWNAME", "\xE8\xA4\x87\xE5\x90\x88\xE6\xA9\x9F"}}), true,
         ""},
        {"empty datagram", "", false, ""},
        {"oversized datagram", Reply({{"IP4ADRS", "%"}, {"HWNAME", std::string(9000, 'o')}}), false,
         "udpsock(270) : Process Error\r\n"},
    };
    std::vector<Machine> script;
    std::map<std::string, std::string> addressOf;
    for (const Case& c : cases) {
        const std::string sender = searchresponder::UniqueLoopbackAddress();
        addressOf[c.name] = sender;
        std::string reply = c.reply;
        // Puts the sender's address wherever the reply text holds %.
        for (std::size_t at; (at = reply.find('%')) != std::string::npos;)
            reply.replace(at, 1, sender);
        script.push_back(From(sender, reply));
    }
    responder_.SetScript(script);

    std::vector<CMfpAddr> found;
    EXPECT_EQ(Run(found), 0);
    const auto byAddress = ByAddress(found);
    const std::string log = log_.Text();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string& sender = addressOf[c.name];
        EXPECT_EQ(byAddress.count(scout::Widen(sender)), c.kept ? 1u : 0u);
        std::string logged = c.logged;
        for (std::size_t at; (at = logged.find('%')) != std::string::npos;)
            logged.replace(at, 1, sender);
        // An empty logged text means no log line is checked for that case.
        if (!logged.empty()) {
            EXPECT_NE(log.find(logged), std::string::npos) << log;
        }
    }
    // Seven cases are kept: full, no ports, long name, bad port texts, wide port, invalid UTF-8
    // and Japanese name.
    EXPECT_EQ(found.size(), 7u);

    const auto text = [&](const std::string& name, MfpText which) {
        return std::u16string(scout::GetMfpText(byAddress.at(scout::Widen(addressOf[name])), which));
    };
    const auto ports = [&](const std::string& name) {
        const CMfpAddr& record = byAddress.at(scout::Widen(addressOf[name]));
        return std::make_pair(record.HTTPPort, record.HTTPSPort);
    };
    EXPECT_EQ(text("full", MfpText::MachineName), u"Alpha");
    EXPECT_EQ(text("full", MfpText::IPv6), u"fe80::1");
    EXPECT_EQ(text("full", MfpText::NetBIOSName), u"NB-Alpha");
    EXPECT_EQ(text("full", MfpText::RomVersion), u"1.00");
    EXPECT_EQ(ports("full"), std::make_pair(std::uint16_t{8080}, std::uint16_t{8443}));
    EXPECT_EQ(ports("no ports"), std::make_pair(std::uint16_t{80}, std::uint16_t{443}));
    // The 50-character HWNAME is cut to the 40-unit MachineName limit.
    EXPECT_EQ(text("long name", MfpText::MachineName), std::u16string(40, u'n'));
    EXPECT_EQ(ports("bad port texts"), std::make_pair(std::uint16_t{80}, std::uint16_t{443}));
    EXPECT_EQ(ports("wide port"), std::make_pair(std::uint16_t{4464}, std::uint16_t{65535}));
    EXPECT_EQ(text("invalid UTF-8", MfpText::MachineName), u"a\uFFFD");
    EXPECT_EQ(text("Japanese name", MfpText::MachineName), u"複合機");
}

// Each machine replies twice, yet the result holds one record per address.
TEST_F(Search, MachinesAnsweringTwiceAreKeptOnce) {
    const std::string a = searchresponder::UniqueLoopbackAddress(),
                      b = searchresponder::UniqueLoopbackAddress();
    responder_.SetScript({From(a, searchresponder::MachineReply(a, "A"), 2),
                          From(b, searchresponder::MachineReply(b, "B"), 2)});
    std::vector<CMfpAddr> found;
    EXPECT_EQ(Run(found), 0);
    const auto byAddress = ByAddress(found);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(byAddress.count(scout::Widen(a)), 1u);
    EXPECT_EQ(byAddress.count(scout::Widen(b)), 1u);
}

// Each case puts one value out of range: a zero send port, a zero send timeout, a zero receive
// port, or a receive timeout of 61. The tuples list send port, send timeout, receive port and
// receive timeout, while SearchSettings takes both ports first, hence the reordered braces.
TEST_F(Search, SettingsOutOfRangeFailWithTheirLine) {
    const std::tuple<std::uint16_t, std::int32_t, std::uint16_t, std::int32_t> cases[] = {
        {0, 4, 61000, 4}, {61000, 0, 61000, 4}, {61000, 4, 0, 4}, {61000, 4, 61000, 61}};
    for (const auto& [sendPort, sendTimeout, receivePort, receiveTimeout] : cases) {
        settings_ = {sendPort, receivePort, sendTimeout, receiveTimeout};
        std::vector<CMfpAddr> found;
        EXPECT_EQ(Run(found), 3);
        // The failure logs the four values in this form, and no request is sent.
        char line[128];
        std::snprintf(line, sizeof line, "DoGetServers send=%d:%d recv=%d:%d\r\n", sendPort, sendTimeout,
                      receivePort, receiveTimeout);
        EXPECT_NE(log_.Text().find(line), std::string::npos) << line;
    }
    EXPECT_TRUE(responder_.Requests().empty());
}

// A variable that is not an address makes the search fail with 3 and log the socket exception with
// code 87 under the kind's own message; no request goes out.
TEST_F(Search, AnAddressVariableThatIsNoAddressFailsTheSearch) {
    for (const char* variable : {"OBXSCOUT_LOCAL_ADDRESS", "OBXSCOUT_BROADCAST_ADDRESS"}) {
        ScopedEnv bad(variable, "not-an-address");
        std::vector<CMfpAddr> found;
        EXPECT_EQ(Run(found), 3) << variable;
    }
    const std::string log = log_.Text();
    EXPECT_NE(
        log.find("udpxml(200) : CBSocketException Error(87)\r\nMessage: GetLocalHostName error #87\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("udpxml(200) : CBSocketException Error(87)\r\nMessage: GetHosyByName error #87\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(responder_.Requests().empty());
}

}  // namespace
