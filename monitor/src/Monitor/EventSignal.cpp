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

// Any host can send to the socket. Keeping each answer, and each failure, this long makes a
// stranger's datagrams cost at most one lookup per monitored host and minute, and a renumbered
// machine is still seen within a minute.
constexpr std::chrono::seconds kAnswerLife{60};
// Lookups past their bound that may still run: a name service that hangs costs at most this many
// threads. While they run no lookup begins, and the askers take it as a failure.
constexpr std::size_t kStuckLookupsMax = EventSignalReceiver::kStuckLookupsMax;
// Answers of hosts nobody asks for any more go once the cache holds this many.
constexpr std::size_t kAnswerPruneSize = 256;
// A receive that failed without a byte is armed again after this pause: a socket that fails at
// once must not spin the listener threads.
constexpr std::chrono::milliseconds kRearmPause{100};
constexpr int kListenerCount = 3;

// The receiver's memory of host name resolutions, keyed by host text and service. Each lookup runs
// on a detached thread of its own, which keeps the cache alive; nobody waits for it: an asker
// whose answer is not in yet leaves a waker, which the lookup tells when it answers. A lookup that
// has not answered within its bound no longer holds its host: the next asker begins a fresh one,
// and the late answer is still taken if it comes before the fresh one's.
class AnswerCache : public std::enable_shared_from_this<AnswerCache>, private boost::noncopyable {
public:
    enum class Lookup { Included, Excluded, Failed, Pending };

    AnswerCache(HostResolver resolver, std::chrono::milliseconds bound)
        : resolver_(std::move(resolver)), bound_(bound) {}

    // Whether the host's addresses for the service include `sender`, without waiting: Failed when
    // the name cannot be resolved or no lookup may begin; Pending while its lookup runs, and
    // `waker` (when given) is then told once it answers. The first failure of a host is reported,
    // then none until it has resolved again.
    Lookup Contains(const std::u16string& host, const std::string& service, const Address& sender,
                    const std::shared_ptr<SignalWaker>& waker) {
        const Key key(host, service);
        Lookup result = Lookup::Pending;
        std::exception_ptr failure;
        bool reportStuck = false;
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            Answer& answer = Find(key);
            if (answer.answered && !answer.expires.Expired()) {
                result = Includes(answer, sender);
                failure = std::exchange(answer.unreported, nullptr);
            } else if (!Awaited(answer) && !Begin(key, answer)) {
                result = Lookup::Failed;
                reportStuck = !std::exchange(stuckReported_, true);
            } else if (waker) {
                AddWaker(answer, waker);
            }
        }
        if (failure) Report(failure);
        if (reportStuck) ReportStuck();
        return result;
    }

private:
    using Key = std::pair<std::u16string, std::string>;
    struct Answer {
        // An answer is in; the fields up to `unreported` are the latest one.
        bool answered = false;
        platform::Deadline expires = platform::Deadline::At({});
        std::vector<Address> addresses;
        bool failed = false;
        // A failure that the next asker reports: the lookup's thread reports nothing, since it
        // may still run while the process ends.
        std::exception_ptr unreported;
        std::uint64_t lookup = 0;      // the latest lookup begun (0: none)
        std::uint64_t answeredBy = 0;  // the lookup whose answer this is
        // Told, and forgotten, at the next answer.
        std::vector<std::weak_ptr<SignalWaker>> wakers;
    };

    static void Report(const std::exception_ptr& failure) {
        try {
            std::rethrow_exception(failure);
        } catch (...) {
            ReportException("event signal: host name lookup");
        }
    }

    void ReportStuck() const {
        try {
            throw std::system_error(std::make_error_code(std::errc::timed_out));
        } catch (...) {
            const std::string bound = bound_.count() % 1000 == 0 ? std::to_string(bound_.count() / 1000) + " s"
                                                                 : std::to_string(bound_.count()) + " ms";
            ReportException("event signal: host name lookup: " + std::to_string(kStuckLookupsMax) +
                            " lookups have not answered within " + bound + "; none begins until one does");
        }
    }

    // Family and value: an IPv4 sender never equals an IPv6 answer.
    static Lookup Includes(const Answer& answer, const Address& sender) {
        if (answer.failed) return Lookup::Failed;
        return std::find(answer.addresses.begin(), answer.addresses.end(), sender) != answer.addresses.end()
                   ? Lookup::Included
                   : Lookup::Excluded;
    }

    static void AddWaker(Answer& answer, const std::shared_ptr<SignalWaker>& waker) {
        std::erase_if(answer.wakers, [](const std::weak_ptr<SignalWaker>& kept) { return kept.expired(); });
        for (const std::weak_ptr<SignalWaker>& kept : answer.wakers)
            if (!kept.owner_before(waker) && !waker.owner_before(kept)) return;
        answer.wakers.push_back(waker);
    }

    // Under the lock.
    Answer& Find(const Key& key) {
        const auto found = answers_.find(key);
        if (found != answers_.end()) return found->second;
        if (answers_.size() >= kAnswerPruneSize)
            std::erase_if(answers_, [this](const auto& kept) {
                const Answer& answer = kept.second;
                return !running_.contains(answer.lookup) && (!answer.answered || answer.expires.Expired());
            });
        return answers_[key];
    }

    // Under the lock: the answer's latest lookup runs and has not met its bound yet.
    bool Awaited(const Answer& answer) const {
        const auto found = running_.find(answer.lookup);
        return found != running_.end() && !found->second.Expired();
    }

    // Under the lock: the lookups that run past their bound.
    std::size_t Stuck() const {
        return static_cast<std::size_t>(std::count_if(running_.begin(), running_.end(),
                                                      [](const auto& lookup) { return lookup.second.Expired(); }));
    }

    // Under the lock. False, beginning nothing, while too many lookups run past their bound. A
    // thread that cannot be made leaves the answer as it was.
    bool Begin(const Key& key, Answer& answer) {
        if (Stuck() >= kStuckLookupsMax) return false;
        const std::uint64_t id = ++lastLookup_;
        const bool failedBefore = answer.failed;
        running_.emplace(id, platform::Deadline::After(bound_));
        try {
            std::thread([self = shared_from_this(), key, id, failedBefore] { self->LookUp(key, id, failedBefore); })
                .detach();
        } catch (...) {
            running_.erase(id);
            throw;
        }
        answer.lookup = id;
        return true;
    }

    // On the lookup's own thread, without the lock: a lookup can take seconds, or never end.
    // Touches nothing but the cache, the resolver and the wakers.
    void LookUp(const Key& key, std::uint64_t id, bool failedBefore) noexcept {
        std::vector<Address> addresses;
        std::exception_ptr failure;
        try {
            addresses = resolver_(ToAnsi(key.first), key.second);
        } catch (...) {
            failure = std::current_exception();
        }
        std::vector<std::weak_ptr<SignalWaker>> wakers;
        {
            boost::lock_guard<boost::mutex> guard(lock_);
            running_.erase(id);
            // Reported again only once lookups may begin in between.
            if (Stuck() < kStuckLookupsMax) stuckReported_ = false;
            Answer& answer = answers_[key];
            // A lookup that was overtaken answers only until the newer one has.
            if (id > answer.answeredBy) {
                answer.answered = true;
                answer.answeredBy = id;
                answer.expires = platform::Deadline::After(kAnswerLife);
                answer.addresses = std::move(addresses);
                answer.failed = static_cast<bool>(failure);
                answer.unreported = failure && !failedBefore ? failure : nullptr;
            }
            wakers.swap(answer.wakers);
        }
        for (const std::weak_ptr<SignalWaker>& kept : wakers)
            if (const std::shared_ptr<SignalWaker> waker = kept.lock()) waker->Answered();
    }

    const HostResolver resolver_;
    const std::chrono::milliseconds bound_;
    // A leaf: nothing is taken, no name is resolved and no waker is told while it is held.
    boost::mutex lock_;
    std::map<Key, Answer> answers_;
    // The lookups that run, each with its bound.
    std::map<std::uint64_t, platform::Deadline> running_;
    std::uint64_t lastLookup_ = 0;
    bool stuckReported_ = false;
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
          std::chrono::milliseconds lookupBound);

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
                                  std::chrono::milliseconds lookupBound)
    : socket(io), pause(io), answers(std::make_shared<AnswerCache>(std::move(resolver), lookupBound)) {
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
                                         HostResolver resolver, std::chrono::milliseconds lookupBound)
    : pimpl_(std::make_shared<Pimpl>(port, local, std::move(resolver), lookupBound)) {}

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
