#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace scout {

// A socket failure: the operation's kind and the socket error (Win32 numbering, 0 for none).
class CBSocketException : public std::exception {
public:
    enum Kind : std::int32_t {
        kCreate = 0x100,
        kBind = 0x200,
        kListen = 0x300,
        kAccept = 0x400,
        kConnect = 0x500,
        kReceive = 0x600,
        kReceiveTimeout = 0x601,
        kSend = 0x700,
        kSendTimeout = 0x701,
        kReceiveDatagram = 0x800,
        kReceiveDatagramTimeout = 0x801,
        kSendDatagram = 0x900,
        kSendDatagramTimeout = 0x901,
        kGetPeerName = 0xA00,
        kGetSockName = 0xB00,
        kGetHostByName = 0xC00,
        kGetHostByAddr = 0xD00,
        kGetLocalHostName = 0xE00,
        kClose = 0xF00,
    };

    CBSocketException(std::int32_t kind, std::uint32_t code) noexcept;

    std::int32_t Kind() const noexcept { return kind_; }
    std::uint32_t Code() const noexcept { return code_; }
    // The kind's name; "Unknown" for a kind not in the table.
    static const char* KindName(std::int32_t kind) noexcept;

    // "<name> error #<code>", or "<name> error" for code 0, cut to `size` - 1 units and ended by a
    // NUL. False only for a null or empty buffer.
    bool GetErrorMessage(char16_t* buffer, std::uint32_t size) const noexcept;
    std::u16string Message() const;
    const char* what() const noexcept override { return message_; }

private:
    std::int32_t kind_;
    std::uint32_t code_;
    char message_[200];
};

// A datagram socket whose operations wait with a time-out on the socket's own I/O context. The
// socket belongs to one thread at a time; others reach it only by posting into that context.
class CBSocket {
public:
    using Endpoint = boost::asio::ip::udp::endpoint;
    static constexpr std::size_t kMaxDatagram = 8192;

    CBSocket();
    CBSocket(const CBSocket&) = delete;
    CBSocket& operator=(const CBSocket&) = delete;
    virtual ~CBSocket();

    bool IsOpen() const noexcept { return socket_.is_open(); }

    // Waits up to `wait` for one datagram. 0 when none came (or it was empty); otherwise the
    // datagram's real length, which is more than `size` when it did not fit and was cut.
    // Throws kReceiveDatagram.
    std::size_t ReceiveDatagram(char* buffer, std::size_t size, Endpoint& sender,
                                std::chrono::milliseconds wait = std::chrono::seconds(1));
    // Sends one datagram within `seconds`. Throws kSendDatagramTimeout or kSendDatagram.
    void SendDatagram(const void* data, std::size_t length, const Endpoint& to, int seconds);

protected:
    void CloseSocket() noexcept;

    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::steady_timer timer_;
};

// A UDP socket for the search: a receiving one with its own thread that queues every datagram,
// or a sending one that broadcasts.
class CUBSocket : public CBSocket {
public:
    enum Flags : int { kReceiving = 1, kSending = 2, kBroadcast = 4 };

    struct Datagram {
        std::string bytes;
        Endpoint sender;
    };

    CUBSocket() = default;
    ~CUBSocket() override;

    // Receiving (flag 1): bound to `ipv4` (any address for null or empty) and `port`. Sending
    // (flag 2, broadcasting with flag 4): bound to `ipv4` and port 0, sending to `port`. Neither
    // flag: nothing is opened. 1 on success, else 0 with the failure logged.
    int Open(const char* ipv4, int flags, std::uint16_t port);
    // Stops the receive thread and closes the socket.
    void Close() noexcept;

    // The dotted IPv4 address of this host on the network: $OBXSCOUT_LOCAL_ADDRESS, else the first
    // interface that is up, not loopback and has one. Throws kGetLocalHostName.
    static std::string GetLocalAddress();
    // Where the search is broadcast: $OBXSCOUT_BROADCAST_ADDRESS, else 255.255.255.255. Throws
    // kGetHostByName.
    static boost::asio::ip::address_v4 GetBroadcastAddress();

    // One datagram to the broadcast address and this socket's port. 1 on success, else 0 with the
    // failure logged.
    int SendBroadcast(const void* data, std::size_t length, int seconds);

    std::uint16_t Port() const noexcept { return port_; }
    void SetReceiveTime(int seconds) noexcept { receiveTime_ = seconds; }
    // Starts the receive thread, which collects for the receive time.
    void StartReceiving();
    // Ends the collection early, from any thread, without waiting; Peek then runs dry. Quick and
    // non-blocking.
    void Interrupt() noexcept;

    // The first queued datagram, left in the queue; waits while the queue is empty and the receive
    // thread runs. Null once both are over. The datagram stays valid until it is popped.
    const Datagram* Peek();
    bool Pop();
    void Clear();

private:
    void ReceiveThread() noexcept;
    void StopReceiving() noexcept;

    std::uint16_t port_ = 0;
    int receiveTime_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex mutex_;  // the queue and the running flag
    std::condition_variable wake_;
    std::deque<Datagram> queue_;
    bool running_ = false;
};

}  // namespace scout
