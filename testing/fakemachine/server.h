#pragma once

// A loopback stand-in for a machine's HTTP(S) service that tests start in-process: it captures
// every request byte for byte and answers with scripted replies, misbehaving on request.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakemachine/pki.h"

namespace fakemachine {

enum class Misbehaviour {
    None,
    NeverAnswer,          // read the request, then say nothing
    HeadThenStall,        // send the head, then nothing
    CloseAfterBodyBytes,  // send the head and Reply::closeAfter body bytes, then close
    CloseWithoutReply,    // read the request, then close
    Reset,                // read the request, then reset the connection (linger 0)
    NeverRead,            // never read the request (see Options::smallReceiveBuffer)
    StallAfterBodyBytes,  // send the head and Reply::closeAfter body bytes, then nothing
};

// One reply, written as scripted: any status line, the headers verbatim and in order (so they may
// be wrong), then the body.
struct Reply {
    std::string statusLine = "HTTP/1.0 200 OK";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool chunked = false;  // send the body in chunked coding, chunkSize bytes a chunk
    std::size_t chunkSize = 7;
    bool continueFirst = false;  // an interim "HTTP/1.1 100 Continue" before the reply
    Misbehaviour misbehaviour = Misbehaviour::None;
    std::size_t closeAfter = 0;
    // When dripBytes > 0 the body (as sent, chunk framing included) goes out dripBytes at a time,
    // each piece after a pause of dripInterval.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripInterval{0};
    // With dripBytes and a dripInterval above 0: after the body the drip goes on with blanks for as
    // long as the client reads, and Options::holdLimit does not end the connection.
    bool dripForever = false;
    // When not empty: these bytes alone are the reply (garbage, a cut head...), then the end.
    std::string raw;
    // A pause after the request was read, before anything is answered.
    std::chrono::milliseconds delay{0};

    // Status line, Content-Type (when not empty), Content-Length of the body, the body.
    static Reply With(std::string statusLine, std::string body = {}, std::string contentType = {});
    // 200 with an XML body.
    static Reply Xml(std::string body);
};

// One request as the fake saw it.
struct Captured {
    std::size_t connection = 0;  // which connection (0 for the first accepted)
    std::string raw;             // the bytes as received (the body part up to the capture limit)
    std::string requestLine;
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // in order; values without blanks around
    std::string body;                                          // up to the capture limit
    std::uint64_t bodySize = 0;                                // every body byte received
    bool complete = false;  // the head ended and Content-Length's body arrived

    std::optional<std::string> Header(std::string_view name) const;
    std::vector<std::string> HeaderNames() const;
};

struct Options {
    bool tls = false;
    Certificate certificate = Certificate::CaSigned;
    bool ipv6 = false;                // listen on ::1 instead of 127.0.0.1
    std::string address{};            // another loopback address to listen on (127.x.y.z)
    bool smallReceiveBuffer = false;  // a small SO_RCVBUF, so that a client's writes soon block
    std::size_t captureLimit = 16u << 20;
    std::chrono::milliseconds holdLimit{20000};  // longest life of a connection
    std::uint16_t port = 0;                      // 0 picks a free port
};

// Makes the reply to one request; runs on the server's I/O thread, after the request was read.
using Handler = std::function<Reply(const Captured&)>;

class Server {
public:
    explicit Server(Options options = {});
    // Stops accepting, drops every connection and joins the I/O thread.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t Port() const noexcept { return port_; }
    // "127.0.0.1", "::1" or Options::address.
    std::string Host() const;

    // The reply of every connection without a queued one (initially 200 with an empty body).
    void SetReply(Reply reply);
    // The reply of the next connection without one; queued replies go out in order.
    void QueueReply(Reply reply);
    // The certificate that connections accepted from now on are offered (TLS only).
    void SetCertificate(Certificate which);
    // From now on, connections without a queued reply are answered by `handler` (SetReply's reply
    // when it is empty).
    void SetHandler(Handler handler);

    // The index-th request (0 for the first) once it is complete or its connection ended, waiting at
    // most `limit`.
    std::optional<Captured> WaitRequest(std::size_t index,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::vector<Captured> Requests() const;
    std::size_t ConnectionCount() const;
    // Waits at most `limit` until `count` connections were accepted.
    bool WaitConnections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A loopback port that refuses connections: bound, never listening, for the life of the process.
std::uint16_t RefusedPort();

}  // namespace fakemachine
