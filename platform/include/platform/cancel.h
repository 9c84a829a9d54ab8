#pragma once

// Cancellation across module boundaries: a Canceller ends, from any thread and at once, every
// operation that joined it. An operation joins the canceller that is current on the thread that
// starts it (CancelScope), so a caller cancels what a library does for it (the request layer's
// sessions inside obxxpars, say) without any handle of the library's. The current canceller is one
// thread-local cell shared by every module of the process, which is why this is a shared library.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#define PLATFORM_CANCEL_API __attribute__((visibility("default")))

namespace platform {

class PLATFORM_CANCEL_API Canceller : public std::enable_shared_from_this<Canceller> {
public:
    class Registration;

    static std::shared_ptr<Canceller> Make();

    // Idempotent. Every registered call runs once, here, on the calling thread.
    void Cancel() noexcept;
    bool Cancelled() const noexcept;

    // `onCancel` runs once: at Cancel, or at once here when the canceller is cancelled already. It
    // runs under the canceller's lock, so it must be quick, must not block and must not register or
    // end a registration of the same canceller. Throws std::bad_alloc.
    [[nodiscard]] Registration Register(std::function<void()> onCancel);

    Canceller(const Canceller&) = delete;
    Canceller& operator=(const Canceller&) = delete;

private:
    Canceller() = default;
    void Unregister(std::uint64_t id) noexcept;

    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::function<void()>> calls_;
};

// One registered call; it is forgotten when this goes. Once the destructor has returned, the call
// neither runs nor is running.
class PLATFORM_CANCEL_API Canceller::Registration {
public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

private:
    friend class Canceller;
    Registration(std::shared_ptr<Canceller> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}

    std::shared_ptr<Canceller> owner_;
    std::uint64_t id_ = 0;
};

// The calling thread's current canceller; null when none is set.
PLATFORM_CANCEL_API std::shared_ptr<Canceller> CurrentCanceller() noexcept;
// Whether the calling thread's current canceller has been cancelled (false without one).
PLATFORM_CANCEL_API bool CurrentCancelled() noexcept;

// Makes `canceller` the calling thread's current one for the scope's life (null: none), then puts
// the previous one back.
class PLATFORM_CANCEL_API CancelScope {
public:
    explicit CancelScope(std::shared_ptr<Canceller> canceller) noexcept;
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    std::shared_ptr<Canceller> previous_;
};

}  // namespace platform
