/*
 * Gives the search a UDP socket on Boost.Asio whose calls wait with a time-out. CBSocket starts
 * each receive or send as an asynchronous operation and races it against a timer on its own
 * io_context, and whichever handler runs first cancels the other. CUBSocket opens the socket
 * either bound for receiving or as a broadcasting sender. The receiving one starts a thread that
 * calls ReceiveDatagram in short steps until the receive time ends or Interrupt sets the stop
 * flag, and pushes each datagram into a queue that Peek and Pop drain under mutex_. Failures
 * travel as CBSocketException, which Open and SendBroadcast catch, log and turn into 0.
 */
#include "udpsock.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/asio/post.hpp>

#include "platform/deadline.h"
#include "platform/error_codes.h"
#include "scoutlog.h"

namespace scout {
namespace {

using boost::asio::ip::udp;

// Socket errors in the Win32 numbering; errno values the mapping does not know stay as they are.
std::uint32_t SocketCode(const boost::system::error_code& error) {
    // System and generic categories carry errno values, so only they go through the Win32 mapping;
    // codes from other categories, such as Asio's own, are returned as their raw value.
    if (error.category() == boost::system::system_category() ||
        error.category() == boost::system::generic_category())
        return platform::error::FromErrnoOrSelf(error.value());
    return static_cast<std::uint32_t>(error.value());
}

[[noreturn]] void Throw(std::int32_t kind, const boost::system::error_code& error) {
    throw CBSocketException(kind, SocketCode(error));
}

// inet_pton takes only dotted IPv4 text and writes the address in network byte order, so ntohl
// turns it into the host-order integer that address_v4 is built from; null text or a parse failure
// gives nullopt.
std::optional<boost::asio::ip::address_v4> DottedAddress(const char* text) {
    in_addr address{};
    if (!text || ::inet_pton(AF_INET, text, &address) != 1) return std::nullopt;
    return boost::asio::ip::address_v4(ntohl(address.s_addr));
}

template <class... Args>
std::u16string Format(const char* format, Args... args) {
    char text[128];
    std::snprintf(text, sizeof text, format, args...);
    return Widen(text);
}

}  // namespace

// Kind kBind with code 5 reads "Bind error #5"; code 0 drops the number. The text lives in
// message_, so what() needs no allocation.
CBSocketException::CBSocketException(std::int32_t kind, std::uint32_t code) noexcept
    : kind_(kind), code_(code) {
    if (code_ != 0) {
        std::snprintf(message_, sizeof message_, "%s error #%d", KindName(kind_), static_cast<int>(code_));
    } else {
        std::snprintf(message_, sizeof message_, "%s error", KindName(kind_));
    }
}

const char* CBSocketException::KindName(std::int32_t kind) noexcept {
    switch (kind) {
        case kCreate: return "Create";
        case kBind: return "Bind";
        case kListen: return "Listen";
        case kAccept: return "Accept";
        case kConnect: return "Connect";
        case kReceive: return "Receive";
        case kReceiveTimeout: return "Receive timeout";
        case kSend: return "Send";
        case kSendTimeout: return "Send timeout";
        case kReceiveDatagram: return "ReceiveDatagram";
        case kReceiveDatagramTimeout: return "ReceiveDatagram timeout";
        case kSendDatagram: return "SendDatagram";
        case kSendDatagramTimeout: return "SendDatagram timeout";
        case kGetPeerName: return "GetPerrName";
        case kGetSockName: return "GetSockName";
        case kGetHostByName: return "GetHosyByName";
        case kGetHostByAddr: return "GetHostByAddr";
        case kGetLocalHostName: return "GetLocalHostName";
        case kClose: return "Close";
        default: return "Unknown";
    }
}

// Each byte becomes one UTF-16 unit of the same value: with size 5 and message "Bind error", the
// buffer holds "Bind" and a NUL at index 4. A cut message still returns true.
bool CBSocketException::GetErrorMessage(char16_t* buffer, std::uint32_t size) const noexcept {
    if (!buffer || size == 0) return false;
    std::uint32_t i = 0;
    for (; i + 1 < size && message_[i] != '\0'; ++i)
        buffer[i] = static_cast<unsigned char>(message_[i]);
    buffer[i] = u'\0';
    return true;
}

std::u16string CBSocketException::Message() const {
    return Widen(message_);
}

CBSocket::CBSocket() : socket_(io_), timer_(io_) {}

CBSocket::~CBSocket() {
    CloseSocket();
}

void CBSocket::CloseSocket() noexcept {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

// The receive and the timer run as two handlers on io_, and run() returns once both have finished;
// restart() is needed because the previous run left the context stopped.
std::size_t CBSocket::ReceiveDatagram(char* buffer, std::size_t size, Endpoint& sender,
                                      std::chrono::milliseconds wait) {
    std::optional<boost::system::error_code> result;
    std::size_t length = 0;
    bool timedOut = false;
    // MSG_TRUNC: the result is the datagram's real length, so a cut one shows.
    socket_.async_receive_from(boost::asio::buffer(buffer, size), sender, MSG_TRUNC,
                               [&](const boost::system::error_code& error, std::size_t bytes) {
                                   result = error;
                                   length = bytes;
                                   timer_.cancel();
                               });
    timer_.expires_after(wait);
    timer_.async_wait([&](const boost::system::error_code& error) {
        // An error means the receive completed and cancelled the timer; a set result means it
        // completed just as the timer fired. Otherwise the socket is cancelled, which makes the
        // receive handler run with operation_aborted.
        if (error || result) return;
        timedOut = true;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    });
    io_.restart();
    io_.run();
    // Checked before result, since a timed-out receive still ends with an abort error. A time-out
    // is not a failure here and yields 0, the same as an empty datagram; an error from a socket
    // closed by Interrupt throws.
    if (timedOut) return 0;
    if (!result || *result)
        Throw(CBSocketException::kReceiveDatagram, result ? *result : boost::asio::error::operation_aborted);
    return length;
}

// Same race as ReceiveDatagram, but a time-out here throws kSendDatagramTimeout with code 0
// instead of returning.
void CBSocket::SendDatagram(const void* data, std::size_t length, const Endpoint& to, int seconds) {
    std::optional<boost::system::error_code> result;
    bool timedOut = false;
    socket_.async_send_to(boost::asio::buffer(data, length), to,
                          [&](const boost::system::error_code& error, std::size_t) {
                              result = error;
                              timer_.cancel();
                          });
    timer_.expires_after(std::chrono::seconds(seconds));
    timer_.async_wait([&](const boost::system::error_code& error) {
        if (error || result) return;
        timedOut = true;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
    });
    io_.restart();
    io_.run();
    if (timedOut) throw CBSocketException(CBSocketException::kSendDatagramTimeout, 0);
    if (!result || *result)
        Throw(CBSocketException::kSendDatagram, result ? *result : boost::asio::error::operation_aborted);
}

CUBSocket::~CUBSocket() {
    Close();
}

// port_ is stored first, so Port() reports it even when no socket opens. Close and Clear end any
// earlier thread, socket and queued datagrams. An unparsable address fails as kBind with
// kInvalidParameter and is caught below like a socket error.
int CUBSocket::Open(const char* ipv4, int flags, std::uint16_t port) {
    port_ = port;
    Close();
    Clear();
    if (!(flags & (kReceiving | kSending))) return 0;
    try {
        boost::system::error_code error;
        boost::asio::ip::address_v4 local = boost::asio::ip::address_v4::any();
        if (ipv4 && *ipv4) {
            const auto address = DottedAddress(ipv4);
            if (!address)
                throw CBSocketException(CBSocketException::kBind, platform::error::kInvalidParameter);
            local = *address;
        }
        socket_.open(udp::v4(), error);
        if (error) Throw(CBSocketException::kCreate, error);
        // A receiver binds to `port` itself; a sender binds port 0 so the system picks its source
        // port, and `port` only names the destination that SendBroadcast uses. kBroadcast takes
        // effect only on the sending path.
        if (flags & kReceiving) {
            socket_.bind(udp::endpoint(local, port), error);
            if (error) Throw(CBSocketException::kBind, error);
        } else {
            if (flags & kBroadcast) {
                socket_.set_option(boost::asio::socket_base::broadcast(true), error);
                if (error) Throw(CBSocketException::kCreate, error);
            }
            socket_.bind(udp::endpoint(local, 0), error);
            if (error) Throw(CBSocketException::kBind, error);
        }
        return 1;
    } catch (const CBSocketException& failure) {
        LogException(site::kSocketOpen, failure);
        CloseSocket();
        return 0;
    }
}

void CUBSocket::Close() noexcept {
    StopReceiving();
    CloseSocket();
}

// A set variable must parse as dotted IPv4 but is returned as its own text. Otherwise the loop
// stops at the first up, non-loopback IPv4 interface in getifaddrs order, and the list is freed
// before the empty case throws.
std::string CUBSocket::GetLocalAddress() {
    if (const char* configured = std::getenv("OBXSCOUT_LOCAL_ADDRESS")) {
        if (!DottedAddress(configured)) {
            const std::string why =
                "OBXSCOUT_LOCAL_ADDRESS is not a dotted IPv4 address: " + std::string(configured);
            Log().ProcessError(site::kLocalAddress, why.c_str());
            throw CBSocketException(CBSocketException::kGetLocalHostName, platform::error::kInvalidParameter);
        }
        return configured;
    }
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        const int error = errno;
        Log().ProcessError(site::kLocalAddress, "The network interfaces cannot be listed");
        throw CBSocketException(CBSocketException::kGetLocalHostName,
                                platform::error::FromErrnoOrSelf(error));
    }
    std::string found;
    for (const ifaddrs* entry = interfaces; entry && found.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(interfaces);
    if (found.empty()) {
        Log().ProcessError(site::kLocalAddress, "No network interface is up with an IPv4 address");
        throw CBSocketException(CBSocketException::kGetLocalHostName, 0);
    }
    return found;
}

boost::asio::ip::address_v4 CUBSocket::GetBroadcastAddress() {
    const char* configured = std::getenv("OBXSCOUT_BROADCAST_ADDRESS");
    // An empty variable counts as set but unparsable, so it throws rather than falling back to
    // 255.255.255.255.
    if (!configured) return boost::asio::ip::address_v4::broadcast();
    const auto address = DottedAddress(configured);
    if (!address) {
        const std::string why =
            "OBXSCOUT_BROADCAST_ADDRESS is not a dotted IPv4 address: " + std::string(configured);
        Log().ProcessError(site::kBroadcastAddress, why.c_str());
        throw CBSocketException(CBSocketException::kGetHostByName, platform::error::kInvalidParameter);
    }
    return *address;
}

// The log records only sends that succeeded; a failed address lookup or send goes to LogException
// and yields 0.
int CUBSocket::SendBroadcast(const void* data, std::size_t length, int seconds) {
    try {
        SendDatagram(data, length, Endpoint(GetBroadcastAddress(), port_), seconds);
        debuglog::SearchLog& log = Log();
        if (log.Enabled()) {
            log.Message(Format("Send(port=%d, size=%d)\r\n", port_, static_cast<int>(length)), false);
            log.Raw(std::string_view(static_cast<const char*>(data), length), 1);
        }
        return 1;
    } catch (const CBSocketException& failure) {
        LogException(site::kSocketSend, failure);
        return 0;
    }
}

// StopReceiving first keeps at most one thread. running_ is true before the thread exists, so a
// Peek right after this call waits instead of returning null; if thread creation throws, the flag
// is reset so Peek cannot block forever.
void CUBSocket::StartReceiving() {
    StopReceiving();
    stop_.store(false);
    {
        std::lock_guard lock(mutex_);
        running_ = true;
    }
    try {
        thread_ = std::thread([this] { ReceiveThread(); });
    } catch (...) {
        std::lock_guard lock(mutex_);
        running_ = false;
        throw;
    }
}

void CUBSocket::Interrupt() noexcept {
    // Set before the close is posted: the close makes the pending receive fail, and the thread
    // tells that failure from a real one by this flag.
    stop_.store(true);
    // The socket belongs to the receive thread: it is closed there, inside its own context.
    try {
        boost::asio::post(io_, [this] {
            CloseSocket();
            timer_.cancel();
        });
    } catch (...) {
        // Without the close the thread still sees the flag within its one-second receive step.
    }
}

void CUBSocket::StopReceiving() noexcept {
    if (!thread_.joinable()) return;
    Interrupt();
    thread_.join();
    // A close that the thread did not take any more runs now, so that it cannot hit a later use.
    io_.restart();
    io_.poll();
}

// Collects for receiveTime_ seconds from its start, each wait bounded by one second through Bound
// so stop_ is seen between steps. The ceil rounds up, so a sub-millisecond remainder does not
// become a zero wait.
void CUBSocket::ReceiveThread() noexcept {
    debuglog::SearchLog& log = Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log.Message(Format("Begin receiving(port=%d, timeout=%d)\r\n", port_, receiveTime_));
    try {
        std::vector<char> buffer(kMaxDatagram);
        const auto end = platform::Deadline::After(std::chrono::seconds(receiveTime_));
        for (;;) {
            if (stop_.load() || end.Expired()) break;
            const auto step = std::chrono::ceil<std::chrono::milliseconds>(end.Bound(std::chrono::seconds(1)));
            Endpoint sender;
            std::size_t length = 0;
            try {
                length = ReceiveDatagram(buffer.data(), buffer.size(), sender, step);
            } catch (const CBSocketException&) {
                // A receive error after Interrupt is the expected result of the posted close and
                // ends the loop normally, still logging the end line; any other error leaves
                // through the outer catch.
                if (stop_.load()) break;
                throw;
            }
            // Zero covers both a step that timed out and an empty datagram.
            if (length == 0) continue;
            if (length > buffer.size()) {
                // One stray datagram must not end the collection: it is dropped, the rest goes on.
                const std::string why = "Datagram of " + std::to_string(length) + " bytes from " +
                                        sender.address().to_string() + " discarded";
                log.ProcessError(site::kOversized, why.c_str());
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(Datagram{std::string(buffer.data(), length), sender});
            }
            wake_.notify_all();
            if (log.Enabled()) {
                log.Message(Format("Receive(%dbytes)\r\n", static_cast<int>(length)));
                log.Raw(std::string_view(buffer.data(), length), 0);
            }
        }
        log.Message(u"End receiving\r\n");
    } catch (const std::exception& failure) {
        LogException(site::kReceiveThread, failure);
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    wake_.notify_all();
}

// The predicate is rechecked after every wake, so spurious wake-ups do not return early. The
// pointer stays valid while the thread appends, because push_back on a deque keeps references to
// existing elements; Pop or Clear ends it.
const CUBSocket::Datagram* CUBSocket::Peek() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty() || !running_; });
    return queue_.empty() ? nullptr : &queue_.front();
}

bool CUBSocket::Pop() {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    queue_.pop_front();
    return true;
}

void CUBSocket::Clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
}

}  // namespace scout
