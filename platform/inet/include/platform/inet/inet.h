#pragma once

// The request layer with WinINet's shape: a session (agent, options, cancellation), a connection
// (host and port) and a request (head, body in pieces, reply head, reply body in pieces), speaking
// HTTP/1.0 and HTTPS directly over Boost.Asio, Boost.Beast and OpenSSL.
//
// Threads: a session and everything made from it are used by one thread at a time, which also runs
// all of the session's I/O. Session::Close, Session::ClosedReason and Session::GetProgress may be
// called from any thread at any time.
//
// Results: every working call returns a Code, 0 on success, else a WinINet or Win32 number of
// platform/error_codes.h.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::inet {

using Code = std::uint32_t;

namespace detail {
struct SessionCore;
}

// Status notifications, in WinINet's numbering.
inline constexpr std::uint32_t kStatusResolvingName = 10;
inline constexpr std::uint32_t kStatusNameResolved = 11;
inline constexpr std::uint32_t kStatusConnectingToServer = 20;
inline constexpr std::uint32_t kStatusConnectedToServer = 21;
inline constexpr std::uint32_t kStatusSendingRequest = 30;
inline constexpr std::uint32_t kStatusRequestSent = 31;
inline constexpr std::uint32_t kStatusReceivingResponse = 40;
inline constexpr std::uint32_t kStatusResponseReceived = 41;
inline constexpr std::uint32_t kStatusHandleCreated = 60;

// Session options, in WinINet's numbering; times in milliseconds, 0 or less for no limit.
enum class Option : std::uint32_t {
    ConnectTimeout = 2,      // each connect attempt (default 10000)
    ConnectRetries = 3,      // attempts after the first one (default 0; negative counts as 0)
    SendTimeout = 5,         // each socket write of the request head (default 60000)
    ReceiveTimeout = 6,      // each socket read of the reply head, and the TLS handshake (60000)
    DataSendTimeout = 7,     // each socket write of the body (default 60000)
    DataReceiveTimeout = 8,  // each socket read of the reply body (default 60000)
    ConnectedState = 50,     // accepted and ignored: there is no offline mode
    // Not WinINet's: the whole exchange after the connect (TLS handshake, request, reply head and
    // body) ends within this time plus one second for every kExchangeAllowanceBytes that travelled,
    // however the peer trickles; then 12002. 0 or less: no limit (the default).
    ExchangeTimeout = 1000,
};

// What each second of an exchange's allowance buys: a peer slower than this on average is taken for
// one that trickles to hold the exchange.
inline constexpr std::int64_t kExchangeAllowanceBytes = 16 * 1024;

// Request flags, in WinINet's numbering. Only kFlagSecure changes anything: there is no cache.
inline constexpr std::uint32_t kFlagSecure = 0x00800000;
inline constexpr std::uint32_t kFlagNoCacheWrite = 0x04000000;
inline constexpr std::uint32_t kFlagReload = 0x80000000;

inline constexpr std::uint16_t kDefaultHttpPort = 80;
inline constexpr std::uint16_t kDefaultHttpsPort = 443;

// Both connect directly: there is no proxy.
enum class AccessType : std::int32_t { Preconfig = 0, Direct = 1 };

// What a watchdog on another thread reads while the session works. Ticks are milliseconds of the
// steady clock (Progress::Now). Byte counts are body bytes: sent by Request::Write, delivered by
// Request::Read.
class Progress {
public:
    struct Mark {
        std::uint32_t status;  // the last status notification, 0 before the first
        std::int64_t tick;     // when it came, or the last progress after it
    };

    static std::int64_t Now() noexcept;

    // The last status and its tick, read together.
    Mark Last() const noexcept;
    std::int64_t ToSend() const noexcept { return toSend_.load(); }
    std::int64_t Sent() const noexcept { return sent_.load(); }
    std::int64_t ToReceive() const noexcept { return toReceive_.load(); }
    std::int64_t Received() const noexcept { return received_.load(); }
    // Set when the session is made and when a request starts sending; cleared by status 40.
    bool Sending() const noexcept { return sending_.load(); }

private:
    friend struct detail::SessionCore;

    void Report(std::uint32_t status) noexcept;
    void StartSending(std::int64_t total) noexcept;
    void AddSent(std::int64_t count) noexcept;
    void StartReceiving(std::int64_t total) noexcept;
    void AddReceived(std::int64_t count) noexcept;

    // Status in the top 16 bits, tick below: one store sets both.
    std::atomic<std::uint64_t> mark_{0};
    std::atomic<std::int64_t> toSend_{0}, sent_{0}, toReceive_{0}, received_{0};
    std::atomic<bool> sending_{true};
};

// InternetOpen's counterpart: opening does no I/O. A session joins the calling thread's current
// platform::Canceller (platform/cancel.h): cancelling that closes it with 12017, and a session made
// under a cancelled one is closed from the start.
class Session {
public:
    explicit Session(std::string agent, AccessType access = AccessType::Direct);
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Closes with 12017 what is still open of it.
    ~Session();

    const std::string& Agent() const noexcept;
    AccessType Access() const noexcept;

    // Unknown options give 12009 (invalid option).
    Code SetOption(Option option, std::int64_t value);
    std::int64_t GetOption(Option option) const;

    // Called on the session's I/O thread right after each status notification was recorded.
    void SetStatusObserver(std::function<void(std::uint32_t status)> observer);

    // From any thread, never blocks, idempotent (the first reason stays): a call blocked in the
    // session returns promptly with `reason` (0 counts as 12017), and every later call on the
    // session, its connections and its requests fails with it.
    void Close(Code reason) noexcept;
    // 0 while open, else the reason of the first Close.
    Code ClosedReason() const noexcept;
    const Progress& GetProgress() const noexcept;

private:
    friend class Connection;
    std::shared_ptr<detail::SessionCore> core_;
};

// InternetConnect's counterpart: stores the host and the port, does no I/O. Port 0 is the scheme's
// default (80, or 443 for a secure request). The host is a name or an address literal; an IPv6
// literal may come with or without brackets.
class Connection {
public:
    Connection(const Session& session, std::string host, std::uint16_t port);

    const std::string& Host() const noexcept { return host_; }
    std::uint16_t Port() const noexcept { return port_; }

private:
    friend class Request;
    std::shared_ptr<detail::SessionCore> core_;
    std::string host_;
    std::uint16_t port_;
};

// Texts that reach the request line may come from the machines: a host or path holding a byte of
// 0x20 or below or 0x7F, or a path that does not start with "/", is refused (12005) before
// anything is sent.
bool IsValidHost(std::string_view host) noexcept;
bool IsValidPath(std::string_view path) noexcept;

// One request on its own connection (HttpOpenRequest, HttpSendRequest(Ex), InternetWriteFile,
// HttpEndRequest, HttpQueryInfo, InternetReadFile). Making one reports status 60 and does no I/O.
//
// Wire: "VERB path HTTP/1.0", the added headers in their order, User-Agent with the session's agent
// unless one was added, Host (without the port when it is the scheme's default), Content-Length for
// POST or a body, "Cache-Control: no-cache", an empty line. Redirects are replies like others.
class Request {
public:
    Request(const Connection& connection, std::string verb, std::string path, std::uint32_t flags);
    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
    ~Request();

    // Adds "name: value" if no header of that name was added yet (12155 otherwise). Names the layer
    // writes itself (Host, Content-Length, Cache-Control, Connection, Transfer-Encoding, Expect), and
    // names or values with control bytes, give 12153. Only before sending.
    Code AddHeader(std::string_view name, std::string_view value);

    // Resolves, connects (TLS included), sends the head without a body and reads the reply head.
    // A host or path with a byte <= 0x20 or 0x7F, or a path not starting with '/', gives 12005 and
    // sends nothing.
    Code Send();
    // As Send, but announces a body of `total` bytes and returns once the head is sent.
    Code Begin(std::uint64_t total);
    // Writes the next piece of the body (87 past `total`).
    Code Write(const void* data, std::size_t size);
    // After exactly `total` bytes (else 12019): reads the reply head.
    Code End();

    // Fills `buffer` unless the reply ends first: `got` is below `size` only at its end, 0 after it.
    // On failure `got` still counts the bytes placed in the buffer.
    Code Read(void* buffer, std::size_t size, std::size_t& got);

    // The reply (after Send or End succeeded; interim 1xx replies are skipped).
    int StatusCode() const noexcept;
    // The head as received: status line and header lines up to and with the empty line.
    std::string_view RawHead() const noexcept;
    // The first header of that name (case-insensitive), without surrounding blanks.
    std::optional<std::string> Header(std::string_view name) const;
    // The body length that frames the reply: a Content-Length of decimal digits alone. Empty when
    // the reply runs to the end of the connection or is chunked.
    std::optional<std::uint64_t> ContentLength() const noexcept;
    bool Chunked() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::inet
