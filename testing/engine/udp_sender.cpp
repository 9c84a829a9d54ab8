/*
 * Sends filler datagrams of a chosen size from a socket bound to one loopback address to a
 * loopback port. Each sender owns its io_context and socket behind a pointer.
 */
#include "engine/udp_sender.h"

#include <stdexcept>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace enginefakes {
namespace {

namespace asio = boost::asio;
using Udp = asio::ip::udp;

asio::ip::address_v4 Loopback(const std::string& text) {
    const auto address = asio::ip::make_address_v4(text);
    if (!address.is_loopback()) throw std::invalid_argument("tests send on 127.0.0.0/8 only: " + text);
    return address;
}

}  // namespace

struct UdpSender::State {
    // Port 0 lets the system pick the source port; only the source address is fixed.
    explicit State(const asio::ip::address_v4& from) : socket(io, Udp::endpoint(from, 0)) {}
    asio::io_context io;
    Udp::socket socket;
};

UdpSender::UdpSender(const std::string& from) : state_(std::make_unique<State>(Loopback(from))) {}

UdpSender::~UdpSender() = default;

void UdpSender::Send(std::uint16_t port, std::size_t bytes, const std::string& to) {
    const std::string payload(bytes, 'x');
    // The destination is checked on every send, so a non-loopback `to` throws before anything is
    // sent.
    state_->socket.send_to(asio::buffer(payload), Udp::endpoint(Loopback(to), port));
}

}  // namespace enginefakes
