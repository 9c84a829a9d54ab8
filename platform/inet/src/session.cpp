/*
 * Keeps the shared state of an internet session in a core that the Session, and each Connection
 * made from it, hold through shared ownership: agent, access type, limits, status observer,
 * progress counters and the closing reason. Closing happens once. The first reason stored wins,
 * and the abort hook is then posted to the session's I/O context so it runs on the thread that
 * owns the sockets. A session made while a canceller is current on the thread registers to close
 * itself when that canceller fires. Progress packs the last status and its time into one atomic
 * word, so a reader on another thread sees both together.
 */
#include <mutex>
#include <new>

#include <openssl/ssl.h>

#include "core.h"
#include "platform/error_codes.h"

namespace platform::inet {

namespace {

// The top 16 bits of a mark hold the status and the low 48 bits the millisecond tick; 2^48 ms is
// about 8,900 years before the tick wraps inside the mask.
constexpr int kStatusShift = 48;
constexpr std::uint64_t kTickMask = (std::uint64_t{1} << kStatusShift) - 1;

// Guards only the seam pointer. CurrentSeam hands out a copy, so the caller keeps its seam alive
// even if SetNetworkSeam replaces it meanwhile.
std::mutex seamLock;
std::shared_ptr<NetworkSeam> seam;

}  // namespace

// Milliseconds of the monotonic clock, so marks do not move with wall-clock changes; only the
// difference between two values means anything.
std::int64_t Progress::Now() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Progress::Mark Progress::Last() const noexcept {
    // One load gives the status and the time from the same Report, never a status from one call
    // and a tick from another; a mark of (5 << 48) | 1200 splits into status 5 and tick 1200.
    const std::uint64_t mark = mark_.load();
    return {static_cast<std::uint32_t>(mark >> kStatusShift), static_cast<std::int64_t>(mark & kTickMask)};
}

void Progress::Report(std::uint32_t status) noexcept {
    // Reaching the response phase ends the send phase, so sending_ goes false before the new mark
    // is published.
    if (status == kStatusReceivingResponse) sending_.store(false);
    mark_.store((std::uint64_t{status} << kStatusShift) | (static_cast<std::uint64_t>(Now()) & kTickMask));
}

void Progress::StartSending(std::int64_t total) noexcept {
    // The counters are reset before sending_ is raised, so a reader that sees sending_ true finds
    // the new total and a zero count.
    toSend_.store(total);
    sent_.store(0);
    sending_.store(true);
}

void Progress::AddSent(std::int64_t count) noexcept {
    sent_.fetch_add(count);
}

void Progress::StartReceiving(std::int64_t total) noexcept {
    // Only the counters are reset; no flag marks the receive phase.
    toReceive_.store(total);
    received_.store(0);
}

void Progress::AddReceived(std::int64_t count) noexcept {
    received_.fetch_add(count);
}

namespace detail {

void SessionCore::Close(Code reason) noexcept {
    // Zero is the value that marks the core as open, so it cannot be stored as a closing reason
    // and becomes a cancellation.
    if (reason == 0) reason = error::kInternetOperationCancelled;
    Code open = 0;
    // Only the first caller swaps 0 for its reason. Later calls, from the destructor, a canceller
    // or another thread, keep the first reason and return without posting again.
    if (!closed.compare_exchange_strong(open, reason)) return;
    try {
        // Only the session's own thread touches its sockets; it runs this inside its blocked step.
        boost::asio::post(ioc, [this] {
            if (abort) (*abort)();
        });
    } catch (...) {
        // Without the post a blocked step ends at its own limit; the flag already fails the rest.
    }
}

boost::asio::ssl::context& SessionCore::TlsContext() {
    // Built on first use and kept for the rest of the core's life, shared by every TLS connection
    // of the session.
    if (!tls) {
        // Made here rather than by Asio, which would lower the minimum protocol to TLS 1.0: the
        // system's settings stay, TLS 1.2 or later.
        SSL_CTX* native = SSL_CTX_new(TLS_client_method());
        if (!native) throw std::bad_alloc();
        SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
        std::unique_ptr<boost::asio::ssl::context> context;
        try {
            // The Asio context takes over the native handle; only if its construction throws is
            // the handle still ours to free.
            context = std::make_unique<boost::asio::ssl::context>(native);
        } catch (...) {
            SSL_CTX_free(native);
            throw;
        }
        context->set_default_verify_paths();
        // Peers are checked against the system's default trust store, and a certificate that fails
        // verification fails the handshake.
        context->set_verify_mode(boost::asio::ssl::verify_peer);
        // A peer that closes without close_notify ends the body like a plain connection's end;
        // framing by length still tells a cut reply.
        SSL_CTX_set_options(context->native_handle(), SSL_OP_IGNORE_UNEXPECTED_EOF);
        tls = std::move(context);
    }
    return *tls;
}

std::shared_ptr<NetworkSeam> CurrentSeam() {
    std::lock_guard lock(seamLock);
    return seam;
}

}  // namespace detail

void SetNetworkSeam(std::shared_ptr<NetworkSeam> replacement) {
    std::lock_guard lock(seamLock);
    seam = std::move(replacement);
}

Session::Session(std::string agent, AccessType access)
    : core_(std::make_shared<detail::SessionCore>(std::move(agent), access)) {
    if (const auto canceller = platform::CurrentCanceller()) {
        // The callback holds a raw core pointer. The pointer stays valid because the registration
        // is stored in the core itself and unregisters when the core is destroyed.
        detail::SessionCore* core = core_.get();
        core_->cancellation =
            canceller->Register([core] { core->Close(error::kInternetOperationCancelled); });
    }
}

Session::Session(Session&&) noexcept = default;

Session& Session::operator=(Session&& other) noexcept {
    if (this != &other) {
        // The replaced session's core is closed before it is let go, so any Connection still
        // holding that core sees it closed rather than live.
        if (core_) core_->Close(error::kInternetOperationCancelled);
        core_ = std::move(other.core_);
    }
    return *this;
}

Session::~Session() {
    // A moved-from session has no core and closes nothing.
    if (core_) core_->Close(error::kInternetOperationCancelled);
}

const std::string& Session::Agent() const noexcept {
    return core_->agent;
}

AccessType Session::Access() const noexcept {
    return core_->access;
}

Code Session::SetOption(Option option, std::int64_t value) {
    detail::Limits& l = core_->limits;
    switch (option) {
        case Option::ConnectTimeout: l.connect = value; break;
        // Negative retry counts are stored as zero; the timeouts are stored as given, negative
        // values included.
        case Option::ConnectRetries: l.retries = value < 0 ? 0 : value; break;
        case Option::SendTimeout: l.send = value; break;
        case Option::ReceiveTimeout: l.receive = value; break;
        case Option::DataSendTimeout: l.dataSend = value; break;
        case Option::DataReceiveTimeout: l.dataReceive = value; break;
        case Option::ExchangeTimeout: l.exchange = value; break;
        // Accepted and ignored; GetOption always reports 1 for it.
        case Option::ConnectedState: break;
        default: return error::kInternetInvalidOption;
    }
    return error::kSuccess;
}

std::int64_t Session::GetOption(Option option) const {
    const detail::Limits& l = core_->limits;
    switch (option) {
        case Option::ConnectTimeout: return l.connect;
        case Option::ConnectRetries: return l.retries;
        case Option::SendTimeout: return l.send;
        case Option::ReceiveTimeout: return l.receive;
        case Option::DataSendTimeout: return l.dataSend;
        case Option::DataReceiveTimeout: return l.dataReceive;
        case Option::ExchangeTimeout: return l.exchange;
        case Option::ConnectedState: return 1;
        // Unknown options read as 0 instead of failing.
        default: return 0;
    }
}

void Session::SetStatusObserver(std::function<void(std::uint32_t)> observer) {
    core_->observer = std::move(observer);
}

void Session::Close(Code reason) noexcept {
    if (core_) core_->Close(reason);
}

Code Session::ClosedReason() const noexcept {
    // A moved-from session reports itself cancelled; otherwise the core's recorded reason is
    // returned.
    return core_ ? core_->Closed() : error::kInternetOperationCancelled;
}

const Progress& Session::GetProgress() const noexcept {
    return core_->progress;
}

// The connection shares the session's core, so it keeps the limits, progress and closed state even
// if the Session is moved or destroyed first.
Connection::Connection(const Session& session, std::string host, std::uint16_t port)
    : core_(session.core_), host_(std::move(host)), port_(port) {}

}  // namespace platform::inet
