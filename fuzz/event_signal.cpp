// The UDP event signal from a machine's datagram to the entries it concerns: a receiver on
// 127.0.0.1 takes datagrams from any 127.x.y.z sender, and each signal's match against a few
// entries is checked against what their hosts resolve to. The resolution is the input's: per
// entry and service a failure or a list of addresses (the sender, another loopback address, or
// the sender as an IPv4-mapped IPv6 address, which must not count).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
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

struct Answer {
    bool fails = false;
    std::vector<Address> addresses;
};

struct Case {
    Distinction distinction;
    std::string ansiHost;
    Answer https, http;
};

Answer MakeAnswer(FuzzedDataProvider& input, const asio::ip::address_v4& sender) {
    Answer answer;
    const int shape = input.ConsumeIntegralInRange(0, 7);
    answer.fails = shape == 0;
    for (int i = 0; i < shape % 4; ++i) {
        switch (input.ConsumeIntegralInRange(0, 2)) {
            case 0: answer.addresses.emplace_back(sender); break;
            case 1:
                answer.addresses.emplace_back(asio::ip::address_v4(0x7F000000u | input.ConsumeIntegral<std::uint16_t>()));
                break;
            default: answer.addresses.emplace_back(asio::ip::make_address_v6(asio::ip::v4_mapped, sender)); break;
        }
    }
    return answer;
}

// What the signal should answer: the entry's host resolves to the sender for its service.
bool Expected(const Case& c, const Address& sender) {
    const MFP& mfp = c.distinction.GetMFP();
    if (mfp.GetHost().empty()) return false;
    auto includes = [&](const Answer& a) {
        return !a.fails && std::find(a.addresses.begin(), a.addresses.end(), sender) != a.addresses.end();
    };
    if (mfp.GetSSL() && mfp.GetHTTPS()) {
        if (c.https.fails) return false;
        if (includes(c.https)) return true;
    }
    return includes(c.http);
}

class Observer : public Tessel::Monitor::EventSignalObserver {
public:
    explicit Observer(const std::vector<Case>& cases) : cases_(cases) {}

    void Notify(const Tessel::Monitor::Signal& signal) override {
        std::vector<bool> matches;
        for (const Case& c : cases_)
            matches.push_back(signal.Match(c.distinction));
        std::lock_guard<std::mutex> guard(lock_);
        ++signals_;
        matches_ = std::move(matches);
        changed_.notify_all();
    }

    std::vector<bool> WaitForSignal() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return signals_ > 0; });
        return matches_;
    }
    int Signals() {
        std::lock_guard<std::mutex> guard(lock_);
        return signals_;
    }

private:
    const std::vector<Case>& cases_;
    std::mutex lock_;
    std::condition_variable changed_;
    int signals_ = 0;
    std::vector<bool> matches_;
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
    FuzzedDataProvider input(data, size);
    const asio::ip::address_v4 sender(0x7F000000u | input.ConsumeIntegral<std::uint16_t>() << 8 |
                                      input.ConsumeIntegralInRange<std::uint32_t>(1, 254));
    const int empties = input.ConsumeIntegralInRange(0, 2);
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(1, 64);

    std::vector<Case> cases(input.ConsumeIntegralInRange(1, 4));
    for (Case& c : cases) {
        std::u16string host;
        const std::size_t units = input.ConsumeIntegralInRange<std::size_t>(0, 12);
        for (std::size_t i = 0; i < units; ++i)
            host.push_back(input.ConsumeBool() ? static_cast<char16_t>(input.ConsumeIntegralInRange('0', 'z'))
                                               : input.ConsumeIntegral<char16_t>());
        const bool ssl = input.ConsumeBool();
        const OptionalPort https = input.ConsumeBool() ? OptionalPort(443) : OptionalPort();
        c.distinction = Distinction(EntryProperty(true, MFP(boost::none, host, 80, https, ssl), User(), Config()));
        c.ansiHost = Tessel::ToAnsi(host);
        c.https = MakeAnswer(input, sender);
        c.http = MakeAnswer(input, sender);
    }
    // Two hosts whose ANSI texts are the same resolve the same: the first one's answers hold.
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (cases[j].ansiHost == cases[i].ansiHost) {
                cases[i].https = cases[j].https;
                cases[i].http = cases[j].http;
                break;
            }

    auto resolver = [&cases](const std::string& host, const std::string& service) {
        for (const Case& c : cases) {
            if (c.ansiHost != host) continue;
            const Answer& answer = service == "https" ? c.https : c.http;
            if (answer.fails) throw std::runtime_error("no such host");
            return answer.addresses;
        }
        fuzz::Fail("a lookup of a host that no entry has");
    };

    Observer observer(cases);
    {
        Tessel::Monitor::EventSignalReceiver receiver(0, asio::ip::address_v4::loopback(), resolver);
        receiver.AddObserver(&observer);
        receiver.Start();

        asio::io_context io;
        asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(sender, 0));
        const std::string payload(length, 'x');
        for (int i = 0; i < empties; ++i)
            socket.send_to(asio::buffer(payload.data(), 0), receiver.LocalEndpoint());
        socket.send_to(asio::buffer(payload), receiver.LocalEndpoint());

        const std::vector<bool> matches = observer.WaitForSignal();
        for (std::size_t i = 0; i < cases.size(); ++i)
            fuzz::Expect(matches[i] == Expected(cases[i], Address(sender)), "a signal matched the wrong entries");
        receiver.Close();
    }
    fuzz::Expect(observer.Signals() == 1, "empty datagrams made signals");
    return 0;
}
