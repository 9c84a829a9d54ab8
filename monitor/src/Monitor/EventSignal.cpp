#include "Tessel/Monitor/EventSignal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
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

constexpr std::size_t kLookupsMax = EventSignalReceiver::kLookupsMax;
// Answers of hosts nobody asks for any more go once the cache holds this many.
constexpr std::size_t kAnswerPruneSize = 256;
// A receive that failed without a byte is armed again after this pause: a socket that fails at
// once must not spin the listener threads.
constexpr std::chrono::milliseconds kRearmPause{100};
constexpr int kListenerCount = 3;

std::string BoundText(std::chrono::milliseconds bound) {
    return bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s"
                                     : std::to_string(bound.count()) + " ms";
}

// The receiver's memory of host name resolutions, keyed by host text and service. Each lookup runs
// on a detached thread of its own, which keeps the cache alive; nobody waits for it: an asker
// whose answer is not in yet leaves a waker, which the lookup tells when it answers. A host and
// service has one lookup at a time: one that has not answered within its bound counts as the
// host's failure until it does, so a host that never resolves holds one thread and no other host.
class AnswerCache : public std::enable_shared_from_this<AnswerCache>, private boost::noncopyable {
public:
    enum class Lookup { Included, Excluded, Failed, Pending };

    AnswerCache(HostResolver resolver, std::chrono::milliseconds bound, std::chrono::milliseconds life)
        : resolver_(std::move(resolver)), bound_(bound), life_(life) {}

    // Whether the host's addresses for the service include `sender`, without waiting: Failed when
    // the name cannot be resolved, its lookup runs past the bound, or all kLookupsMax lookups do;
    // Pending while its lookup runs within the bound or waits for a place, and `waker` (when
    // given) is then told once a lookup answers. A host's failure is reported once until it has
    // resolved again.
    Lookup Contains(const std::u16string& host, const std::string& service, const Address& sender,
                    const std::shared_ptr<SignalWaker>& waker) {
        const Key key(host, service);
        Lookup result = Lookup::Pending;
        std::exception_ptr failure;
        bool reportUnanswered = false;
        bool reportFull = false;
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            Answer& answer = Find(key);
            const auto running = running_.find(key);
            if (!answer.expires.Expired()) {
                result = Includes(answer, sender);
                failure = std::exchange(answer.unreported, nullptr);
                if (failure) answer.failureReported = true;
            } else if (running != running_.end()) {
                if (running->second.Expired()) {
                    result = Lookup::Failed;
                    reportUnanswered = !std::exchange(answer.failureReported, true);
                } else if (waker) {
                    AddWaker(answer.wakers, waker);
                }
            } else if (running_.size() < kLookupsMax) {
                Begin(key);
                if (waker) AddWaker(answer.wakers, waker);
            } else if (std::any_of(running_.begin(), running_.end(),
                                   [](const auto& lookup) { return !lookup.second.Expired(); })) {
                // One of them may answer soon and make room.
                if (waker) AddWaker(placeWakers_, waker);
            } else {
                result = Lookup::Failed;
                reportFull = !std::exchange(fullReported_, true);
            }
        }
        if (failure) Report(failure);
        if (reportUnanswered) ReportTimedOut("no answer within " + BoundText(bound_));
        if (reportFull)
            ReportTimedOut(std::to_string(kLookupsMax) + " lookups have not answered within " + BoundText(bound_) +
                           "; none begins until one does");
        return result;
    }

private:
    using Key = std::pair<std::u16string, std::string>;
    using Wakers = std::vector<std::weak_ptr<SignalWaker>>;
    struct Answer {
        // The latest answer, up to `unreported`; expired until the first one is in.
        platform::Deadline expires = platform::Deadline::At({});
        std::vector<Address> addresses;
        bool failed = false;
        // A failure that the next asker reports: the lookup's thread reports nothing, since it
        // may still run while the process ends.
        std::exception_ptr unreported;
        // A failure of the host has been reported since it last resolved.
        bool failureReported = false;
        // Told, and forgotten, when the host's lookup answers.
        Wakers wakers;
    };

    static void Report(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            ReportException("event signal: host name lookup");
        }
    }

    static void ReportTimedOut(const std::string& what) {
        try {
            throw std::system_error(std::make_error_code(std::errc::timed_out));
        } catch (...) {
            ReportException("event signal: host name lookup: " + what);
        }
    }

    // Family and value: an IPv4 sender never equals an IPv6 answer.
    static Lookup Includes(const Answer& answer, const Address& sender) {
        if (answer.failed) return Lookup::Failed;
        return std::find(answer.addresses.begin(), answer.addresses.end(), sender) != answer.addresses.end()
                   ? Lookup::Included
                   : Lookup::Excluded;
    }

    static void AddWaker(Wakers& wakers, const std::shared_ptr<SignalWaker>& waker) {
        std::erase_if(wakers, [](const std::weak_ptr<SignalWaker>& kept) { return kept.expired(); });
        for (const std::weak_ptr<SignalWaker>& kept : wakers)
            if (!kept.owner_before(waker) && !waker.owner_before(kept)) return;
        wakers.push_back(waker);
    }

    // Under the lock.
    Answer& Find(const Key& key) {
        const auto found = answers_.find(key);
        if (found != answers_.end()) return found->second;
        if (answers_.size() >= kAnswerPruneSize)
            std::erase_if(answers_, [this](const auto& kept) {
                return !running_.contains(kept.first) && kept.second.expires.Expired();
            });
        return answers_[key];
    }

    // Under the lock. A thread that cannot be made leaves the cache as it was.
    void Begin(const Key& key) {
        running_.emplace(key, platform::Deadline::After(bound_));
        try {
            std::thread([self = shared_from_this(), key] { self->LookUp(key); }).detach();
        } catch (...) {
            running_.erase(key);
            throw;
        }
    }

    // On the lookup's own thread, without the lock: a lookup can take seconds, or never end.
    // Touches nothing but the cache, the resolver and the wakers.
    void LookUp(const Key& key) noexcept {
        std::vector<Address> addresses;
        std::exception_ptr failure;
        try {
            addresses = resolver_(ToAnsi(key.first), key.second);
        } catch (...) {
            failure = std::current_exception();
        }
        Wakers wakers;
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            running_.erase(key);
            // A place is free: reported again only once all are taken again.
            fullReported_ = false;
            Answer& answer = answers_[key];
            answer.expires = platform::Deadline::After(life_);
            answer.addresses = std::move(addresses);
            answer.failed = static_cast<bool>(failure);
            answer.unreported = answer.failureReported ? nullptr : failure;
            if (!failure) answer.failureReported = false;
            wakers.swap(answer.wakers);
            std::move(placeWakers_.begin(), placeWakers_.end(), std::back_inserter(wakers));
            placeWakers_.clear();
        }
        for (const std::weak_ptr<SignalWaker>& kept : wakers)
            if (const std::shared_ptr<SignalWaker> waker = kept.lock()) waker->Answered();
    }

    const HostResolver resolver_;
    const std::chrono::milliseconds bound_;
    const std::chrono::milliseconds life_;
    // A leaf: nothing is taken, no name is resolved and no waker is told while it is held.
    boost::mutex lock_;
    std::map<Key, Answer> answers_;
    // The lookups that run, one per host and service, each with its bound.
    std::map<Key, platform::Deadline> running_;
    // Askers whose lookup could not begin while kLookupsMax ran: told when any of them answers.
    Wakers placeWakers_;
    bool fullReported_ = false;
};

// One asker that waits, interruptibly, for the lookups that its answer needs.
class WaitingAsker final : public SignalWaker {
public:
    void Answered() noexcept override {
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            answered_ = true;
        }
        changed_.notify_all();
    }

    // An interruption point: the lookup goes on without this asker.
    void Wait() {
        boost::unique_lock<boost::mutex> guard(lock_);
        while (!answered_)
            changed_.wait(guard);
        answered_ = false;
    }

private:
    boost::mutex lock_;
    boost::condition_variable changed_;
    bool answered_ = false;
};

// One datagram's signal: it concerns the entries whose machine's host resolves to the sender's
// address. The sender's port plays no part; the entry's ports only choose the service.
class EventSignal final : public Signal {
public:
    EventSignal(const Udp::endpoint& sender, std::shared_ptr<AnswerCache> answers)
        : sender_(sender), answers_(std::move(answers)) {}

    bool Match(const MonitoredEntry::Distinction& distinction) const override {
        const auto asker = std::make_shared<WaitingAsker>();
        for (;;) {
            const Answer answer = Ask(distinction, asker);
            if (answer != Answer::Later) return answer == Answer::Yes;
            asker->Wait();
        }
    }

    Answer Ask(const MonitoredEntry::Distinction& distinction,
               const std::shared_ptr<SignalWaker>& waker) const override {
        using Lookup = AnswerCache::Lookup;
        const MonitoredEntry::MFP& mfp = distinction.GetMFP();
        // The resolver would answer loopback for an empty name.
        if (mfp.GetHost().empty()) return Answer::No;
        const Address sender = sender_.address();
        if (mfp.GetSSL() && mfp.GetHTTPS()) {
            switch (answers_->Contains(mfp.GetHost(), "https", sender, waker)) {
                case Lookup::Included: return Answer::Yes;
                case Lookup::Pending: return Answer::Later;
                // A host that cannot be resolved for "https" is not asked again for "http".
                case Lookup::Failed: return Answer::No;
                case Lookup::Excluded: break;
            }
        }
        switch (answers_->Contains(mfp.GetHost(), "http", sender, waker)) {
            case Lookup::Included: return Answer::Yes;
            case Lookup::Pending: return Answer::Later;
            default: return Answer::No;
        }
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
    Pimpl(std::uint16_t port, const asio::ip::address_v4& local, HostResolver resolver,
          std::chrono::milliseconds lookupBound, std::chrono::milliseconds answerLife);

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

EventSignalReceiver::Pimpl::Pimpl(std::uint16_t port, const asio::ip::address_v4& local, HostResolver resolver,
                                  std::chrono::milliseconds lookupBound, std::chrono::milliseconds answerLife)
    : socket(io),
      pause(io),
      answers(std::make_shared<AnswerCache>(std::move(resolver), lookupBound, answerLife)) {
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
                                         HostResolver resolver, std::chrono::milliseconds lookupBound,
                                         std::chrono::milliseconds answerLife)
    : pimpl_(std::make_shared<Pimpl>(port, local, std::move(resolver), lookupBound, answerLife)) {}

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
