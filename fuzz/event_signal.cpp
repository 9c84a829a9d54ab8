// The UDP event signal from a machine's datagram to the entries it concerns: a receiver on
// 127.0.0.1 takes datagrams from eight loopback senders, and each signal's match against a few
// entries is checked against what their hosts resolve to. The resolution is a fixed function of
// the host text and the service (so that the receiver's memory of answers stays true from one
// input to the next): a failure, or a few addresses among the senders, the senders as IPv4-mapped
// IPv6 addresses (which must not count) and a loopback address that never sends.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/udp.hpp>

#include "Tessel/Monitor/EventSignal.h"
#include "Tessel/Report.h"
#include "Tessel/Utility/AnsiText.h"
#include "fuzz_support.h"

namespace {

namespace asio = boost::asio;
using Address = asio::ip::address;
using namespace Tessel::MonitoredEntry;

constexpr int kSenders = 8;
// The receiver is made anew after this many inputs, which bounds its memory of answers.
constexpr int kReceiverLife = 256;

asio::ip::address_v4 Sender(unsigned index) {
    return asio::ip::address_v4(0x7F000101u + index % kSenders);  // 127.0.1.1 to 127.0.1.8
}

struct Answer {
    bool fails = false;
    std::vector<Address> addresses;
};

Answer Resolve(const std::string& host, const std::string& service) {
    std::uint64_t h = 14695981039346656037u;
    for (const char c : host + '\0' + service)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    Answer answer;
    answer.fails = h % 8 == 0;
    h >>= 3;
    const unsigned count = h % 4;
    h >>= 2;
    for (unsigned i = 0; i < count; ++i, h >>= 5) {
        const unsigned kind = h % 4, index = static_cast<unsigned>(h >> 2) % kSenders;
        if (kind <= 1) answer.addresses.emplace_back(Sender(index));
        else if (kind == 2) answer.addresses.emplace_back(asio::ip::make_address_v6(asio::ip::v4_mapped, Sender(index)));
        else answer.addresses.emplace_back(asio::ip::address_v4(0x7F000201u));
    }
    return answer;
}

// What the signal should answer: the entry's host resolves to the sender for its service.
bool Expected(const Distinction& distinction, const Address& sender) {
    const MFP& mfp = distinction.GetMFP();
    if (mfp.GetHost().empty()) return false;
    const std::string host = Tessel::ToAnsi(mfp.GetHost());
    auto includes = [&](const Answer& a) {
        return !a.fails && std::find(a.addresses.begin(), a.addresses.end(), sender) != a.addresses.end();
    };
    if (mfp.GetSSL() && mfp.GetHTTPS()) {
        const Answer https = Resolve(host, "https");
        if (https.fails) return false;
        if (includes(https)) return true;
    }
    return includes(Resolve(host, "http"));
}

class Observer : public Tessel::Monitor::EventSignalObserver {
public:
    // The entries that the next signal is matched against.
    void Expect(const std::vector<Distinction>* entries) {
        std::lock_guard<std::mutex> guard(lock_);
        entries_ = entries;
    }

    void Notify(const Tessel::Monitor::Signal& signal) override {
        const std::vector<Distinction>* entries;
        {
            std::lock_guard<std::mutex> guard(lock_);
            entries = entries_;
        }
        std::vector<bool> matches;
        if (entries)
            for (const Distinction& d : *entries)
                matches.push_back(signal.Match(d));
        std::lock_guard<std::mutex> guard(lock_);
        ++signals_;
        matches_ = std::move(matches);
        changed_.notify_all();
    }

    // The matches of signal number `count`.
    std::vector<bool> WaitForSignal(long count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return signals_ >= count; });
        fuzz::Expect(signals_ == count, "more signals than datagrams with bytes");
        return matches_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    const std::vector<Distinction>* entries_ = nullptr;
    long signals_ = 0;
    std::vector<bool> matches_;
};

struct Loopback {
    Observer observer;
    std::unique_ptr<Tessel::Monitor::EventSignalReceiver> receiver;
    int inputs = 0;
    long signals = 0;
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::udp::socket>> senders;

    Loopback() {
        for (int i = 0; i < kSenders; ++i)
            senders.push_back(std::make_unique<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(Sender(i), 0)));
    }

    Tessel::Monitor::EventSignalReceiver& Receiver() {
        if (!receiver || ++inputs % kReceiverLife == 0) {
            receiver.reset();
            receiver = std::make_unique<Tessel::Monitor::EventSignalReceiver>(
                0, asio::ip::address_v4::loopback(), [](const std::string& host, const std::string& service) {
                    Answer answer = Resolve(host, service);
                    if (answer.fails) throw std::runtime_error("no such host");
                    return answer.addresses;
                });
            receiver->AddObserver(&observer);
            receiver->Start();
        }
        return *receiver;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The receiver reports the first failed lookup of a host; nothing else may go wrong.
    Tessel::SetReportSink([](const std::string& line) {
        if (line.find("event signal: host name lookup") == std::string::npos) {
            std::fprintf(stderr, "%s\n", line.c_str());
            fuzz::Fail("the receiver reported a failure");
        }
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Loopback* const loopback = new Loopback;
    FuzzedDataProvider input(data, size);
    const unsigned sender = input.ConsumeIntegral<std::uint8_t>() % kSenders;
    const int empties = input.ConsumeIntegralInRange(0, 2);
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 64);

    std::vector<Distinction> entries(input.ConsumeIntegralInRange(1, 4));
    for (Distinction& entry : entries) {
        std::u16string host;
        const std::size_t units = input.ConsumeIntegralInRange<std::size_t>(0, 12);
        for (std::size_t i = 0; i < units; ++i)
            host.push_back(input.ConsumeBool() ? static_cast<char16_t>(input.ConsumeIntegralInRange('0', 'z'))
                                               : input.ConsumeIntegral<char16_t>());
        const bool ssl = input.ConsumeBool();
        const OptionalPort https = input.ConsumeBool() ? OptionalPort(443) : OptionalPort();
        entry = Distinction(EntryProperty(true, MFP(boost::none, host, 80, https, ssl), User(), Config()));
    }

    Tessel::Monitor::EventSignalReceiver& receiver = loopback->Receiver();
    loopback->observer.Expect(&entries);
    asio::ip::udp::socket& socket = *loopback->senders[sender];
    const std::string payload(length, 'x');
    for (int i = 0; i < empties; ++i)
        socket.send_to(asio::buffer(payload.data(), 0), receiver.LocalEndpoint());
    socket.send_to(asio::buffer(payload), receiver.LocalEndpoint());

    const std::vector<bool> matches = loopback->observer.WaitForSignal(++loopback->signals);
    loopback->observer.Expect(nullptr);
    fuzz::Expect(matches.size() == entries.size(), "a signal matched against other entries");
    for (std::size_t i = 0; i < entries.size(); ++i)
        fuzz::Expect(matches[i] == Expected(entries[i], Address(Sender(sender))), "a signal matched the wrong entries");
    return 0;
}
