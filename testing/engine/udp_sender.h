#pragma once

// Datagrams as a machine sends its event signal, from any loopback address: one socket bound to
// `from` (any 127.x.y.z; Linux answers for all of 127.0.0.0/8), so datagrams of one sender
// arrive in the order they were sent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace enginefakes {

class UdpSender {
public:
    // Throws std::invalid_argument for an address outside 127.0.0.0/8, and what the socket
    // throws when the address cannot be bound.
    explicit UdpSender(const std::string& from = "127.0.0.1");
    ~UdpSender();
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    // `bytes` bytes (0 up to 65507) to `to`:port; `to` is a loopback address too.
    void Send(std::uint16_t port, std::size_t bytes, const std::string& to = "127.0.0.1");

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace enginefakes
