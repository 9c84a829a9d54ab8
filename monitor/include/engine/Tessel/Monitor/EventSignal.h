#pragma once

// The UDP event signal: a machine that has events for a subscribed user sends a datagram to the
// port that the subscription announced; every datagram of at least one byte becomes a signal to
// the registered observers that carries nothing but the sender's address. An event monitor is
// woken when its machine's host resolves to that address.
//
// The signal resolves the host through the receiver's answer cache, which every signal of the
// receiver and every clone of one shares (and keeps alive): each host and service is looked up at
// most once per answer life, answer or failure, on a detached thread of its own, and never by two
// lookups at once. Ask never waits: while the host's lookup runs it answers Later and leaves the
// asker's waker with the lookup; Match waits for it, interruptibly. A lookup that has not answered
// within its bound counts as the host's failure until it answers: it holds no other host. At most
// kLookupsMax lookups run at once; an asker whose lookup cannot begin waits for a place as Later
// while one of them is within its bound, and fails (reported once) while all are past it.
// Delivery itself resolves nothing: the event-monitor manager's monitors only keep a clone and ask
// it on their own threads. See LockOrder.h for the locks.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/core/noncopyable.hpp>

#include "Tessel/Monitor/Signal.h"

namespace Tessel {
namespace Monitor {

// Host name resolution as the signal's Match uses it: the addresses of a host (ANSI text) for a
// service ("https" or "http"). Throws when the name cannot be resolved. Called on a detached
// thread that nobody joins or waits for, so it must stay callable as long as a lookup may run; a
// lookup that never returns costs that thread only.
using HostResolver =
    std::function<std::vector<boost::asio::ip::address>(const std::string& host, const std::string& service)>;

// The platform's resolution for TCP stream sockets, any address family and no flags. "https" and
// "http" are asked as 443 and 80, so the answer does not depend on /etc/services.
std::vector<boost::asio::ip::address> ResolveHost(const std::string& host, const std::string& service);

class EventSignalReceiver : private boost::noncopyable {
public:
    struct Pimpl;

    // How long a host name lookup is waited for before it counts as the host's failure.
    static constexpr std::chrono::seconds kLookupBound{30};
    // Any host can send to the socket. Keeping each answer, and each failure, this long makes a
    // stranger's datagrams cost at most one lookup per monitored host, service and minute, and a
    // renumbered machine is still seen within a minute.
    static constexpr std::chrono::seconds kAnswerLife{60};
    // The lookups that run at once, each on a thread of its own: a name service that hangs for
    // every host costs at most this many threads.
    static constexpr std::size_t kLookupsMax = 16;

    // Opens an IPv4 UDP socket and binds it to (local, port) without address reuse, so a port that
    // another socket holds fails: throws the sockets layer's boost::system::system_error. Port 0
    // takes a free one (see LocalEndpoint). Stopped, no threads. Tests shorten the lookup bound
    // and the answer life.
    EventSignalReceiver(std::uint16_t port, const boost::asio::ip::address_v4& local, HostResolver resolver,
                        std::chrono::milliseconds lookupBound = kLookupBound,
                        std::chrono::milliseconds answerLife = kAnswerLife);
    // Close, ignoring any failure.
    ~EventSignalReceiver();

    // The address and port the socket is bound to.
    boost::asio::ip::udp::endpoint LocalEndpoint() const;

    // In order of addition, without repeats: false for an observer listed already (Add) or not
    // listed (Remove). An observer is never removed while a signal is delivered to it.
    bool AddObserver(EventSignalObserver* observer);
    bool RemoveObserver(EventSignalObserver* observer);

    // Arms a receive and starts three listener threads; does nothing while started. A receiver
    // whose reception ended after a failure stays started until Close.
    void Start();
    // Ends reception and waits, without the receiver lock, for the listener threads; a delivery
    // that runs is finished first (it waits for no lookup). A lookup that runs goes on alone.
    void Stop();
    // Stop and discard the threads; nothing when not started. Start may follow.
    void Close();

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// The process-wide receiver, on the any address and the port Tessel::Limits::PORT. The first call
// that succeeds makes it, and every later call returns it; a call that fails throws the sockets
// layer's error, and the next call tries again.
EventSignalReceiver& CreateEventSignalReceiver();

}  // namespace Monitor
}  // namespace Tessel
