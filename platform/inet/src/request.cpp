/*
 * Carries out one HTTP/1.0 exchange: it resolves the host, connects, optionally runs a TLS
 * handshake, sends the head and any body, then reads the reply head and body. Request::Impl holds
 * the state, which moves from Created to Sending to Reply, or to Failed when a step fails. Each
 * public method wraps an Impl call in Guarded so that exceptions become codes. Every blocking step
 * is an asynchronous operation handed to the session core's Run, with a time limit and a cancel
 * action that closes the socket. Received bytes gather in `in` for the reply scanner and decoder.
 * A NetworkSeam, when set, can override resolution and connection.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "core.h"
#include "platform/ascii.h"
#include "platform/error_codes.h"
#include "reply.h"

namespace platform::inet {

namespace {

namespace asio = boost::asio;
using Tcp = asio::ip::tcp;
using TlsStream = boost::beast::ssl_stream<Tcp::socket>;
using boost::system::error_code;
using platform::ascii::EqualsNoCase;

// Size of the scratch buffer that each socket read fills when bytes cannot go straight into the
// caller's buffer.
constexpr std::size_t kReadPiece = 16 * 1024;

// Accepts the characters of an HTTP token: letters, digits and the listed symbols.
bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool ValidToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Rejects DEL and every control character except tab, CR and LF included, so a value cannot end
// its header line and start another.
bool ValidValue(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
}

// The host without the brackets of an IPv6 literal.
std::string BareHost(const std::string& host) {
    // "[::1]" becomes "::1"; any other text, host names included, is returned unchanged.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<asio::ip::address> AddressLiteral(const std::string& bare) {
    error_code ec;
    // Fails for host names, which then go to the lookup instead.
    const asio::ip::address address = asio::ip::make_address(bare, ec);
    if (ec) return std::nullopt;
    return address;
}

std::vector<Tcp::endpoint> SystemLookUp(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::vector<Tcp::endpoint> found;
    // A lookup failure yields an empty list, which the caller reports as a name not resolved.
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return found;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        // Keeps only IPv4 and IPv6 entries, and only those that fit the endpoint's storage used by
        // the memcpy below.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_in6))
            continue;
        Tcp::endpoint endpoint;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        // getaddrinfo was given no service, so the port is set here.
        endpoint.port(port);
        // getaddrinfo may return the same address more than once; duplicates are dropped and the
        // order is kept.
        if (std::find(found.begin(), found.end(), endpoint) == found.end()) found.push_back(endpoint);
    }
    ::freeaddrinfo(list);
    return found;
}

// Maps OpenSSL's verification result after a failed handshake to the closest certificate code; any
// result not listed becomes a generic invalid certificate.
Code FromVerifyResult(long result) {
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH: return error::kInternetSecCertCnInvalid;
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: return error::kInternetSecCertDateInvalid;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
        case X509_V_ERR_INVALID_CA: return error::kInternetInvalidCa;
        case X509_V_ERR_CERT_REVOKED: return error::kInternetSecCertRevoked;
        default: return error::kInternetSecInvalidCert;
    }
}

Code FromConnectError(const error_code& ec) {
    if (ec == asio::error::timed_out) return error::kInternetTimeout;
    return error::kInternetCannotConnect;
}

bool IsEndOfStream(const error_code& ec) {
    // A TLS peer that closes without a close notification counts as the end of the stream, like a
    // plain EOF; the body decoder then decides whether that end is proper.
    return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated;
}

// A failure on an established connection.
Code FromTransferError(const error_code& ec) {
    // Order matters: a time-out is recognised before the SSL category, and cancellation before the
    // catch-all reset.
    if (ec == asio::error::timed_out) return error::kInternetTimeout;
    if (ec.category() == asio::error::get_ssl_category()) return error::kInternetSecurityChannelError;
    if (ec == asio::error::operation_aborted) return error::kInternetOperationCancelled;
    // Reset, broken pipe, aborted and every other loss of the connection.
    return error::kInternetConnectionReset;
}

}  // namespace

struct Request::Impl {
    enum class State { Created, Sending, Reply, Failed };

    std::shared_ptr<detail::SessionCore> core;
    std::string host;
    std::uint16_t port;
    std::string verb;
    std::string path;
    std::uint32_t flags;
    std::vector<std::pair<std::string, std::string>> headers;

    State state = State::Created;
    Code failure = 0;
    // Body size announced through Begin, or 0 through Send; Write may not go past it.
    std::uint64_t total = 0;
    // Body bytes written so far; End requires this to equal total.
    std::uint64_t written = 0;

    std::shared_ptr<NetworkSeam> seam;
    // Holds the plain connection until Handshake moves it into tls.
    std::optional<Tcp::socket> socket;
    std::optional<TlsStream> tls;
    std::vector<char> scratch;
    // Received bytes not yet consumed: first the head being scanned, then the body bytes buffered
    // after it.
    std::string in;

    // The exchange's own deadline runs from the connect; every byte that travels extends it.
    std::optional<std::int64_t> exchangeStart;
    // Bytes sent and received since the connect; they lengthen the exchange deadline in StepLimit.
    std::uint64_t travelled = 0;

    detail::Head head;
    detail::BodyDecoder body;
    // Set only for Length framing; a chunked or read-to-end body has none.
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;

    bool Secure() const { return (flags & kFlagSecure) != 0; }
    std::uint16_t DefaultPort() const { return Secure() ? kDefaultHttpsPort : kDefaultHttpPort; }

    // The TCP socket beneath any TLS layer; closing it aborts whatever operation is pending on
    // either layer.
    Tcp::socket* Lowest() {
        if (tls) return &tls->next_layer();
        return socket ? &*socket : nullptr;
    }

    void Disconnect() noexcept {
        if (Tcp::socket* s = Lowest()) {
            error_code ignored;
            s->close(ignored);
        }
    }

    // A closed session wins over everything; a failed request keeps failing with its code.
    Code Check() {
        // Checked first, so a closed session overrides even an earlier failure code.
        if (const Code reason = core->Closed()) {
            Disconnect();
            return reason;
        }
        return state == State::Failed ? failure : error::kSuccess;
    }

    Code Fail(Code code) {
        if (const Code reason = core->Closed()) code = reason;
        // Only the first failure code is kept, and later calls return it unchanged.
        if (state != State::Failed) failure = code;
        state = State::Failed;
        Disconnect();
        return failure;
    }

    // The limit of the next step: its own, cut to what is left of the exchange's deadline. 12002
    // when nothing is left.
    Code StepLimit(std::int64_t stepMs, std::int64_t& limitMs) const {
        limitMs = stepMs;
        const std::int64_t whole = core->limits.exchange;
        // With no exchange limit, or before a connect has set exchangeStart, the step keeps its
        // own limit.
        if (whole <= 0 || !exchangeStart) return error::kSuccess;
        // travelled is capped at 2^40 so that multiplying by 1000 stays well inside int64; every
        // kExchangeAllowanceBytes bytes add one second.
        const auto allowance = static_cast<std::int64_t>(
            std::min<std::uint64_t>(travelled, std::uint64_t{1} << 40) * 1000 / kExchangeAllowanceBytes);
        // Example: a 30000 ms exchange that started at 0, with a 2000 ms allowance, at time 31000
        // has 1000 left, so a step limit of 5000 is cut to 1000.
        const std::int64_t left = *exchangeStart + whole + allowance - Progress::Now();
        if (left <= 0) return error::kInternetTimeout;
        // A step limit of 0 or less takes whatever is left of the exchange.
        if (limitMs <= 0 || left < limitMs) limitMs = left;
        return error::kSuccess;
    }

    // The code of a step that ended: the session's close reason, then its own time-out.
    Code Outcome(const detail::StepResult& r) const {
        if (const Code reason = core->Closed()) return reason;
        if (r.timedOut) return error::kInternetTimeout;
        return error::kSuccess;
    }

    detail::StepResult Never(std::int64_t limitMs) {
        // A timer set to the far end of time never fires, so only the step limit or the cancel
        // action ends this step; it stands for a connect that never completes.
        asio::steady_timer never(core->ioc, asio::steady_timer::time_point::max());
        const std::function<void()> cancel = [&] { never.cancel(); };
        return core->Run(
            limitMs,
            [&](auto handler) { never.async_wait([handler](const error_code& ec) { handler(ec, 0); }); },
            cancel);
    }

    Code Resolve(const std::string& bare, std::uint16_t toPort, std::vector<Tcp::endpoint>& endpoints) {
        // An address literal needs no lookup.
        if (const auto literal = AddressLiteral(bare)) {
            endpoints.emplace_back(*literal, toPort);
            return error::kSuccess;
        }
        return LookUp(bare, toPort, endpoints);
    }

    // Resolution runs on a thread of its own that a close abandons: a getaddrinfo under way cannot be
    // interrupted, and nothing may wait for it.
    Code LookUp(const std::string& bare, std::uint16_t toPort, std::vector<Tcp::endpoint>& endpoints) {
        struct Lookup {
            std::mutex lock;
            bool abandoned = false;  // under lock
            bool failed = false;
            std::vector<Tcp::endpoint> found;
            std::function<void(const error_code&, std::size_t)> handler;  // the I/O thread's only
        };
        // Shared with the thread, which keeps it alive after an abandoned LookUp has returned.
        const auto lookup = std::make_shared<Lookup>();
        // Nothing is pending on the I/O context while the thread looks up, so the work guard keeps
        // the context from running out of work until the result is posted.
        auto work = asio::make_work_guard(core->ioc);
        const std::function<void()> cancel = [&] {
            {
                std::lock_guard guard(lookup->lock);
                // Set under the lock, so the thread either sees the flag and posts nothing, or has
                // already posted before it was set.
                lookup->abandoned = true;
            }
            // Completes the step at once with operation_aborted, without waiting for a getaddrinfo
            // that is still blocked.
            if (auto handler = std::exchange(lookup->handler, nullptr))
                asio::post(core->ioc, [handler] { handler(asio::error::operation_aborted, 0); });
        };
        const detail::StepResult r = core->Run(
            0,
            [&](auto handler) {
                lookup->handler = handler;
                // The thread captures copies and the shared Lookup, so nothing it uses lives on
                // this call's stack.
                std::thread([lookup, bare, toPort, stand = seam, executor = core->ioc.get_executor()] {
                    std::vector<Tcp::endpoint> found;
                    const NetworkSeam::Outcome outcome =
                        stand ? stand->Resolve(bare) : NetworkSeam::Outcome::Proceed();
                    // A seam answer of Never posts nothing, so only the cancel action or a limit
                    // ends the step.
                    if (outcome.kind == NetworkSeam::Outcome::Kind::Never) return;
                    // Seam-supplied addresses that are not literals are dropped, and a Fail answer
                    // leaves found empty.
                    if (outcome.kind == NetworkSeam::Outcome::Kind::Addresses) {
                        for (const std::string& text : outcome.addresses)
                            if (const auto literal = AddressLiteral(text))
                                found.emplace_back(*literal, toPort);
                    } else if (outcome.kind != NetworkSeam::Outcome::Kind::Fail) {
                        found = SystemLookUp(bare, toPort);
                    }
                    std::lock_guard guard(lookup->lock);
                    // After a cancel the result is thrown away, because LookUp has already
                    // returned.
                    if (lookup->abandoned) return;
                    lookup->found = std::move(found);
                    asio::post(executor, [lookup] {
                        if (auto done = std::exchange(lookup->handler, nullptr)) done(error_code(), 0);
                    });
                }).detach();
            },
            cancel);
        // Releasing the guard lets the context go idle again once this step is over.
        work.reset();
        if (const Code c = Outcome(r)) return c;
        // An error and an empty list both count as a name not resolved, for example when every
        // seam address is unparsable.
        if (r.ec || lookup->found.empty()) return error::kInternetNameNotResolved;
        endpoints = std::move(lookup->found);
        return error::kSuccess;
    }

    Code ConnectOnce(Tcp::endpoint endpoint) {
        const std::int64_t limit = core->limits.connect;
        const NetworkSeam::Outcome stand =
            seam ? seam->Connect(endpoint.address().to_string(), endpoint.port())
                 : NetworkSeam::Outcome::Proceed();
        // A Divert answer connects to the seam's first address and its port instead; an unparsable
        // address fails the attempt.
        if (stand.kind == NetworkSeam::Outcome::Kind::Divert && !stand.addresses.empty()) {
            const auto literal = AddressLiteral(stand.addresses.front());
            if (!literal) return error::kInternetCannotConnect;
            endpoint = Tcp::endpoint(*literal, stand.port);
        }
        // A Fail answer is treated as a connect error with the given system code, so a time-out
        // code still maps to kInternetTimeout.
        if (stand.kind == NetworkSeam::Outcome::Kind::Fail)
            return FromConnectError(error_code(stand.error, boost::system::system_category()));
        // A Never answer waits out the connect limit; a time-out or a close becomes the result,
        // and otherwise the attempt could not connect.
        if (stand.kind == NetworkSeam::Outcome::Kind::Never) {
            const detail::StepResult r = Never(limit);
            if (const Code c = Outcome(r)) return c;
            return error::kInternetCannotConnect;
        }
        socket.emplace(core->ioc);
        error_code ec;
        socket->open(endpoint.protocol(), ec);
        if (ec) return error::kInternetCannotConnect;
        // Closing the socket aborts the pending connect when the step is cancelled.
        const std::function<void()> cancel = [&] { Disconnect(); };
        const detail::StepResult r = core->Run(
            limit,
            [&](auto handler) {
                socket->async_connect(endpoint, [handler](const error_code& e) { handler(e, 0); });
            },
            cancel);
        if (const Code c = Outcome(r)) return c;
        if (r.ec) return FromConnectError(r.ec);
        return error::kSuccess;
    }

    Code Handshake(const std::string& bare, bool literal) {
        // The TCP socket moves into the TLS stream, and from here on reads and writes go through
        // tls.
        TlsStream& stream = tls.emplace(std::move(*socket), core->TlsContext());
        socket.reset();
        SSL* ssl = stream.native_handle();
        if (literal) {
            // Address literals are checked against the certificate's IP entries; SNI carries names only.
            if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), bare.c_str()) != 1)
                return error::kInternetSecInvalidCert;
        } else if (SSL_set_tlsext_host_name(ssl, bare.c_str()) != 1 ||
                   SSL_set1_host(ssl, bare.c_str()) != 1) {
            return error::kInternetSecInvalidCert;
        }
        const std::function<void()> cancel = [&] { Disconnect(); };
        std::int64_t limit = 0;
        // The handshake is bounded by the receive limit, cut to the exchange deadline that started
        // at the connect.
        if (const Code c = StepLimit(core->limits.receive, limit)) return c;
        const detail::StepResult r = core->Run(
            limit,
            [&](auto handler) {
                stream.async_handshake(asio::ssl::stream_base::client,
                                       [handler](const error_code& e) { handler(e, 0); });
            },
            cancel);
        if (const Code c = Outcome(r)) return c;
        if (!r.ec) return error::kSuccess;
        // A failed verification gives a specific certificate code; otherwise a reset stays a reset
        // and any other failure is a channel error.
        const long verified = SSL_get_verify_result(ssl);
        if (verified != X509_V_OK) return FromVerifyResult(verified);
        if (r.ec == asio::error::connection_reset) return error::kInternetConnectionReset;
        return error::kInternetSecurityChannelError;
    }

    Code Connect() {
        // Port 0 selects the default port of the scheme chosen by kFlagSecure.
        const std::uint16_t toPort = port != 0 ? port : DefaultPort();
        const std::string bare = BareHost(host);
        std::vector<Tcp::endpoint> endpoints;
        core->Report(kStatusResolvingName);
        if (const Code c = Resolve(bare, toPort, endpoints)) return c;
        // A close during resolution ends the request here, before any connect.
        if (const Code c = core->Closed()) return c;
        core->Report(kStatusNameResolved);

        // Every attempt goes over all resolved addresses, each bounded by the connect time.
        Code last = error::kInternetCannotConnect;
        bool connected = false;
        // retries counts extra passes: with retries 2 and three addresses, up to nine connects are
        // tried, in order.
        for (std::int64_t attempt = 0; attempt <= core->limits.retries && !connected; ++attempt) {
            for (const Tcp::endpoint& endpoint : endpoints) {
                if (const Code c = core->Closed()) return c;
                core->Report(kStatusConnectingToServer);
                last = ConnectOnce(endpoint);
                if (last == error::kSuccess) {
                    connected = true;
                    break;
                }
                // A failed attempt's socket is closed and dropped, so the next attempt opens a
                // fresh one.
                Disconnect();
                socket.reset();
                if (const Code c = core->Closed()) return c;
            }
        }
        // Returns the code of the last attempt made.
        if (!connected) return last;
        core->Report(kStatusConnectedToServer);
        // Starts the exchange deadline before the handshake, so the handshake and everything after
        // it count against it.
        exchangeStart = Progress::Now();
        // TLS checks use the bare host, and an address literal switches the certificate check to
        // IP entries.
        if (Secure()) return Handshake(bare, AddressLiteral(bare).has_value());
        return error::kSuccess;
    }

    template <class Handler>
    void WriteSome(const char* data, std::size_t size, Handler handler) {
        if (tls)
            tls->async_write_some(asio::buffer(data, size), handler);
        else
            socket->async_write_some(asio::buffer(data, size), handler);
    }

    template <class Handler>
    void ReadSome(char* into, std::size_t room, Handler handler) {
        if (tls)
            tls->async_read_some(asio::buffer(into, room), handler);
        else
            socket->async_read_some(asio::buffer(into, room), handler);
    }

    // Socket writes, each bounded by `limitMs` and framed by statuses 30 and 31.
    Code WriteAll(const char* data, std::size_t size, std::int64_t limitMs, bool isBody) {
        const std::function<void()> cancel = [&] { Disconnect(); };
        std::size_t done = 0;
        // Asynchronous writes may be partial, so this loops until every byte has gone out, and
        // each write gets a fresh limit from StepLimit.
        while (done < size) {
            if (const Code c = core->Closed()) return c;
            std::int64_t limit = 0;
            if (const Code c = StepLimit(limitMs, limit)) return c;
            core->Report(kStatusSendingRequest);
            const detail::StepResult r = core->Run(
                limit,
                [&](auto handler) {
                    WriteSome(data + done, size - done,
                              [handler](const error_code& e, std::size_t n) { handler(e, n); });
                },
                cancel);
            if (const Code c = Outcome(r)) return c;
            if (r.ec) return FromTransferError(r.ec);
            core->Report(kStatusRequestSent);
            done += r.bytes;
            travelled += r.bytes;
            // Only body bytes count toward sent progress; the head does not.
            if (isBody) core->AddSent(static_cast<std::int64_t>(r.bytes));
        }
        return error::kSuccess;
    }

    // One socket read, bounded by `limitMs` and framed by statuses 40 and 41. `count` 0 with
    // success means the connection ended.
    Code ReadOnce(char* into, std::size_t room, std::int64_t limitMs, std::size_t& count) {
        count = 0;
        if (const Code c = core->Closed()) return c;
        std::int64_t limit = 0;
        if (const Code c = StepLimit(limitMs, limit)) return c;
        core->Report(kStatusReceivingResponse);
        const std::function<void()> cancel = [&] { Disconnect(); };
        const detail::StepResult r = core->Run(
            limit,
            [&](auto handler) {
                ReadSome(into, room, [handler](const error_code& e, std::size_t n) { handler(e, n); });
            },
            cancel);
        if (const Code c = Outcome(r)) return c;
        // End of stream is not an error here; it becomes a count of 0.
        if (r.ec && !IsEndOfStream(r.ec)) return FromTransferError(r.ec);
        core->Report(kStatusResponseReceived);
        count = r.ec ? 0 : r.bytes;
        travelled += count;
        return error::kSuccess;
    }

    Code ReadHead() {
        detail::HeadScanner scanner;
        // Bytes of the 1xx heads already skipped, counted toward kMaxHead together with the final
        // head.
        std::size_t interim = 0;
        while (true) {
            const auto scanned = scanner.Scan(in);
            if (scanned == detail::HeadScanner::Result::Bad) return error::kHttpInvalidServerResponse;
            if (scanned == detail::HeadScanner::Result::Complete) {
                const std::size_t length = scanner.Length();
                // The limit covers interim heads, stray line ends and this head together.
                if (interim + scanner.Dropped() + length > detail::kMaxHead)
                    return error::kHttpInvalidServerResponse;
                detail::Head parsed;
                if (!detail::ParseHead(std::string_view(in).substr(0, length), parsed))
                    return error::kHttpInvalidServerResponse;
                // Bytes after the head stay in in as the start of the body.
                in.erase(0, length);
                // An interim 1xx reply is skipped, and scanning restarts for the next head.
                if (parsed.status >= 100 && parsed.status < 200) {
                    interim += length;
                    scanner.Restart();
                    continue;
                }
                const auto plan = detail::PlanBody(parsed);
                if (!plan) return error::kHttpInvalidServerResponse;
                head = std::move(parsed);
                body = detail::BodyDecoder(*plan);
                chunked = plan->framing == detail::Framing::Chunked;
                if (plan->framing == detail::Framing::Length) contentLength = plan->length;
                // StartReceiving gets 0 when the length is unknown.
                core->StartReceiving(contentLength ? static_cast<std::int64_t>(*contentLength) : 0);
                return error::kSuccess;
            }
            // Bytes held for this reply so far; more than kMaxHead without a complete head fails
            // the reply.
            const std::size_t held = interim + scanner.Dropped() + in.size();
            if (held > detail::kMaxHead) return error::kHttpInvalidServerResponse;
            std::size_t count = 0;
            // Reads at most one byte past the limit, enough to notice a head that is too long;
            // held 65530 with kMaxHead 65536 gives a room of 7.
            const std::size_t room = std::min(scratch.size(), detail::kMaxHead + 1 - held);
            if (const Code c = ReadOnce(scratch.data(), room, core->limits.receive, count)) return c;
            // Nothing, or a head that stops short.
            if (count == 0) return error::kHttpInvalidServerResponse;
            in.append(scratch.data(), count);
        }
    }

    std::string HostField() const {
        const std::string bare = BareHost(host);
        // An IPv6 literal gets its brackets back, and the port is added only when it differs from
        // the default: "[::1]" on port 8443 gives "[::1]:8443".
        std::string field = bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
        if (port != 0 && port != DefaultPort()) field += ":" + std::to_string(port);
        return field;
    }

    bool HasHeader(std::string_view name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [&](const auto& h) { return EqualsNoCase(h.first, name); });
    }

    std::string HeadText(bool withLength) const {
        // The request line says HTTP/1.0, and the caller's headers follow in the order they were
        // added.
        std::string text = verb + " " + path + " HTTP/1.0\r\n";
        for (const auto& [name, value] : headers)
            text += name + ": " + value + "\r\n";
        // The session's agent is sent only when the caller set no User-Agent of their own.
        if (!HasHeader("User-Agent") && !core->agent.empty()) text += "User-Agent: " + core->agent + "\r\n";
        text += "Host: " + HostField() + "\r\n";
        // Content-Length carries total even when it is 0; a POST through Send sends
        // "Content-Length: 0".
        if (withLength) text += "Content-Length: " + std::to_string(total) + "\r\n";
        text += "Cache-Control: no-cache\r\n\r\n";
        return text;
    }

    Code Start(std::uint64_t bodyTotal, bool announced) {
        if (const Code c = Check()) return c;
        // Start runs only once, because a second Send or Begin finds the state past Created.
        if (state != State::Created) return error::kInternetIncorrectHandleState;
        if (!ValidToken(verb) || !IsValidHost(BareHost(host)) || !IsValidPath(path))
            return Fail(error::kInternetInvalidUrl);
        // The agent is checked here because it goes into the head as it is.
        if (!ValidValue(core->agent)) return Fail(error::kHttpInvalidHeader);
        total = bodyTotal;
        // POST always announces a length; other verbs do so only when Begin gave one.
        const std::string text = HeadText(announced || EqualsNoCase(verb, "POST"));
        // The seam is captured once, so every step of this request uses the same one.
        seam = detail::CurrentSeam();
        scratch.resize(kReadPiece);
        core->StartSending(static_cast<std::int64_t>(total));
        if (const Code c = Connect()) return Fail(c);
        // The head is sent under the send limit, while body writes use dataSend instead.
        if (const Code c = WriteAll(text.data(), text.size(), core->limits.send, false)) return Fail(c);
        state = State::Sending;
        return error::kSuccess;
    }

    Code Finish() {
        if (const Code c = ReadHead()) return Fail(c);
        state = State::Reply;
        return error::kSuccess;
    }

    Code Read(char* out, std::size_t size, std::size_t& got) {
        if (const Code c = Check()) return c;
        if (state != State::Reply) return error::kInternetIncorrectHandleState;
        // Buffered bytes are decoded first, and the socket is read only after they run out.
        while (got < size) {
            const std::size_t taken = body.Take(in, out + got, size - got);
            got += taken;
            core->AddReceived(static_cast<std::int64_t>(taken));
            if (body.Bad()) return Fail(error::kHttpInvalidServerResponse);
            // Returns as soon as the buffer is full or the body has ended, without reading
            // further.
            if (got == size || body.Done()) break;

            // With nothing buffered and a framing that needs no decoding, the read goes straight
            // into out and bypasses in; with 100 bytes left of a Length body and 4096 bytes of
            // room, at most 100 are read.
            const std::uint64_t direct = in.empty() ? body.DirectRoom() : 0;
            char* into = direct > 0 ? out + got : scratch.data();
            const std::size_t room =
                direct > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(size - got, direct))
                           : scratch.size();
            std::size_t count = 0;
            if (const Code c = ReadOnce(into, room, core->limits.dataReceive, count)) return Fail(c);
            if (count == 0) {
                // Cut before the announced length or the last chunk.
                if (!body.EndOfInput()) return Fail(error::kInternetConnectionReset);
                break;
            }
            if (direct > 0) {
                // Direct bytes never pass through Take, so the decoder and the progress count are
                // updated here.
                body.TookDirect(count);
                got += count;
                core->AddReceived(static_cast<std::int64_t>(count));
            } else {
                in.append(scratch.data(), count);
            }
        }
        return error::kSuccess;
    }
};

namespace {

// Turns exceptions from any step into codes: out of memory for allocation failures, an internal
// error for everything else.
template <class F>
Code Guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return error::kOutOfMemory;
    } catch (...) {
        return error::kInternetInternalError;
    }
}

}  // namespace

// The request shares the connection's session core and copies its host and port.
Request::Request(const Connection& connection, std::string verb, std::string path, std::uint32_t flags)
    : impl_(std::make_unique<Impl>()) {
    impl_->core = connection.core_;
    impl_->host = connection.host_;
    impl_->port = connection.port_;
    impl_->verb = std::move(verb);
    impl_->path = std::move(path);
    impl_->flags = flags;
    impl_->core->Report(kStatusHandleCreated);
}

Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

Request::~Request() {
    // A moved-from Request has no Impl.
    if (impl_) impl_->Disconnect();
}

Code Request::AddHeader(std::string_view name, std::string_view value) {
    return Guarded([&] {
        if (const Code c = impl_->Check()) return c;
        if (impl_->state != Impl::State::Created) return error::kInternetIncorrectHandleState;
        // The caller cannot add fields that this code writes itself or whose meaning it controls.
        static constexpr std::string_view kOwn[] = {"Host",       "Content-Length",    "Cache-Control",
                                                    "Connection", "Transfer-Encoding", "Expect"};
        if (!ValidToken(name) || !ValidValue(value) ||
            std::any_of(std::begin(kOwn), std::end(kOwn),
                        [&](std::string_view own) { return EqualsNoCase(own, name); }))
            return error::kHttpInvalidHeader;
        // Names match case-insensitively, so "accept" after "Accept" counts as a duplicate.
        if (impl_->HasHeader(name)) return error::kHttpHeaderAlreadyExists;
        impl_->headers.emplace_back(std::string(name), std::string(value));
        return error::kSuccess;
    });
}

Code Request::Send() {
    return Guarded([&] {
        // With no body and no announced length, the head goes out and the reply head is read at
        // once.
        if (const Code c = impl_->Start(0, false)) return c;
        return impl_->Finish();
    });
}

// total is the exact body size the caller will write before End.
Code Request::Begin(std::uint64_t total) {
    return Guarded([&] { return impl_->Start(total, true); });
}

Code Request::Write(const void* data, std::size_t size) {
    return Guarded([&] {
        if (const Code c = impl_->Check()) return c;
        if (impl_->state != Impl::State::Sending) return error::kInternetIncorrectHandleState;
        // written never exceeds total, so the subtraction cannot wrap; with total 10 and written
        // 8, a size of 3 is rejected.
        if (size > impl_->total - impl_->written) return error::kInvalidParameter;
        // A zero-size write succeeds without touching the socket, once the state is right.
        if (size == 0) return error::kSuccess;
        if (const Code c =
                impl_->WriteAll(static_cast<const char*>(data), size, impl_->core->limits.dataSend, true))
            return impl_->Fail(c);
        impl_->written += size;
        return error::kSuccess;
    });
}

Code Request::End() {
    return Guarded([&] {
        if (const Code c = impl_->Check()) return c;
        // End needs every announced byte written; a short body leaves the request in Sending.
        if (impl_->state != Impl::State::Sending || impl_->written != impl_->total)
            return error::kInternetIncorrectHandleState;
        return impl_->Finish();
    });
}

Code Request::Read(void* buffer, std::size_t size, std::size_t& got) {
    got = 0;
    // A zero-size read only reports the request's failure or a closed session.
    if (size == 0) return impl_->Check();
    if (!buffer) return error::kInvalidParameter;
    return Guarded([&] { return impl_->Read(static_cast<char*>(buffer), size, got); });
}

// Status 0 and an empty raw head until a final reply head has been read.
int Request::StatusCode() const noexcept {
    return impl_->head.status;
}

std::string_view Request::RawHead() const noexcept {
    return impl_->head.raw;
}

std::optional<std::string> Request::Header(std::string_view name) const {
    return impl_->head.Find(name);
}

std::optional<std::uint64_t> Request::ContentLength() const noexcept {
    return impl_->contentLength;
}

bool Request::Chunked() const noexcept {
    return impl_->chunked;
}

namespace {
// Matches control characters, space and DEL; bytes from 0x80 up are allowed.
bool Forbidden(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
}
}  // namespace

bool IsValidHost(std::string_view host) noexcept {
    return !host.empty() && std::none_of(host.begin(), host.end(), Forbidden);
}

bool IsValidPath(std::string_view path) noexcept {
    // A path must start with "/", so an absolute URL or "*" is rejected.
    return !path.empty() && path.front() == '/' && std::none_of(path.begin(), path.end(), Forbidden);
}

}  // namespace platform::inet
