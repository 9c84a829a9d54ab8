// The UDP event-signal receiver on 127.0.0.1 with real sockets and threads: datagrams from
// loopback senders become signals, the match by host name resolution (real for address literals,
// a recording resolver for the rest), failures of hosts and observers, and the receiver's life.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/system_error.hpp>
#include <boost/thread/thread.hpp>

#include "entry_test_support.h"
#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/Monitor/Subscriber.h"
#include "Tessel/MonitoredEntry/EntryManager.h"
#include "Tessel/Report.h"
#include "Tessel/config/Limits.h"
#include "engine/engine_fixture.h"
#include "engine/gated_resolver.h"
#include "engine/signal_observer.h"
#include "engine/udp_sender.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

namespace asio = boost::asio;
using namespace Tessel::Monitor;
using Tessel::MonitoredEntry::Distinction;
using Tessel::MonitoredEntry::EntryProperty;
using Tessel::MonitoredEntry::MFP;
using Tessel::MonitoredEntry::OptionalPort;
using Tessel::MonitoredEntry::User;
using enginefakes::RecordingSignalObserver;
using enginefakes::UdpSender;
using Address = asio::ip::address;
using Rows = std::vector<std::vector<bool>>;
using namespace std::chrono_literals;

Distinction Entry(const std::u16string& host, bool ssl = false, OptionalPort https = 443) {
    return Distinction(EntryProperty(true, MFP(boost::none, host, 80, https, ssl), User(boost::none, u"user", {}),
                                     Tessel::MonitoredEntry::Config()));
}

asio::ip::address_v4 Loopback() {
    return asio::ip::address_v4::loopback();
}

// Threads of this process, so that a test sees the listener threads come and go. A joined thread
// may stay listed a moment longer, so tests wait for the count to fall.
std::size_t ThreadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The count before the receiver makes threads. A sanitizer may start a helper thread of its own at
// the first thread a process makes, so one thread is made and joined first.
std::size_t ThreadsBefore() {
    std::thread([] {}).join();
    return ThreadCount();
}

// The descriptor of this process's UDP socket bound to `port`, or -1.
int UdpSocketOn(std::uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 &&
            type == SOCK_DGRAM)
            return fd;
    }
    return -1;
}

// Report lines, captured for one test.
class Reports {
public:
    Reports() {
        Tessel::SetReportSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(line);
        });
    }
    ~Reports() { Tessel::SetReportSink({}); }

    std::size_t Containing(const std::string& text) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::size_t count = 0;
        for (const auto& line : lines_)
            count += line.find(text) != std::string::npos;
        return count;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Answers from a table by host and service, and records every question.
class TableResolver {
public:
    void Answer(const std::string& host, const std::string& service, std::vector<Address> addresses) {
        std::lock_guard<std::mutex> guard(lock_);
        answers_[{host, service}] = std::move(addresses);
    }

    HostResolver Seam() {
        return [this](const std::string& host, const std::string& service) {
            std::lock_guard<std::mutex> guard(lock_);
            calls_.emplace_back(host, service);
            const auto found = answers_.find({host, service});
            if (found == answers_.end()) throw std::runtime_error("no such host");
            return found->second;
        };
    }

    std::vector<std::string> ServicesAsked(const std::string& host) const {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> services;
        for (const auto& [asked, service] : calls_)
            if (asked == host) services.push_back(service);
        return services;
    }

    std::size_t Calls() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_.size();
    }

private:
    mutable std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::vector<Address>> answers_;
    std::vector<std::pair<std::string, std::string>> calls_;
};

// Keeps a clone of every signal, as an event monitor does, without asking it.
class KeepingObserver : public EventSignalObserver {
public:
    void Notify(const Signal& signal) override {
        std::shared_ptr<const Signal> kept = signal.Clone();
        std::lock_guard<std::mutex> guard(lock_);
        kept_.push_back(std::move(kept));
        changed_.notify_all();
    }

    // The first signal kept; none when none came within the bound.
    std::shared_ptr<const Signal> WaitFirst() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait_for(guard, 10s, [this] { return !kept_.empty(); });
        return kept_.empty() ? nullptr : kept_.front();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<const Signal>> kept_;
};

class Receiver {
public:
    explicit Receiver(HostResolver resolver = ResolveHost,
                      std::chrono::milliseconds lookupBound = EventSignalReceiver::kLookupBound,
                      std::chrono::milliseconds answerLife = EventSignalReceiver::kAnswerLife)
        : receiver_(0, Loopback(), std::move(resolver), lookupBound, answerLife) {}
    EventSignalReceiver& operator*() { return receiver_; }
    EventSignalReceiver* operator->() { return &receiver_; }
    std::uint16_t Port() const { return receiver_.LocalEndpoint().port(); }

private:
    EventSignalReceiver receiver_;
};

TEST(EventSignalReceiver, BindsTheGivenAddressAndAFreePort) {
    Receiver receiver;
    EXPECT_EQ(receiver->LocalEndpoint().address(), Address(Loopback()));
    EXPECT_NE(receiver.Port(), 0);
}

// A datagram's content does not matter, its sender does; an empty one is no signal.
TEST(EventSignalReceiver, EveryDatagramWithABytePassesTheSendersAddressOnly) {
    Receiver receiver;
    RecordingSignalObserver observer({Entry(u"127.0.0.2"), Entry(u"127.0.0.1")});
    ASSERT_TRUE(receiver->AddObserver(&observer));
    receiver->Start();

    UdpSender second("127.0.0.2");
    UdpSender first("127.0.0.1");
    // One sender's datagrams arrive in order, so the last signal shows the empty one was none.
    for (const std::size_t bytes : {0, 1, 500, 65507, 0})
        second.Send(receiver.Port(), bytes);
    ASSERT_TRUE(observer.WaitCount(3));
    first.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitCount(4));
    second.Send(receiver.Port(), 2);
    ASSERT_TRUE(observer.WaitCount(5));

    EXPECT_EQ(observer.Signals(), (Rows{{true, false}, {true, false}, {true, false}, {false, true}, {true, false}}));
}

TEST(EventSignalReceiver, AFakeMachinesSignalMatchesItsHostOnly) {
    Receiver receiver;
    RecordingSignalObserver observer({Entry(u"127.0.0.1"), Entry(u"127.0.0.2")});
    receiver->AddObserver(&observer);
    receiver->Start();

    fakemachine::Machine::Signal(receiver.Port());
    ASSERT_TRUE(observer.WaitCount(1));
    EXPECT_EQ(observer.Signals(), (Rows{{true, false}}));
}

// The entry's SSL switch and ports choose the service names; a host that cannot be resolved, an
// IPv6 answer and an empty host never match, and each answer or failure is asked for once a
// minute however many datagrams come.
TEST(EventSignalReceiver, MatchResolvesEachHostOncePerServiceAndMinute) {
    const Address sender = asio::ip::make_address("127.0.0.2");
    const Address other = asio::ip::make_address("127.0.0.3");
    struct Case {
        std::string host;
        bool ssl;
        OptionalPort https;
        std::vector<Address> httpsAnswer, httpAnswer;  // empty: the name does not resolve
        std::vector<std::string> asked;
        bool match;
    };
    const std::vector<Case> cases = {
        {"both.test", true, 443, {sender}, {sender}, {"https"}, true},
        {"plain.test", false, 443, {sender}, {sender}, {"http"}, true},
        {"notls.test", true, boost::none, {sender}, {sender}, {"http"}, true},
        {"http-only.test", true, 443, {other}, {other, sender}, {"https", "http"}, true},
        {"elsewhere.test", true, 443, {other}, {other}, {"https", "http"}, false},
        {"v6.test", false, 443, {}, {asio::ip::make_address("::ffff:127.0.0.2"), asio::ip::make_address("::1")},
         {"http"}, false},
        {"gone-tls.test", true, 443, {}, {sender}, {"https"}, false},
        {"gone.test", false, 443, {}, {}, {"http"}, false},
        {"", false, 443, {sender}, {sender}, {}, false},
    };
    TableResolver resolver;
    std::vector<Distinction> distinctions;
    std::vector<bool> expected;
    for (const Case& c : cases) {
        if (!c.httpsAnswer.empty()) resolver.Answer(c.host, "https", c.httpsAnswer);
        if (!c.httpAnswer.empty()) resolver.Answer(c.host, "http", c.httpAnswer);
        distinctions.push_back(Entry(std::u16string(c.host.begin(), c.host.end()), c.ssl, c.https));
        expected.push_back(c.match);
    }
    Reports reports;
    Receiver receiver(resolver.Seam());
    RecordingSignalObserver observer(distinctions);
    receiver->AddObserver(&observer);
    receiver->Start();

    UdpSender machine("127.0.0.2");
    constexpr std::size_t kDatagrams = 20;
    for (std::size_t i = 0; i < kDatagrams; ++i)
        machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitCount(kDatagrams));

    EXPECT_EQ(observer.Signals(), Rows(kDatagrams, expected));
    for (const Case& c : cases)
        EXPECT_EQ(resolver.ServicesAsked(c.host), c.asked) << '"' << c.host << '"';
    // Two hosts fail, each reported once.
    EXPECT_EQ(reports.Containing("event signal: host name lookup"), 2u);
    EXPECT_EQ(reports.Containing("reception ended"), 0u);
}

// A kept signal is asked later, on other threads: however many ask one host at once, one lookup
// runs and they all wait for it; an asker that is interrupted leaves at once while the lookup goes
// on; and the answers outlive the receiver.
TEST(EventSignalReceiver, KeptSignalsShareOneLookupThatAStopDoesNotWaitFor) {
    enginefakes::GatedResolver slow(60s);
    auto receiver = std::make_unique<Receiver>(slow.Seam());
    KeepingObserver keeper;
    (*receiver)->AddObserver(&keeper);
    (*receiver)->Start();
    UdpSender("127.0.0.2").Send(receiver->Port(), 1);
    const std::shared_ptr<const Signal> signal = keeper.WaitFirst();
    ASSERT_TRUE(signal);
    EXPECT_EQ(slow.Calls(), 0u) << "delivering resolves nothing";

    const Distinction machine = Entry(u"127.0.0.2");
    std::atomic<bool> interrupted{false};
    boost::thread stopped([&] {
        try {
            signal->Match(machine);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
            throw;
        }
    });
    ASSERT_TRUE(slow.WaitCalls(1));
    std::atomic<int> matched{0};
    std::vector<boost::thread> askers;
    for (int i = 0; i < 3; ++i)
        askers.emplace_back([&] { matched += signal->Match(machine); });
    stopped.interrupt();
    const bool left = stopped.try_join_for(boost::chrono::seconds(10));
    EXPECT_TRUE(left);
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(matched, 0);

    receiver.reset();
    slow.Release();
    for (boost::thread& asker : askers)
        asker.join();
    if (!left) stopped.join();
    EXPECT_EQ(matched, 3);
    EXPECT_EQ(slow.Calls(), 1u);
    EXPECT_TRUE(signal->Match(machine));
    EXPECT_FALSE(signal->Match(Entry(u"127.0.0.3")));
    EXPECT_EQ(slow.Calls(), 2u);
}

struct CountingWaker final : SignalWaker {
    void Answered() noexcept override { ++told; }
    std::atomic<int> told{0};
};

// The first signal from 127.0.0.2 that `receiver` delivers, kept as an event monitor keeps it.
std::shared_ptr<const Signal> KeptSignal(Receiver& receiver) {
    KeepingObserver keeper;
    receiver->AddObserver(&keeper);
    receiver->Start();
    UdpSender("127.0.0.2").Send(receiver.Port(), 1);
    const std::shared_ptr<const Signal> signal = keeper.WaitFirst();
    receiver->RemoveObserver(&keeper);
    return signal;
}

// Ask never waits: while the host's lookup runs the answer is Later, and the waker is told once it
// is in. A lookup past its bound is the host's failure, reported once however often it is asked
// and however the lookup ends later; it begins no second lookup of its host and holds no other
// host, whose answers are renewed as they expire.
TEST(EventSignalReceiver, AHostWhoseLookupNeverEndsHoldsOneThreadAndNoOtherHost) {
    constexpr auto kBound = 1s;
    constexpr auto kLife = 1500ms;
    Reports reports;
    enginefakes::GatedResolver hung(10min, [](const std::string&, const std::string&) -> std::vector<Address> {
        throw std::runtime_error("no such host");
    });
    std::atomic<int> goodCalls{0};
    const HostResolver hungSeam = hung.Seam();
    Receiver receiver(
        [&](const std::string& host, const std::string& service) {
            if (host == "hung.test") return hungSeam(host, service);
            ++goodCalls;
            return ResolveHost(host, service);
        },
        kBound, kLife);
    const std::shared_ptr<const Signal> signal = KeptSignal(receiver);
    ASSERT_TRUE(signal);

    const auto waker = std::make_shared<CountingWaker>();
    const Distinction machine = Entry(u"127.0.0.2");
    const Distinction never = Entry(u"hung.test");
    EXPECT_EQ(signal->Ask(never, waker), Signal::Answer::Later);
    ASSERT_TRUE(hung.WaitCalls(1));
    EXPECT_EQ(signal->Ask(never, waker), Signal::Answer::Later) << "within its bound a lookup holds its host";
    EXPECT_TRUE(signal->Match(machine));

    // Asked alternately past the bound and past the other host's answer life.
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(kBound);
        EXPECT_EQ(signal->Ask(never, waker), Signal::Answer::No) << round;
        EXPECT_TRUE(signal->Match(machine)) << round;
    }
    EXPECT_EQ(hung.Calls(), 1u);
    EXPECT_GE(goodCalls, 3);
    EXPECT_EQ(reports.Containing("host name lookup"), 1u);
    EXPECT_EQ(reports.Containing("no answer within 1 s"), 1u);
    EXPECT_EQ(waker->told, 0);

    hung.Release();
    EXPECT_TRUE(testkit::WaitUntil([&] { return waker->told > 0; }));
    EXPECT_EQ(signal->Ask(never, waker), Signal::Answer::No);
    EXPECT_EQ(hung.Calls(), 1u);
    EXPECT_EQ(reports.Containing("host name lookup"), 1u) << "the late failure is the one reported already";
}

// However many hosts hang, no more than kLookupsMax lookups run. A host that finds them all
// taken waits for a place while one of them is within its bound, fails (reported once) when all
// are past it, and begins its lookup once one answers.
TEST(EventSignalReceiver, LookupsOfHostsThatHangStayWithinTheirNumber) {
    constexpr auto kBound = 1s;
    constexpr std::size_t kMax = EventSignalReceiver::kLookupsMax;
    Reports reports;
    enginefakes::GatedResolver hung(10min);
    Receiver receiver(hung.Seam(), kBound);
    const std::shared_ptr<const Signal> signal = KeptSignal(receiver);
    ASSERT_TRUE(signal);

    std::vector<Distinction> hosts;
    for (std::size_t i = 0; i <= kMax; ++i) {
        const std::string host = "127.0.1." + std::to_string(i + 1);
        hosts.push_back(Entry(std::u16string(host.begin(), host.end())));
    }
    const auto waker = std::make_shared<CountingWaker>();
    for (std::size_t round = 0; round < 3; ++round) {
        for (const Distinction& host : hosts)
            EXPECT_EQ(signal->Ask(host, waker), round == 0 ? Signal::Answer::Later : Signal::Answer::No) << round;
        EXPECT_TRUE(hung.WaitCalls(kMax));
        EXPECT_EQ(hung.Calls(), kMax) << round;
        std::this_thread::sleep_for(kBound);
    }
    EXPECT_EQ(reports.Containing(std::to_string(kMax) + " lookups have not answered within 1 s"), 1u);
    EXPECT_EQ(reports.Containing("no answer within 1 s"), kMax);

    hung.Release();
    EXPECT_TRUE(testkit::WaitUntil([&] { return waker->told > 0; }));
    EXPECT_FALSE(signal->Match(hosts.back()));
    EXPECT_EQ(hung.Calls(), kMax + 1);
    EXPECT_TRUE(signal->Match(Entry(u"127.0.0.2")));
}

// A receive that fails is no signal, and the next one is armed after a pause. The fault: the
// receiver's socket is made to report ICMP errors and sends to a closed loopback port, so its
// armed receive completes with "connection refused" and no byte.
TEST(EventSignalReceiver, AFailedReceiveIsNoSignalAndReceptionGoesOn) {
    Reports reports;
    Receiver receiver;
    RecordingSignalObserver observer({Entry(u"127.0.0.1")});
    receiver->AddObserver(&observer);
    receiver->Start();

    std::uint16_t closedPort = 0;
    {
        asio::io_context io;
        closedPort = asio::ip::udp::socket(io, asio::ip::udp::endpoint(Loopback(), 0)).local_endpoint().port();
    }
    const int fd = UdpSocketOn(receiver.Port());
    ASSERT_NE(fd, -1);
    const int on = 1;
    ASSERT_EQ(setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on), 0);
    sockaddr_in closed{};
    closed.sin_family = AF_INET;
    closed.sin_port = htons(closedPort);
    closed.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&closed), sizeof closed), 1);
    // Lets the error reach the armed receive before anything else arrives.
    std::this_thread::sleep_for(50ms);

    UdpSender machine;
    machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitCount(1));
    machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitCount(2));
    EXPECT_EQ(observer.Signals(), (Rows{{true}, {true}}));
    EXPECT_EQ(reports.Containing("reception ended"), 0u);
}

TEST(EventSignalReceiver, AddressLiteralsResolveWithoutTheNetwork) {
    EXPECT_EQ(ResolveHost("127.0.0.2", "https"), std::vector<Address>{asio::ip::make_address("127.0.0.2")});
    EXPECT_EQ(ResolveHost("::1", "http"), std::vector<Address>{asio::ip::make_address("::1")});
}

// Only the failing observer's delivery is lost; reception and the other observers go on.
TEST(EventSignalReceiver, AnObserverThatThrowsCostsOneDelivery) {
    Reports reports;
    Receiver receiver;
    RecordingSignalObserver failing({Entry(u"127.0.0.1")});
    RecordingSignalObserver steady({Entry(u"127.0.0.1")});
    receiver->AddObserver(&failing);
    receiver->AddObserver(&steady);
    failing.ThrowNext(2);
    receiver->Start();

    UdpSender machine;
    for (int i = 0; i < 3; ++i)
        machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(steady.WaitCount(3));
    EXPECT_EQ(failing.Count(), 3u);
    EXPECT_EQ(reports.Containing("event signal: Notify: std::runtime_error"), 1u);
}

TEST(EventSignalReceiver, ObserversAreListedOnceAndRemovedOnce) {
    Receiver receiver;
    RecordingSignalObserver kept, removed;
    EXPECT_TRUE(receiver->AddObserver(&kept));
    EXPECT_TRUE(receiver->AddObserver(&removed));
    EXPECT_FALSE(receiver->AddObserver(&kept));
    EXPECT_TRUE(receiver->RemoveObserver(&removed));
    EXPECT_FALSE(receiver->RemoveObserver(&removed));
    receiver->Start();

    UdpSender machine;
    machine.Send(receiver.Port(), 1);
    machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(kept.WaitCount(2));
    // Once each: a duplicate addition would have doubled the deliveries.
    EXPECT_EQ(kept.Count(), 2u);
    EXPECT_EQ(removed.Count(), 0u);
}

TEST(EventSignalReceiver, CloseWaitsForTheDeliveryThenTheListenersAreGone) {
    const std::size_t before = ThreadsBefore();
    Receiver receiver;
    RecordingSignalObserver observer;
    receiver->AddObserver(&observer);
    receiver->Start();
    EXPECT_EQ(ThreadCount(), before + 3);

    observer.HoldNext();
    UdpSender machine;
    machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitHeld());
    std::atomic<bool> closed{false};
    bool deliveryEndedFirst = false;
    std::thread closer([&] {
        receiver->Close();
        deliveryEndedFirst = observer.HeldReturned();
        closed = true;
    });
    // Time for the closer to reach its wait; a correct Close cannot have returned meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(closed);
    observer.Release();
    closer.join();

    EXPECT_TRUE(deliveryEndedFirst);
    EXPECT_TRUE(testkit::WaitUntil([&] { return ThreadCount() == before; }));
}

TEST(EventSignalReceiver, MisusedStartAndCloseDoNothing) {
    const std::size_t before = ThreadsBefore();
    Receiver receiver;
    receiver->Close();
    receiver->Close();
    receiver->Stop();
    RecordingSignalObserver observer;
    receiver->AddObserver(&observer);
    receiver->Start();
    receiver->Start();
    EXPECT_EQ(ThreadCount(), before + 3);

    UdpSender machine;
    machine.Send(receiver.Port(), 1);
    ASSERT_TRUE(observer.WaitCount(1));
    receiver->Close();
    receiver->Close();
    EXPECT_TRUE(testkit::WaitUntil([&] { return ThreadCount() == before; }));
}

// A datagram that arrives while the receiver is stopped waits in the socket; the receive that a
// stop abandoned takes it after the next Start, and no second receive is ever armed.
TEST(EventSignalReceiver, StartAndStopInALoopKeepReceiving) {
    const std::size_t before = ThreadsBefore();
    Receiver receiver;
    RecordingSignalObserver observer;
    receiver->AddObserver(&observer);
    UdpSender machine;
    for (std::size_t round = 1; round <= 20; ++round) {
        machine.Send(receiver.Port(), 1);
        receiver->Start();
        ASSERT_TRUE(observer.WaitCount(round)) << round;
        if (round % 2)
            receiver->Close();
        else
            receiver->Stop();
    }
    receiver->Close();
    EXPECT_EQ(observer.Count(), 20u);
    EXPECT_TRUE(testkit::WaitUntil([&] { return ThreadCount() == before; }));
}

// The process keeps the receiver once made: ctest runs every case in a process of its own.
TEST(EventSignalReceiver, TheProcessWideReceiverIsMadeOnceTheListenPortIsFree) {
    asio::io_context io;
    auto holder = std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(Loopback(), 0));
    const std::uint16_t port = holder->local_endpoint().port();
    Tessel::Limits::PORT = port;

    EXPECT_THROW((EventSignalReceiver{port, Loopback(), ResolveHost}), boost::system::system_error);
    try {
        CreateEventSignalReceiver();
        ADD_FAILURE() << "the port is taken";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), boost::system::errc::address_in_use);
    }

    holder.reset();
    EventSignalReceiver& made = CreateEventSignalReceiver();
    EXPECT_EQ(made.LocalEndpoint(), asio::ip::udp::endpoint(asio::ip::address_v4::any(), port));
    EXPECT_EQ(&CreateEventSignalReceiver(), &made);
}

// A subscriber announces the receiver's port; the machine then signals it when an item comes, and
// the signal concerns that entry alone.
TEST(EventSignalReceiver, TogetherWithASubscriberTheMachinesSignalMatchesItsEntryOnly) {
    namespace model = Tessel::MonitoredEntry;
    entrytest::SetLimits();
    Tessel::Limits::SUBSCRIBE_INTERVAL_MS = 3600000;
    Tessel::Limits::RETRY_SUBSCRIBE_INTERVAL_MS = 3600000;
    enginefakes::SetTestRecords();
    Receiver receiver;
    Tessel::Limits::PORT = receiver.Port();
    fakemachine::MachineOptions options;
    options.signalOnAdd = true;
    fakemachine::Machine machine(options);
    machine.AddUser({"alice", "Alice", "alice-pw"});

    model::EntryManager manager;
    const EntryProperty alice(true, MFP(boost::none, u"127.0.0.1", machine.HttpPort(), boost::none, false),
                              User(boost::none, u"alice", model::Password(u"alice-pw")), entrytest::ValidConfig());
    Tessel::BasicID<long> id;
    {
        model::EntryManager::Transaction transaction(manager);
        id = transaction.Append(alice);
        transaction.Commit();
    }
    RecordingSignalObserver observer({Distinction(alice), Entry(u"127.0.0.2"), Entry(u"127.0.0.3")});
    receiver->AddObserver(&observer);
    receiver->Start();

    Subscriber subscriber(id, manager);
    subscriber.start();
    ASSERT_TRUE(testkit::WaitUntil([&] { return machine.Subscription("alice").has_value(); }));
    EXPECT_EQ(machine.Subscription("alice")->first, receiver.Port());
    machine.AddItem("alice", {});
    ASSERT_TRUE(observer.WaitCount(1));
    EXPECT_EQ(observer.Signals(), (Rows{{true, false, false}}));
    subscriber.stop();
    receiver->Close();
}

TEST(UpdateSignal, MatchesTheSameHostTextOnly) {
    const UpdateSignal signal(Entry(u"Printer.example"));
    const std::vector<std::pair<std::u16string, bool>> cases = {
        {u"Printer.example", true},  {u"printer.example", false}, {u"PRINTER.EXAMPLE", false},
        {u"Printer.exampl", false},  {u"Printer.example ", false}, {u"", false},
    };
    for (const auto& [host, match] : cases)
        EXPECT_EQ(signal.Match(Entry(host)), match) << std::string(host.begin(), host.end());
    // Nothing but the host text counts.
    EXPECT_TRUE(signal.Match(Entry(u"Printer.example", true, boost::none)));
}

}  // namespace
