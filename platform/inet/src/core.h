#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "platform/cancel.h"
#include "platform/deadline.h"
#include "platform/inet/inet.h"
#include "platform/inet/seam.h"

namespace platform::inet::detail {

struct Limits {
    std::int64_t connect = 10000;
    std::int64_t retries = 0;
    std::int64_t send = 60000;
    std::int64_t receive = 60000;
    std::int64_t dataSend = 60000;
    std::int64_t dataReceive = 60000;
    std::int64_t exchange = 0;
};

struct StepResult {
    boost::system::error_code ec;
    std::size_t bytes = 0;
    bool timedOut = false;
};

// What a session, its connections and its requests share. Everything but `closed`, `progress` and
// the io_context's post is touched by the session's I/O thread only.
struct SessionCore {
    SessionCore(std::string agentText, AccessType accessType)
        : agent(std::move(agentText)), access(accessType) {
        progress.Report(0);
    }

    std::string agent;
    AccessType access;
    Limits limits;
    std::function<void(std::uint32_t)> observer;
    Progress progress;
    std::atomic<Code> closed{0};
    boost::asio::io_context ioc;
    std::unique_ptr<boost::asio::ssl::context> tls;
    // Cancels the step under way; set only while Run runs.
    const std::function<void()>* abort = nullptr;
    // Last: it goes first, so a cancel never reaches a half-destroyed core.
    platform::Canceller::Registration cancellation;

    void Report(std::uint32_t status) {
        progress.Report(status);
        if (observer) observer(status);
    }
    void StartSending(std::int64_t total) noexcept { progress.StartSending(total); }
    void AddSent(std::int64_t count) noexcept { progress.AddSent(count); }
    void StartReceiving(std::int64_t total) noexcept { progress.StartReceiving(total); }
    void AddReceived(std::int64_t count) noexcept { progress.AddReceived(count); }

    void Close(Code reason) noexcept;
    Code Closed() const noexcept { return closed.load(); }

    // The TLS client context, made at the first secure request (which is when SSL_CERT_FILE is read).
    boost::asio::ssl::context& TlsContext();

    // Runs one asynchronous step on the calling thread until it completes. `initiate` starts it
    // with a handler (error_code, bytes). When `limitMs` (> 0) passes first, or the session is
    // closed meanwhile, `cancel` is called and the step completes with whatever error that gives.
    template <class Initiate>
    StepResult Run(std::int64_t limitMs, Initiate&& initiate, const std::function<void()>& cancel);
};

template <class Initiate>
StepResult SessionCore::Run(std::int64_t limitMs, Initiate&& initiate, const std::function<void()>& cancel) {
    StepResult r;
    bool done = false;
    bool timerDone = true;
    boost::asio::steady_timer timer(ioc);
    abort = &cancel;
    ioc.restart();
    if (limitMs > 0) {
        timerDone = false;
        timer.expires_at(platform::Deadline::After(std::chrono::milliseconds(limitMs)).When());
        timer.async_wait([&](const boost::system::error_code& ec) {
            timerDone = true;
            if (!ec && !done) {
                r.timedOut = true;
                cancel();
            }
        });
    }
    try {
        initiate([&](const boost::system::error_code& ec, std::size_t bytes) {
            r.ec = ec;
            r.bytes = bytes;
            done = true;
            if (!timerDone) timer.cancel();
        });
    } catch (...) {
        // Nothing may outlive this frame that refers to it.
        timer.cancel();
        while (!timerDone && ioc.run_one() != 0) {
        }
        abort = nullptr;
        throw;
    }
    while (!done || !timerDone) {
        // Without pending work nothing can refer to this frame any more.
        if (ioc.run_one() == 0) break;
    }
    abort = nullptr;
    if (!done) r.ec = boost::asio::error::operation_aborted;
    return r;
}

std::shared_ptr<NetworkSeam> CurrentSeam();

}  // namespace platform::inet::detail
