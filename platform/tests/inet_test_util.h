#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/inet/inet.h"
#include "platform/inet/seam.h"

namespace inet_test {

namespace inet = platform::inet;
using inet::Code;

// Installs a seam for one test.
class SeamGuard {
public:
    explicit SeamGuard(std::shared_ptr<inet::NetworkSeam> seam) { inet::SetNetworkSeam(std::move(seam)); }
    ~SeamGuard() { inet::SetNetworkSeam(nullptr); }
};

// Short limits: no test waits for a default.
struct Limits {
    std::int64_t connect = 2000;
    std::int64_t retries = 0;
    std::int64_t send = 2000;
    std::int64_t receive = 2000;
};

// A session, a connection and one request, as the client above the layer makes them.
struct Exchange {
    Exchange(const std::string& host, std::uint16_t port, std::string verb = "GET", std::string path = "/",
             std::uint32_t flags = inet::kFlagReload | inet::kFlagNoCacheWrite, Limits limits = {})
        : session("ZEBClient"),
          connection(session, host, port),
          request(connection, std::move(verb), std::move(path), flags) {
        Configure(session, limits);
    }

    static void Configure(inet::Session& s, const Limits& l) {
        s.SetOption(inet::Option::ConnectTimeout, l.connect);
        s.SetOption(inet::Option::ConnectRetries, l.retries);
        s.SetOption(inet::Option::SendTimeout, l.send);
        s.SetOption(inet::Option::DataSendTimeout, l.send);
        s.SetOption(inet::Option::ReceiveTimeout, l.receive);
        s.SetOption(inet::Option::DataReceiveTimeout, l.receive);
    }

    // Reads the whole body in pieces of `piece` bytes; the code of the first failing read.
    Code ReadAll(std::string& body, std::size_t piece = 4096) {
        std::vector<char> buffer(piece);
        while (true) {
            std::size_t got = 0;
            const Code c = request.Read(buffer.data(), buffer.size(), got);
            body.append(buffer.data(), got);
            if (c != 0 || got == 0) return c;
        }
    }

    inet::Session session;
    inet::Connection connection;
    inet::Request request;
};

inline std::int64_t MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace inet_test
