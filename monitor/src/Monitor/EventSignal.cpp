#include "Tessel/Monitor/EventSignal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include "Tessel/Report.h"
#include "Tessel/Utility/AnsiText.h"
#include "Tessel/config/Limits.h"
#include "platform/deadline.h"

namespace Tessel {
namespace Monitor {
namespace {

namespace asio = boost::asio;
using Address = asio::ip::address;
using Udp = asio::ip::udp;
using ErrorCode = boost::system::error_code;

// Any host can send to the socket. Keeping each answer, and each failure, this long makes a
// stranger's datagrams cost at most one lookup per monitored host and minute, and a renumbered
// machine is still seen within a minute.
constexpr std::chrono::seconds kAnswerLife{60};
// Answers of hosts nobody asks for any more go once the cache holds this many.
constexpr std::size_t kAnswerPruneSize = 256;
// A receive that failed without a byte is armed again after this pause: a socket that fails at
// once must not spin the listener threads.
constexpr std::chrono::milliseconds kRearmPause{100};
constexpr int kListenerCount = 3;

// The receiver's memory of host name resolutions, keyed by host text and service. Each lookup runs
// on a detached thread of its own, which keeps the cache alive: an asker waits for it
// interruptibly, so a stop never waits for a name server, and an asker that was interrupted
// leaves the answer to those that come after it.
class AnswerCache : public std::enable_shared_from_this<AnswerCache>, private boost::noncopyable {
public:
    explicit AnswerCache(HostResolver resolver) : resolver_(std::move(resolver)) {}

    // Whether the host's addresses for the service include `sender`; none when the name cannot be
    // resolved. Askers of a host whose lookup runs wait for that one. The first failure of a host
    // is reported, then none until it has resolved again.
    std::optional<bool> Contains(const std::u16string& host, const std::string& service, const Address& sender) {
        const Key key(host, service);
        boost::unique_lock<boost::mutex> guard(lock_);
        for (;;) {
            const auto found = answers_.find(key);
            if (found != answers_.end() && !found->second.pending) {
                if (!found->second.expires.Expired()) {
                    const std::optional<bool> included = Includes(found->second, sender);
                    const std::exception_ptr failure = std::exchange(found->second.unreported, nullptr);
                    guard.unlock();
                    if (failure) Report(failure);
                    return included;
                }
                found->second.pending = true;
                Begin(key, found->second.failed);
            } else if (found == answers_.end()) {
                if (answers_.size() >= kAnswerPruneSize)
                    std::erase_if(answers_, [](const auto& answer) {
                        return !answer.second.pending && answer.second.expires.Expired();
                    });
                answers_[key].pending = true;
                Begin(key, false);
            }
            // An interruption point: the lookup goes on without this asker.
            answered_.wait(guard);
        }
    }

private:
    using Key = std::pair<std::u16string, std::string>;
    struct Answer {
        platform::Deadline expires = platform::Deadline::At({});
        std::vector<Address> addresses;
        bool failed = false;
        // A failure that the next asker reports: the lookup's thread reports nothing, since it
        // may still run while the process ends.
        std::exception_ptr unreported;
        // A lookup runs; the other fields are the previous answer's.
        bool pending = false;
    };

    static void Report(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            ReportException("event signal: host name lookup");
        }
    }

    // Family and value: an IPv4 sender never equals an IPv6 answer.
    static std::optional<bool> Includes(const Answer& answer, const Address& sender) {
        if (answer.failed) return std::nullopt;
        return std::find(answer.addresses.begin(), answer.addresses.end(), sender) != answer.addresses.end();
    }

    // Under the lock, with the key's answer marked pending. A thread that cannot be made leaves
    // no pending mark behind, so that the next asker tries again.
    void Begin(const Key& key, bool failedBefore) {
        try {
            std::thread([self = shared_from_this(), key, failedBefore] { self->LookUp(key, failedBefore); })
                .detach();
        } catch (...) {
            answers_.erase(key);
            answered_.notify_all();
            throw;
        }
    }

    // On the lookup's own thread, without the lock: a lookup can take seconds. Touches nothing but
    // the cache and the resolver.
    void LookUp(const Key& key, bool failedBefore) noexcept {
        Answer answer;
        try {
            answer.addresses = resolver_(ToAnsi(key.first), key.second);
        } catch (...) {
            answer.failed = true;
            if (!failedBefore) answer.unreported = std::current_exception();
        }
        answer.expires = platform::Deadline::After(kAnswerLife);
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            answers_[key] = std::move(answer);
        }
        answered_.notify_all();
    }

    const HostResolver resolver_;
    // A leaf: nothing is taken, and no name is resolved, while it is held.
    boost::mutex lock_;
    boost::condition_variable answered_;
    std::map<Key, Answer> answers_;
};

// One datagram's signal: it concerns the entries whose machine's host resolves to the sender's
// address. The sender's port plays no part; the entry's ports only choose the service.
class EventSignal final : public Signal {
public:
    EventSignal(const Udp::endpoint& sender, std::shared_ptr<AnswerCache> answers)
        : sender_(sender), answers_(std::move(answers)) {}

    bool Match(const MonitoredEntry::Distinction& distinction) const override {
        const MonitoredEntry::MFP& mfp = distinction.GetMFP();
        // The resolver would answer loopback for an empty name.
        if (mfp.GetHost().empty()) return false;
        const Address sender = sender_.address();
        if (mfp.GetSSL() && mfp.GetHTTPS()) {
            const std::optional<bool> https = answers_->Contains(mfp.GetHost(), "https", sender);
            // A host that cannot be resolved for "https" is not asked again for "http".
            if (!https) return false;
            if (*https) return true;
        }
        return answers_->Contains(mfp.GetHost(), "http", sender).value_or(false);
    }

    std::unique_ptr<const Signal> Clone() const override { return std::make_unique<EventSignal>(*this); }

private:
    Udp::endpoint sender_;
    // Shared with the receiver and its lookups: a kept signal may outlive the receiver.
    std::shared_ptr<AnswerCache> answers_;
};

}  // namespace

std::vector<Address> ResolveHost(const std::string& host, const std::string& service) {
    const std::string port = service == "https" ? "443" : service == "http" ? "80" : service;
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    // No flags: Asio's default (address_configured) can drop loopback answers.
    const auto results = resolver.resolve(host, port, asio::ip::tcp::resolver::flags());
    std::vector<Address> addresses;
    addresses.reserve(results.size());
    for (const auto& result : results)
        addresses.push_back(result.endpoint().address());
    return addresses;
}

struct EventSignalReceiver::Pimpl {
    Pimpl(std::uint16_t port, const asio::ip::address_v4& local, HostResolver resolver);

    asio::io_context io;
    // Absent until Start; joined by Stop before Start or Close replaces or discards it.
    std::shared_ptr<boost::thread_group> listeners;
    bool started = false;
    bool stopped = true;
    Udp::socket socket;
    Udp::endpoint sender;
    std::array<char, 1> buffer{};
    std::vector<EventSignalObserver*> observers;
    // What ended reception; empty until then and again after Start.
    boost::exception_ptr failure;
    // Guards the flags, the listener group, the observers, the failure and what a completion
    // touches (armed, sender, buffer, the pause timer). Held through a whole delivery.
    boost::recursive_mutex lock;

    // A receive, or the pause before one, is outstanding. A stop abandons it but does not cancel
    // it: the next Start lets it run on instead of arming a second one.
    bool armed = false;
    asio::steady_timer pause;
    Udp::endpoint bound;
    const std::shared_ptr<AnswerCache> answers;
    FailureReport deliveryFailures{"event signal"};
    // Start, Stop and Close run one at a time; never taken by a listener thread.
    boost::mutex control;

    void Arm();
    void OnReceive(const ErrorCode& error, std::size_t received);
    void OnPause();
    void Deliver(const Udp::endpoint& from);
    void Ended();
    void Listen() noexcept;
    void StopListening();
};

EventSignalReceiver::Pimpl::Pimpl(std::uint16_t port, const asio::ip::address_v4& local, HostResolver resolver)
    : socket(io), pause(io), answers(std::make_shared<AnswerCache>(std::move(resolver))) {
    socket.open(Udp::v4());
    socket.bind(Udp::endpoint(local, port));
    bound = socket.local_endpoint();
}

// Under the lock.
void EventSignalReceiver::Pimpl::Arm() {
    socket.async_receive_from(asio::buffer(buffer), sender,
                              [this](const ErrorCode& error, std::size_t received) { OnReceive(error, received); });
    armed = true;
}

// One completion at a time: only one receive is ever armed. The error status of a completion
// with a byte does not matter: a longer datagram still counts, its rest is dropped.
void EventSignalReceiver::Pimpl::OnReceive(const ErrorCode& error, std::size_t received) {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    armed = false;
    try {
        if (received > 0) {
            Deliver(sender);
        } else if (error) {
            pause.expires_after(kRearmPause);
            pause.async_wait([this](const ErrorCode&) { OnPause(); });
            armed = true;
            return;
        }
        Arm();
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        Ended();
    }
}

void EventSignalReceiver::Pimpl::OnPause() {
    boost::lock_guard<boost::recursive_mutex> guard(lock);
    armed = false;
    try {
        Arm();
    } catch (const boost::thread_interrupted&) {
        throw;
    } catch (...) {
        Ended();
    }
}

// One observer that fails costs that one delivery, never the reception of later datagrams. The
// list is walked by index, so an observer may add or remove observers from its Notify.
void EventSignalReceiver::Pimpl::Deliver(const Udp::endpoint& from) {
    const EventSignal signal(from, answers);
    bool clean = true;
    for (std::size_t i = 0; i < observers.size(); ++i) {
        try {
            observers[i]->Notify(signal);
        } catch (const boost::thread_interrupted&) {
            throw;
        } catch (...) {
            clean = false;
            deliveryFailures.Failed("Notify");
        }
    }
    if (clean) deliveryFailures.Succeeded("Notify");
}

// In a catch block, under the lock: nothing is armed any more, the listener threads run out of
// work and end; the monitors keep their interval fetches.
void EventSignalReceiver::Pimpl::Ended() {
    failure = boost::current_exception();
    ReportException("event signal: reception ended");
}

void EventSignalReceiver::Pimpl::Listen() noexcept {
    // Boost.Thread ends the process on an escaping exception other than an interruption.
    try {
        io.run();
    } catch (const boost::thread_interrupted&) {
    } catch (...) {
        ReportException("event signal listener");
    }
}

// A delivery that runs holds the lock, so it is finished before the stop; the threads are waited
// for without the lock, which a completion that has begun takes before it ends.
void EventSignalReceiver::Pimpl::StopListening() {
    std::shared_ptr<boost::thread_group> threads;
    {
        boost::lock_guard<boost::recursive_mutex> guard(lock);
        if (!stopped) {
            io.stop();
            stopped = true;
        }
        threads = listeners;
    }
    if (threads) threads->join_all();
}

// EventSignalReceiver

EventSignalReceiver::EventSignalReceiver(std::uint16_t port, const asio::ip::address_v4& local,
                                         HostResolver resolver)
    : pimpl_(std::make_shared<Pimpl>(port, local, std::move(resolver))) {}

EventSignalReceiver::~EventSignalReceiver() {
    try {
        Close();
    } catch (...) {
    }
}

Udp::endpoint EventSignalReceiver::LocalEndpoint() const {
    return pimpl_->bound;
}

bool EventSignalReceiver::AddObserver(EventSignalObserver* observer) {
    boost::lock_guard<boost::recursive_mutex> guard(pimpl_->lock);
    auto& observers = pimpl_->observers;
    if (std::find(observers.begin(), observers.end(), observer) != observers.end()) return false;
    observers.push_back(observer);
    return true;
}

bool EventSignalReceiver::RemoveObserver(EventSignalObserver* observer) {
    boost::lock_guard<boost::recursive_mutex> guard(pimpl_->lock);
    auto& observers = pimpl_->observers;
    const auto found = std::find(observers.begin(), observers.end(), observer);
    if (found == observers.end()) return false;
    observers.erase(found);
    return true;
}

void EventSignalReceiver::Start() {
    Pimpl& p = *pimpl_;
    boost::lock_guard<boost::mutex> control(p.control);
    boost::lock_guard<boost::recursive_mutex> guard(p.lock);
    // A second group would replace live threads.
    if (p.started && !p.stopped) return;
    auto listeners = std::make_shared<boost::thread_group>();
    p.io.restart();
    if (!p.armed) p.Arm();
    // The previous group, if any, was joined by Stop.
    p.listeners = listeners;
    p.failure = boost::exception_ptr();
    p.started = true;
    p.stopped = false;
    // A thread that cannot be made leaves the receiver started with those made so far; Close
    // ends them.
    for (int i = 0; i < kListenerCount; ++i)
        listeners->create_thread([&p] { p.Listen(); });
}

void EventSignalReceiver::Stop() {
    boost::lock_guard<boost::mutex> control(pimpl_->control);
    pimpl_->StopListening();
}

void EventSignalReceiver::Close() {
    Pimpl& p = *pimpl_;
    boost::lock_guard<boost::mutex> control(p.control);
    {
        boost::lock_guard<boost::recursive_mutex> guard(p.lock);
        if (!p.started) return;
    }
    p.StopListening();
    boost::lock_guard<boost::recursive_mutex> guard(p.lock);
    p.listeners.reset();
    p.started = false;
}

EventSignalReceiver& CreateEventSignalReceiver() {
    static std::mutex creation;
    static std::unique_ptr<EventSignalReceiver> receiver;
    std::lock_guard<std::mutex> guard(creation);
    // Kept once made; a failed making throws and leaves the next call to try again.
    if (!receiver)
        receiver = std::make_unique<EventSignalReceiver>(static_cast<std::uint16_t>(Limits::PORT.load()),
                                                         asio::ip::address_v4::any(), ResolveHost);
    return *receiver;
}

}  // namespace Monitor
}  // namespace Tessel
