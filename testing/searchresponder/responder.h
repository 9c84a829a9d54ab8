#pragma once

// A loopback stand-in for the machines that answer the device search: it listens where a test
// points the search's broadcast, records every request datagram and answers each one with a
// script, each machine from its own 127.x.y.z address. It only ever sends inside 127.0.0.0/8.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace searchresponder {

// One answering machine: the address its replies come from, the bytes of each reply (a full
// reply, anything malformed, nothing at all, or more than a search takes) and how often it sends.
struct Machine {
    std::string sender;
    std::string reply;
    int repeat = 1;
};

// A SERVERRESPONSE with the given COM text and DETAILS children, in order, as a machine sends it.
std::string Reply(const std::vector<std::pair<std::string, std::string>>& details,
                  const std::string& com = "GETSERVERS");
// The usual reply of a machine at `ipv4`.
std::string MachineReply(const std::string& ipv4, const std::string& name = "MFP", std::uint16_t http = 80,
                         std::uint16_t https = 443);

// A random 127.a.b.c address (no octet 0 or 255, never 127.0.0.x), so that tests running side by
// side never share an address.
std::string UniqueLoopbackAddress();
// A random port below the ephemeral range.
std::uint16_t RandomPort();
// The search agent's settings (obxscoutagent.ini): the search goes to `sendPort`, answers come to
// a random port and are collected for `receiveSeconds`.
std::string AgentIni(std::uint16_t sendPort, int receiveSeconds);

class Responder {
public:
    // Listens on `address`:`port` (port 0: any free one).
    Responder(const std::string& address, std::uint16_t port);
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    const std::string& Address() const noexcept { return address_; }
    std::uint16_t Port() const noexcept { return port_; }

    // What each later request is answered with; replies go to the request's IP4ADRS and PORT.
    void SetScript(std::vector<Machine> machines);
    // Every request datagram so far, byte for byte.
    std::vector<std::string> Requests() const;
    // Waits up to `timeout` until `count` requests have come and been answered.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    void Receive();
    void Answer(const std::string& request);

    std::string address_;
    std::uint16_t port_ = 0;
    boost::asio::io_context io_;
    boost::asio::ip::udp::socket socket_;
    boost::asio::ip::udp::endpoint from_;
    std::vector<char> buffer_;

    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    std::vector<Machine> script_;
    std::vector<std::string> requests_;
    std::size_t answeredCount_ = 0;

    std::thread thread_;
};

}  // namespace searchresponder
