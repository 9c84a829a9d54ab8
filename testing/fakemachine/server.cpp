// Asio's awaitable needs std::exchange before it is included.
#include <utility>

#include "fakemachine/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace fakemachine {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using boost::system::error_code;

// State is shared between the public methods, which take lock, and the single I/O thread. Each
// connection takes reply and handler, or the front of queued, when it is accepted. captured holds
// requests in the order they were recorded, which is when each finished reading, not their
// connection order. changed wakes WaitRequest and WaitConnections.
struct Server::State {
    Options options;
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Reply reply;
    Handler handler;
    std::deque<Reply> queued;
    std::vector<Captured> captured;
    std::size_t connections = 0;
    // One TLS context per certificate presented so far; new connections take the current one.
    // The coroutines live in the io_context and use the contexts: it is destroyed first.
    std::map<Certificate, std::unique_ptr<asio::ssl::context>> tls;
    Certificate certificate = Certificate::CaSigned;
    asio::io_context ioc;

    // Under the lock.
    void Present(Certificate which) {
        // The current certificate is set even when its context already exists. A context is built
        // once per certificate and kept, so pointers handed to earlier connections stay valid.
        // Loading errors from asio throw.
        certificate = which;
        std::unique_ptr<asio::ssl::context>& context = tls[which];
        if (context) return;
        const TestPki& pki = TestPki::Get();
        context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        context->use_certificate_chain_file(pki.CertFile(which));
        context->use_private_key_file(pki.KeyFile(which), asio::ssl::context::pem);
    }

    // Appends under the lock and notifies after releasing it, so woken waiters can take the lock
    // at once.
    void Record(Captured request) {
        {
            std::lock_guard guard(lock);
            captured.push_back(std::move(request));
        }
        changed.notify_all();
    }
};

namespace {

// 1 MiB: if a head has no blank line by then, reading stops and the request is recorded unparsed.
constexpr std::size_t kMaxRequestHead = 1 << 20;

// ASCII case-insensitive equality; the cast to unsigned char keeps tolower defined for bytes above
// 0x7F.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Strips only spaces and tabs, at both ends.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Splits at CRLF: the first line is the request line, and later lines are headers until the first
// empty one. "GET /x HTTP/1.1" gives method "GET", target "/x" and version "HTTP/1.1"; with fewer
// than two spaces only requestLine is set. Lines without a colon are skipped, and only values are
// trimmed.
void ParseRequestHead(std::string_view head, Captured& request) {
    std::size_t at = 0;
    bool first = true;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(at, end - at);
        // This lands past the end when the last line had no CRLF, which ends the loop.
        at = end + 2;
        if (first) {
            first = false;
            request.requestLine = std::string(line);
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (b != std::string_view::npos) {
                request.method = std::string(line.substr(0, a));
                request.target = std::string(line.substr(a + 1, b - a - 1));
                request.version = std::string(line.substr(b + 1));
            }
            continue;
        }
        if (line.empty()) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(Trim(line.substr(colon + 1))));
    }
}

// Reads Content-Length as a decimal number. When it is absent, empty or contains any non-digit, it
// counts as 0, so reading stops right after the head. Transfer-Encoding is not looked at.
std::uint64_t ExpectedBody(const Captured& request) {
    const auto length = request.Header("Content-Length");
    if (!length || length->empty()) return 0;
    std::uint64_t value = 0;
    for (char c : *length) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// bodySize counts every byte, while body and raw keep at most limit of them. With limit 10, 8
// bytes kept and a 5-byte piece, 2 more are kept and bodySize grows by 5.
void AddBody(Captured& request, std::string_view bytes, std::size_t limit) {
    request.bodySize += bytes.size();
    const std::size_t room = request.body.size() < limit ? limit - request.body.size() : 0;
    const std::string_view kept = bytes.substr(0, room);
    request.body.append(kept);
    request.raw.append(kept);
}

// Emits hex chunk sizes followed by the terminating zero chunk. "hello" in chunks of 2 gives
// "2\r\nhe\r\n2\r\nll\r\n1\r\no\r\n0\r\n\r\n", and an empty body gives only "0\r\n\r\n". A size of
// 0 is taken as 1 so the loop advances.
std::string ChunkedBody(const std::string& body, std::size_t chunkSize) {
    if (chunkSize == 0) chunkSize = 1;
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += chunkSize) {
        const std::size_t n = std::min(chunkSize, body.size() - at);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(body, at, n);
        out += "\r\n";
    }
    return out + "0\r\n\r\n";
}

void CloseNow(Tcp::socket& socket) {
    // Errors are ignored, because the peer or the deadline may already have closed the socket.
    error_code ignored;
    socket.shutdown(Tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// Reads and drops whatever comes until the peer or the deadline ends the connection.
template <class Stream>
asio::awaitable<void> Drain(Stream& stream) {
    // Any read error ends the loop, end of stream included, and is swallowed.
    char sink[4096];
    try {
        while (true)
            co_await stream.async_read_some(asio::buffer(sink), asio::use_awaitable);
    } catch (const boost::system::system_error&) {
    }
}

template <class Stream>
asio::awaitable<void> Pause(Stream& stream, std::chrono::milliseconds pause) {
    // The timer runs on the stream's executor, so the pause does not block other connections on
    // the same thread.
    asio::steady_timer timer(stream.get_executor(), pause);
    co_await timer.async_wait(asio::use_awaitable);
}

template <class Stream>
asio::awaitable<void> Serve(Server::State* st, Stream& stream, Tcp::socket& socket, asio::steady_timer& deadline,
                            std::size_t index, Reply reply, Handler handler) {
    // Reads one request and records it, then sends reply, or what handler makes of the request, as
    // its misbehaviour and body settings direct. The request is recorded before any reply byte is
    // sent, so tests see it even when no reply comes.
    Captured request;
    request.connection = index;
    std::string head;
    bool headDone = false;
    bool ended = false;
    std::uint64_t expected = 0;
    std::vector<char> buffer(64 * 1024);
    try {
        while (true) {
            const std::size_t n = co_await stream.async_read_some(asio::buffer(buffer), asio::use_awaitable);
            const std::string_view piece(buffer.data(), n);
            if (headDone) {
                AddBody(request, piece, st->options.captureLimit);
            } else {
                // A TLS client at a plain port: answer at once, as a plain server would.
                if (head.empty() && !st->options.tls && piece.front() == '\x16') {
                    // The first bytes become head unparsed and reading stops; the reply below
                    // still goes out in plain text.
                    head.assign(piece);
                    break;
                }
                head.append(piece);
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) {
                    // No blank line within kMaxRequestHead: reading stops and the reply goes to an
                    // unparsed request.
                    if (head.size() > kMaxRequestHead) break;
                    continue;
                }
                headDone = true;
                ParseRequestHead(std::string_view(head).substr(0, end + 4), request);
                request.raw = head.substr(0, end + 4);
                expected = ExpectedBody(request);
                // Bytes after the blank line that arrived in the same read are the start of the
                // body.
                AddBody(request, std::string_view(head).substr(end + 4), st->options.captureLimit);
            }
            // With expected at 0, the request completes right after its head; bytes beyond
            // Content-Length are still counted in bodySize.
            if (headDone && request.bodySize >= expected) {
                request.complete = true;
                break;
            }
        }
    } catch (const boost::system::system_error&) {
        // A read error or end of stream came before the request was complete. The request is still
        // recorded, but the handler is skipped and nothing is sent.
        ended = true;
    }
    if (!headDone) request.raw = head;
    // The handler sees the request before it is moved into captured, and its reply replaces the
    // one taken at accept.
    if (handler && !ended) reply = handler(request);
    st->Record(std::move(request));
    if (ended) co_return;
    // The delay comes before everything else, misbehaviours included.
    if (reply.delay.count() > 0) co_await Pause(stream, reply.delay);

    switch (reply.misbehaviour) {
        case Misbehaviour::NeverAnswer: co_await Drain(stream); co_return;
        case Misbehaviour::CloseWithoutReply: CloseNow(socket); co_return;
        // Linger on with a timeout of 0 makes close send a reset instead of a normal close.
        case Misbehaviour::Reset: {
            error_code ignored;
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
            co_return;
        }
        default: break;
    }

    // A raw reply is written verbatim, with no status line or headers built; then the send side is
    // shut down and the peer's data is drained.
    if (!reply.raw.empty()) {
        co_await asio::async_write(stream, asio::buffer(reply.raw), asio::use_awaitable);
        error_code ignored;
        socket.shutdown(Tcp::socket::shutdown_send, ignored);
        co_await Drain(stream);
        co_return;
    }
    // When asked for, the interim 100 Continue goes out before the real status line.
    if (reply.continueFirst)
        co_await asio::async_write(stream, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")),
                                   asio::use_awaitable);
    // The head holds only the given headers, in order; Content-Length appears only if the reply
    // carries it, as Reply::With adds.
    std::string text = reply.statusLine + "\r\n";
    for (const auto& [name, value] : reply.headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    co_await asio::async_write(stream, asio::buffer(text), asio::use_awaitable);
    if (reply.misbehaviour == Misbehaviour::HeadThenStall) {
        co_await Drain(stream);
        co_return;
    }

    // Chunking happens first, so closeAfter counts bytes of the encoded body, chunk size lines
    // included.
    std::string body = reply.chunked ? ChunkedBody(reply.body, reply.chunkSize) : reply.body;
    if (reply.misbehaviour == Misbehaviour::CloseAfterBodyBytes ||
        reply.misbehaviour == Misbehaviour::StallAfterBodyBytes)
        body.resize(std::min(body.size(), reply.closeAfter));
    if (reply.dripBytes > 0) {
        // An endless drip would outlive holdLimit, so its deadline is cancelled.
        if (reply.dripForever) deadline.cancel();
        // Sends dripBytes at a time, each after a pause: a 10-byte body with dripBytes 4 goes out
        // as 4, 4 and 2 bytes after three pauses.
        for (std::size_t at = 0; at < body.size(); at += reply.dripBytes) {
            co_await Pause(stream, reply.dripInterval);
            co_await asio::async_write(
                stream, asio::buffer(body.data() + at, std::min(reply.dripBytes, body.size() - at)),
                asio::use_awaitable);
        }
        // Ends when the client closes (the write fails) or the server stops.
        const std::string blanks(reply.dripBytes, ' ');
        while (reply.dripForever) {
            co_await Pause(stream, reply.dripInterval);
            co_await asio::async_write(stream, asio::buffer(blanks), asio::use_awaitable);
        }
    } else if (!body.empty()) {
        co_await asio::async_write(stream, asio::buffer(body), asio::use_awaitable);
    }
    if (reply.misbehaviour == Misbehaviour::CloseAfterBodyBytes) {
        CloseNow(socket);
        co_return;
    }
    if (reply.misbehaviour == Misbehaviour::StallAfterBodyBytes) {
        co_await Drain(stream);
        co_return;
    }
    // The end of the reply is the end of the connection; let the client close first, so that
    // nothing unread turns the close into a reset.
    error_code ignored;
    socket.shutdown(Tcp::socket::shutdown_send, ignored);
    co_await Drain(stream);
}

asio::awaitable<void> Connection(Server::State* st, Tcp::socket socket, std::size_t index, Reply reply,
                                 Handler handler, asio::ssl::context* tls) {
    // holdLimit bounds every connection: when the timer fires, the socket is closed, which fails
    // any pending read or write. The lambda holds a reference to socket; the cancel below makes it
    // see an error and leave the socket alone.
    asio::steady_timer deadline(socket.get_executor(), st->options.holdLimit);
    deadline.async_wait([&socket](const error_code& ec) {
        if (!ec) {
            error_code ignored;
            socket.close(ignored);
        }
    });
    try {
        // The connection is accepted but never read, handshaken or recorded; it is held until
        // holdLimit and then closed.
        if (reply.misbehaviour == Misbehaviour::NeverRead) {
            asio::steady_timer hold(socket.get_executor(), st->options.holdLimit);
            co_await hold.async_wait(asio::use_awaitable);
        } else if (tls) {
            // The TLS stream wraps a reference, so Serve can still shut down and close the
            // underlying socket.
            asio::ssl::stream<Tcp::socket&> stream(socket, *tls);
            // A failed handshake throws and is caught below, and no request is recorded.
            co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
            co_await Serve(st, stream, socket, deadline, index, std::move(reply), std::move(handler));
        } else {
            co_await Serve(st, socket, socket, deadline, index, std::move(reply), std::move(handler));
        }
    } catch (const std::exception&) {
        // A client that gave up, a refused certificate: the connection simply ends.
    }
    deadline.cancel();
    error_code ignored;
    socket.close(ignored);
}

// Accepts forever on the one I/O thread; each connection runs as its own detached coroutine.
asio::awaitable<void> Accept(Server::State* st, Tcp::acceptor acceptor) {
    while (true) {
        Tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
        std::size_t index = 0;
        Reply reply;
        Handler handler;
        asio::ssl::context* tls = nullptr;
        {
            std::lock_guard guard(st->lock);
            // Under the lock, each connection takes its index and the TLS context of the
            // certificate current now. It also takes either the oldest queued reply, which comes
            // without a handler, or the default reply and handler.
            index = st->connections++;
            // at cannot miss: the constructor presented options.certificate, and contexts are
            // never removed.
            if (st->options.tls) tls = st->tls.at(st->certificate).get();
            if (st->queued.empty()) {
                reply = st->reply;
                handler = st->handler;
            } else {
                reply = std::move(st->queued.front());
                st->queued.pop_front();
            }
        }
        // Wakes WaitConnections for the new count.
        st->changed.notify_all();
        asio::co_spawn(acceptor.get_executor(),
                       Connection(st, std::move(socket), index, std::move(reply), std::move(handler), tls),
                       asio::detached);
    }
}

}  // namespace

// Adds Content-Type only when it is non-empty, and always adds Content-Length from the body: body
// "abc" gives "Content-Length: 3".
Reply Reply::With(std::string statusLine, std::string body, std::string contentType) {
    Reply reply;
    reply.statusLine = std::move(statusLine);
    if (!contentType.empty()) reply.headers.emplace_back("Content-Type", std::move(contentType));
    reply.headers.emplace_back("Content-Length", std::to_string(body.size()));
    reply.body = std::move(body);
    return reply;
}

Reply Reply::Xml(std::string body) {
    return With("HTTP/1.0 200 OK", std::move(body), "text/xml; charset=UTF-8");
}

// The match ignores case, and the first header with that name wins.
std::optional<std::string> Captured::Header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCase(n, name)) return v;
    return std::nullopt;
}

// Names come in arrival order, with duplicates and their original spelling kept.
std::vector<std::string> Captured::HeaderNames() const {
    std::vector<std::string> names;
    for (const auto& header : headers)
        names.push_back(header.first);
    return names;
}

// Certificates load before anything is bound, so a loading error throws before a thread exists.
// Only loopback addresses are accepted, and port 0 lets the system choose; port_ then reads the
// port actually bound. The I/O thread starts last, after Accept has been spawned.
Server::Server(Options options) : state_(std::make_shared<State>()) {
    State* st = state_.get();
    st->options = options;
    st->reply = Reply::With("HTTP/1.0 200 OK");
    if (options.tls) st->Present(options.certificate);
    const asio::ip::address address = asio::ip::make_address(Host());
    // Tests send traffic to 127.0.0.0/8 only.
    if (!address.is_loopback()) throw std::invalid_argument("fake server: not a loopback address: " + Host());
    const Tcp::endpoint endpoint(address, options.port);
    Tcp::acceptor acceptor(st->ioc);
    acceptor.open(endpoint.protocol());
    // Keeps the IPv6 socket from also taking IPv4-mapped connections on the port.
    if (options.ipv6) acceptor.set_option(asio::ip::v6_only(true));
    if (options.smallReceiveBuffer) acceptor.set_option(asio::socket_base::receive_buffer_size(4096));
    acceptor.bind(endpoint);
    acceptor.listen();
    port_ = acceptor.local_endpoint().port();
    asio::co_spawn(st->ioc, Accept(st, std::move(acceptor)), asio::detached);
    thread_ = std::thread([st] { st->ioc.run(); });
}

Server::~Server() {
    // stop makes run return on the I/O thread, and join waits for it, so no handler runs once the
    // Server is gone.
    state_->ioc.stop();
    thread_.join();
}

std::string Server::Host() const {
    // An explicit address wins; otherwise the loopback address of the chosen family is used.
    if (!state_->options.address.empty()) return state_->options.address;
    return state_->options.ipv6 ? "::1" : "127.0.0.1";
}

// Affects only connections accepted later; each connection keeps the copy it took when accepted.
void Server::SetReply(Reply reply) {
    std::lock_guard guard(state_->lock);
    state_->reply = std::move(reply);
}

// Without TLS there is no context to switch, so this throws; connections already open keep their
// certificate.
void Server::SetCertificate(Certificate which) {
    if (!state_->options.tls) throw std::logic_error("fake server: SetCertificate without TLS");
    std::lock_guard guard(state_->lock);
    state_->Present(which);
}

// Used only by connections that take the default reply, not a queued one.
void Server::SetHandler(Handler handler) {
    std::lock_guard guard(state_->lock);
    state_->handler = std::move(handler);
}

// Each queued reply serves exactly one later connection, oldest first.
void Server::QueueReply(Reply reply) {
    std::lock_guard guard(state_->lock);
    state_->queued.push_back(std::move(reply));
}

// index counts recorded requests in record order. Returns a copy, or nothing when limit passes
// first.
std::optional<Captured> Server::WaitRequest(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    if (!state_->changed.wait_for(guard, limit, [&] { return state_->captured.size() > index; }))
        return std::nullopt;
    return state_->captured[index];
}

std::vector<Captured> Server::Requests() const {
    std::lock_guard guard(state_->lock);
    return state_->captured;
}

std::size_t Server::ConnectionCount() const {
    std::lock_guard guard(state_->lock);
    return state_->connections;
}

// Counts accepted connections, including ones that never sent a request.
bool Server::WaitConnections(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock guard(state_->lock);
    return state_->changed.wait_for(guard, limit, [&] { return state_->connections >= count; });
}

std::uint16_t RefusedPort() {
    // Computed once; an exception leaves it unset, so a later call tries again.
    static const std::uint16_t port = [] {
        // Bound but never listening, on 127.0.0.1 and on ::1 ("localhost" may resolve to either):
        // every connection attempt is refused, and no other socket can take the port while the
        // process lives.
        for (int attempt = 0; attempt < 50; ++attempt) {
            // Binding to port 0 lets the system pick; getsockname then reads the chosen port into
            // address.
            const int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (v4 < 0) throw std::runtime_error("RefusedPort: socket");
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof address;
            if (::bind(v4, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &size) != 0)
                throw std::runtime_error("RefusedPort: bind");
            const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // With no IPv6 sockets at all, the IPv4 port alone suffices, and v4 stays open to hold
            // it.
            if (v6 < 0) return ntohs(address.sin_port);  // no IPv6 at all
            sockaddr_in6 address6{};
            address6.sin6_family = AF_INET6;
            address6.sin6_addr = in6addr_loopback;
            address6.sin6_port = address.sin_port;
            // The port is kept when ::1 takes the same port, or when binding fails for another
            // reason, such as no ::1; both descriptors stay open so the port stays reserved. A
            // port already taken on ::1 closes both, and the loop tries a new one.
            if (::bind(v6, reinterpret_cast<sockaddr*>(&address6), sizeof address6) == 0 || errno != EADDRINUSE)
                return ntohs(address.sin_port);  // reserved, or no ::1 to reach
            ::close(v6);
            ::close(v4);
        }
        // Reached when ::1 already held the chosen port on all fifty attempts.
        throw std::runtime_error("RefusedPort: no port free on both loopback addresses");
    }();
    return port;
}

}  // namespace fakemachine
