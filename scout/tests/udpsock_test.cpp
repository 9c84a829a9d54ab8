/*
 * Checks the UDP socket wrapper: the text of its exceptions, the receiving thread that queues
 * datagrams for Peek and Pop, closing mid-receive, bind failures, broadcast sending, and the
 * environment variables that give the local and broadcast addresses. The Receiving fixture sends
 * from a plain Boost.Asio socket on a loopback address of its own, so each datagram's sender can
 * be checked. Log text is read through TestLog, with stamps stripped where a search spans them.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "responder.h"
#include "scout_test_support.h"
#include "scoutlog.h"
#include "udpsock.h"

namespace {

using namespace scout_test;
using boost::asio::ip::udp;
using scout::CBSocketException;
using scout::CUBSocket;

// A known kind prints its name, followed by "#code" only when the code is not zero. An unknown
// kind, such as 0x1234 or 0x902, prints "Unknown error".
TEST(SocketException, MessagesNameTheKindAndTheCode) {
    const std::tuple<std::int32_t, std::uint32_t, const char*> cases[] = {
        {0x901, 0, "SendDatagram timeout error"},
        {0x200, 10048, "Bind error #10048"},
        {0x800, 5, "ReceiveDatagram error #5"},
        {0xE00, 0, "GetLocalHostName error"},
        {0xC00, 0, "GetHosyByName error"},
        {0xA00, 1, "GetPerrName error #1"},
        {0x1234, 0, "Unknown error"},
        {0x902, 7, "Unknown error #7"},
    };
    for (const auto& [kind, code, text] : cases) {
        const CBSocketException failure(kind, code);
        EXPECT_STREQ(failure.what(), text);
        EXPECT_EQ(failure.Message(), scout::Widen(text));
    }
}

// The size counts the terminating NUL. Size 5 gives the four characters "Bind" plus a NUL and
// leaves buffer[5] untouched. Size 1 gives only the NUL, and size 0 or a null buffer gives false.
TEST(SocketException, TheMessageIsCutToTheBufferLessOne) {
    const CBSocketException failure(0x200, 10048);
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_TRUE(failure.GetErrorMessage(buffer, 5));
    EXPECT_EQ(std::u16string(buffer), u"Bind");
    EXPECT_EQ(buffer[5], u'#') << "nothing written beyond the size";
    EXPECT_TRUE(failure.GetErrorMessage(buffer, 1));
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_FALSE(failure.GetErrorMessage(buffer, 0));
    EXPECT_FALSE(failure.GetErrorMessage(nullptr, 8));
}

// A receiving socket on an address of this test, and a plain socket that sends to it.
class Receiving : public ::testing::Test {
protected:
    // out_ is bound to a second unique loopback address on an ephemeral port, apart from local_.
    // io_ must be declared before out_, which is built from it.
    Receiving()
        : local_(searchresponder::UniqueLoopbackAddress()), port_(searchresponder::RandomPort()), out_(io_) {
        out_.open(udp::v4());
        out_.bind(
            udp::endpoint(boost::asio::ip::make_address_v4(searchresponder::UniqueLoopbackAddress()), 0));
    }
    void Send(const std::string& bytes) {
        out_.send_to(boost::asio::buffer(bytes),
                     udp::endpoint(boost::asio::ip::make_address_v4(local_), port_));
    }
    // Takes datagrams until Peek gives null, which happens only once the receiving thread has
    // ended, and checks that each came from out_.
    std::vector<std::string> Drain(CUBSocket& socket) {
        std::vector<std::string> got;
        while (const CUBSocket::Datagram* datagram = socket.Peek()) {
            got.push_back(datagram->bytes);
            EXPECT_EQ(datagram->sender.address(), out_.local_endpoint().address());
            socket.Pop();
        }
        return got;
    }

    TestLog log_;
    std::string local_;
    std::uint16_t port_;
    boost::asio::io_context io_;
    udp::socket out_;
};

// Datagrams sent before StartReceiving still arrive, because the socket is already bound. The
// empty datagram is dropped silently and the 9000-byte one is logged and dropped, while 8192 bytes
// is accepted. After one second with nothing new, the thread ends.
TEST_F(Receiving, DatagramsComeInArrivalOrderWithoutEmptyOrOversizedOnes) {
    CUBSocket socket;
    ASSERT_EQ(socket.Open(local_.c_str(), CUBSocket::kReceiving, port_), 1);
    socket.SetReceiveTime(1);
    Send("one");
    Send("");
    Send(std::string(9000, 'x'));
    Send("two");
    Send(std::string(8192, 'y'));
    socket.StartReceiving();
    Send("three");
    EXPECT_EQ(Drain(socket), (std::vector<std::string>{"one", "two", std::string(8192, 'y'), "three"}));
    EXPECT_EQ(socket.Peek(), nullptr) << "the thread has ended";
    const std::string log = WithoutStamps(log_.Text());
    EXPECT_NE(log.find("Begin receiving(port=" + std::to_string(port_) + ", timeout=1)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("udpsock(270) : Process Error\r\nMessage: Datagram of 9000 bytes from "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Receive(3bytes)\r\none"), std::string::npos) << log;
    EXPECT_NE(log.find("End receiving\r\n"), std::string::npos) << log;
}

// Before StartReceiving there is no thread, so Peek returns null at once. After it starts, Peek
// blocks until the datagram sent 200 ms later arrives. Once the two-second receive time passes,
// Peek gives null and Pop gives false.
TEST_F(Receiving, PeekWaitsForTheNextDatagramAndGivesNullOnceTheThreadHasEnded) {
    CUBSocket socket;
    ASSERT_EQ(socket.Open(local_.c_str(), CUBSocket::kReceiving, port_), 1);
    EXPECT_EQ(socket.Peek(), nullptr) << "no thread: nothing to wait for";
    socket.SetReceiveTime(2);
    socket.StartReceiving();
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Send("late");
    });
    const CUBSocket::Datagram* datagram = socket.Peek();
    later.join();
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->bytes, "late");
    EXPECT_TRUE(socket.Pop());
    EXPECT_EQ(socket.Peek(), nullptr);
    EXPECT_FALSE(socket.Pop());
}

// Destroying a socket whose thread waits up to 60 seconds must return without that wait and free
// the port, so a second Open on the same port succeeds.
TEST_F(Receiving, ClosingMidReceiveEndsTheThreadAtOnce) {
    {
        CUBSocket socket;
        ASSERT_EQ(socket.Open(local_.c_str(), CUBSocket::kReceiving, port_), 1);
        socket.SetReceiveTime(60);
        socket.StartReceiving();
        Send("one");
    }
    CUBSocket again;
    ASSERT_EQ(again.Open(local_.c_str(), CUBSocket::kReceiving, port_), 1) << "the port is free again";
    again.SetReceiveTime(60);
    again.StartReceiving();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again.Close();
    EXPECT_FALSE(again.IsOpen());
    EXPECT_EQ(again.Peek(), nullptr);
    EXPECT_EQ(WithoutStamps(log_.Text()).find("udpsock(282)"), std::string::npos) << "a close is no failure";
}

// The holder keeps the address and port bound, so Open returns 0 and logs the bind failure with
// code 10048.
TEST_F(Receiving, ABusyPortIsRefusedWithABindLine) {
    udp::socket holder(io_, udp::endpoint(boost::asio::ip::make_address_v4(local_), port_));
    CUBSocket socket;
    EXPECT_EQ(socket.Open(local_.c_str(), CUBSocket::kReceiving, port_), 0);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_NE(
        log_.Text().find("udpsock(96) : CBSocketException Error(10048)\r\nMessage: Bind error #10048\r\n"),
        std::string::npos)
        << log_.Text();
}

// Open needs kReceiving or kSending; neither no flag nor kBroadcast alone opens a socket.
TEST_F(Receiving, WithoutAFlagNothingIsOpened) {
    CUBSocket socket;
    EXPECT_EQ(socket.Open(local_.c_str(), 0, port_), 0);
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.Open(local_.c_str(), CUBSocket::kBroadcast, port_), 0);
    EXPECT_FALSE(socket.IsOpen());
}

// The broadcast variable points at local_, so the broadcast sent from the sender's address reaches
// the receiving socket there.
TEST_F(Receiving, ABroadcastGoesToTheConfiguredAddressFromTheLocalOne) {
    const std::string sender = searchresponder::UniqueLoopbackAddress();
    ScopedEnv broadcast("OBXSCOUT_BROADCAST_ADDRESS", local_);
    CUBSocket in, out;
    ASSERT_EQ(in.Open(local_.c_str(), CUBSocket::kReceiving, port_), 1);
    ASSERT_EQ(out.Open(sender.c_str(), CUBSocket::kSending | CUBSocket::kBroadcast, port_), 1);
    EXPECT_EQ(out.SendBroadcast("hello", 5, 1), 1);
    in.SetReceiveTime(1);
    in.StartReceiving();
    const CUBSocket::Datagram* datagram = in.Peek();
    ASSERT_NE(datagram, nullptr);
    EXPECT_EQ(datagram->bytes, "hello");
    EXPECT_EQ(datagram->sender.address().to_string(), sender);
    EXPECT_NE(log_.Text().find("Send(port=" + std::to_string(port_) + ", size=5)\r\nhello\r\n"),
              std::string::npos)
        << log_.Text();
}

// Only a full four-part dotted address is accepted. A host name, the short form 127.1, a part
// above 255, an empty value and a leading blank all throw. A bad local address throws
// kGetLocalHostName and a bad broadcast address throws kGetHostByName, each with its own log line.
TEST(LocalAddress, TheVariablesDecideAndMustBeDottedAddresses) {
    TestLog log;
    {
        ScopedEnv local("OBXSCOUT_LOCAL_ADDRESS", "127.9.8.7");
        EXPECT_EQ(CUBSocket::GetLocalAddress(), "127.9.8.7");
    }
    {
        ScopedEnv broadcast("OBXSCOUT_BROADCAST_ADDRESS", "127.9.8.6");
        EXPECT_EQ(CUBSocket::GetBroadcastAddress().to_string(), "127.9.8.6");
    }
    for (const char* bad : {"localhost", "127.1", "127.0.0.256", "", " 127.0.0.1"}) {
        SCOPED_TRACE(bad);
        ScopedEnv local("OBXSCOUT_LOCAL_ADDRESS", bad), broadcast("OBXSCOUT_BROADCAST_ADDRESS", bad);
        try {
            CUBSocket::GetLocalAddress();
            ADD_FAILURE() << "accepted";
        } catch (const CBSocketException& failure) {
            EXPECT_EQ(failure.Kind(), CBSocketException::kGetLocalHostName);
        }
        try {
            CUBSocket::GetBroadcastAddress();
            ADD_FAILURE() << "accepted";
        } catch (const CBSocketException& failure) {
            EXPECT_EQ(failure.Kind(), CBSocketException::kGetHostByName);
        }
    }
    const std::string text = log.Text();
    EXPECT_NE(
        text.find("udpsock(160) : Process Error\r\nMessage: OBXSCOUT_LOCAL_ADDRESS is not a dotted IPv4 "
                  "address: localhost\r\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("udpsock(170) : Process Error\r\nMessage: OBXSCOUT_BROADCAST_ADDRESS is not"),
              std::string::npos)
        << text;
}

}  // namespace
