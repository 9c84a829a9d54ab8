#pragma once

// What the client tests share: a client of the core against a fake machine, the request clock set
// to a known instant, and bounded waits.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "fakemachine/server.h"
#include "platform/inet/seam.h"
#include "test_support.h"
#include "zebcmd/ZebCmd.h"
#include "zebnet/RequestTime.h"
#include "zebnet/ZebNet.h"

namespace httpxml_test {

using namespace std::chrono_literals;

// 05 March 2009 14:07:09 UTC.
inline const obxxpars::zebnet::Instant kInstant =
    std::chrono::sys_days{std::chrono::year{2009} / std::chrono::March / 5} + std::chrono::hours{14} +
    std::chrono::minutes{7} + std::chrono::seconds{9};
inline constexpr char kInstantDate[] = "Thu, 05 Mar 2009 14:07:09 GMT";

// Milliseconds since `start`.
inline std::int64_t ElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// Polls `done` every 10 ms for at most `limit`.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Name resolution and connecting as a test wants them, without DNS.
class Seam : public platform::inet::NetworkSeam {
public:
    Outcome resolve = Outcome::Resolve({"127.0.0.1"});
    Outcome connect = Outcome::Proceed();
    Outcome Resolve(const std::string&) override { return resolve; }
    Outcome Connect(const std::string&, std::uint16_t) override { return connect; }
};

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        obxxpars::zebnet::SetRequestClock([] { return kInstant; });
    }
    void TearDown() override {
        obxxpars::zebnet::SetRequestClock(nullptr);
        platform::inet::SetNetworkSeam(nullptr);
    }

    // A client of `host` with times short enough for tests.
    std::unique_ptr<obxxpars::CZebNet> NewClient(const std::string& host = "127.0.0.1") {
        auto client = std::make_unique<obxxpars::CZebNet>(host, codec_.Api());
        client->SetTimeouts(3000, 0, 3000, 3000);
        return client;
    }
    std::unique_ptr<obxxpars::CZebCmd> NewDocument() {
        return std::make_unique<obxxpars::CZebCmd>(kNames, codec_.Api());
    }
    // <COM><A>user</A><B>(scrambled) secret</B></COM>
    std::unique_ptr<obxxpars::CZebCmd> Command(const std::string& secret = "secret") {
        auto doc = NewDocument();
        doc->OpenElement(kCom);
        doc->AddTextElement(kA, "user");
        doc->AddTextElement(kB, secret.c_str())->SetScrambled(true);
        doc->CloseElement();
        return doc;
    }
    std::shared_ptr<Seam> InstallSeam() {
        auto seam = std::make_shared<Seam>();
        platform::inet::SetNetworkSeam(seam);
        return seam;
    }

    LogInFolder log_;
    RealCodec codec_;
    TempDir folder_;
};

}  // namespace httpxml_test
