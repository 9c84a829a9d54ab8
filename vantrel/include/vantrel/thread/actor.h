#pragma once

// An actor owns one thread that runs its run(). The owner starts it, asks it to stop, waits for
// it with stop() and reads what ended it with rethrow().
//
// A thread policy provides:
//   void start(std::function<void()> body);  // a new thread runs body; throws when none starts
//   void interrupt();                          // make the thread leave its waits (may do nothing)
//   bool holds_thread() const;                 // a thread was started and not yet joined
//   void join();                               // wait for a held thread, then forget it
//   void detach() noexcept;                    // let a held thread go without waiting

#include <cstdint>
#include <functional>

#include <boost/core/noncopyable.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <boost/throw_exception.hpp>

namespace vantrel {

class inf_actor : private boost::noncopyable {
public:
    virtual ~inf_actor() = default;
    virtual std::int32_t result() const = 0;
    virtual bool is_running() const = 0;
    virtual void start() = 0;
    virtual void request_stop() = 0;
    virtual void stop() = 0;
    virtual void rethrow() const = 0;
};

namespace detail {

// The actor whose thread body runs on the calling thread; null on any other thread.
const inf_actor* running_actor() noexcept;

class running_actor_scope : private boost::noncopyable {
public:
    explicit running_actor_scope(const inf_actor* actor) noexcept;
    ~running_actor_scope();

private:
    const inf_actor* previous_;
};

}  // namespace detail

// A Boost.Thread thread: request_stop interrupts it at its interruption points.
class boost_thread_actor_impl : private boost::noncopyable {
public:
    void start(std::function<void()> body) { thread_ = boost::thread(std::move(body)); }
    void interrupt() { thread_.interrupt(); }
    bool holds_thread() const { return thread_.joinable(); }

    void join() {
        if (!thread_.joinable()) return;
        // The wait ends only when the thread has; a pending interruption of the caller stays
        // pending for its next interruption point.
        boost::this_thread::disable_interruption keepWaiting;
        thread_.join();
    }

    void detach() noexcept {
        if (thread_.joinable()) thread_.detach();
    }

private:
    boost::thread thread_;
};

template <class Policy>
class actor : public inf_actor {
public:
    // Concrete actors call stop_before_destroy() in their own destructor. A thread still held
    // here is joined rather than dropped.
    ~actor() override {
        try {
            if (!policy_.holds_thread()) return;
            if (detail::running_actor() == self()) {
                policy_.detach();
            } else {
                policy_.interrupt();
                policy_.join();
            }
        } catch (...) {
        }
    }

    std::int32_t result() const override {
        boost::lock_guard<boost::recursive_mutex> state(state_lock_);
        return result_;
    }

    bool is_running() const override {
        boost::lock_guard<boost::recursive_mutex> state(state_lock_);
        return started_ || policy_.holds_thread();
    }

    void start() override {
        boost::lock_guard<boost::recursive_mutex> startStop(start_stop_lock_);
        if (is_running()) return;
        {
            boost::lock_guard<boost::recursive_mutex> state(state_lock_);
            exception_ = boost::exception_ptr();
            started_ = true;
            stop_requested_ = false;
        }
        on_start();
        policy_.start([this] { thread_body(); });
    }

    void request_stop() override {
        boost::lock_guard<boost::recursive_mutex> startStop(start_stop_lock_);
        {
            boost::lock_guard<boost::recursive_mutex> state(state_lock_);
            if (stop_requested_) return;
        }
        policy_.interrupt();
        {
            boost::lock_guard<boost::recursive_mutex> state(state_lock_);
            stop_requested_ = true;
        }
        on_stop();
    }

    // Fails with a resource-deadlock error on the actor's own thread, which would wait for
    // itself. Also brings back to idle an actor whose thread never started.
    void stop() override {
        if (detail::running_actor() == self()) {
            BOOST_THROW_EXCEPTION(boost::thread_resource_error(
                static_cast<int>(boost::system::errc::resource_deadlock_would_occur),
                "vantrel::actor: stop on the actor's own thread"));
        }
        boost::lock_guard<boost::recursive_mutex> startStop(start_stop_lock_);
        if (!is_running()) return;
        request_stop();
        // Without the state lock: the thread body needs it to store its outcome.
        policy_.join();
        boost::lock_guard<boost::recursive_mutex> state(state_lock_);
        started_ = false;
    }

    void rethrow() const override {
        boost::lock_guard<boost::recursive_mutex> state(state_lock_);
        if (exception_) boost::rethrow_exception(exception_);
    }

protected:
    actor() = default;

    virtual void on_start() {}
    virtual void on_stop() {}
    virtual std::int32_t run() = 0;

    bool stop_requested() const {
        boost::lock_guard<boost::recursive_mutex> state(state_lock_);
        return stop_requested_;
    }

    // For a concrete actor's destructor: ends the thread while everything run() uses still
    // exists. Does nothing on the actor's own thread.
    void stop_before_destroy() noexcept {
        if (detail::running_actor() == self()) return;
        try {
            stop();
        } catch (...) {
        }
    }

private:
    const inf_actor* self() const noexcept { return this; }

    void thread_body() noexcept {
        detail::running_actor_scope scope(self());
        try {
            const std::int32_t value = run();
            store_result(value);
        } catch (const boost::thread_interrupted&) {
            // An interruption is no exception of the program.
            store_exception([] { return boost::copy_exception(boost::unknown_exception()); });
        } catch (...) {
            store_exception([] { return boost::current_exception(); });
        }
    }

    void store_result(std::int32_t value) noexcept {
        try {
            boost::lock_guard<boost::recursive_mutex> state(state_lock_);
            result_ = value;
        } catch (...) {
        }
    }

    template <class Capture>
    void store_exception(Capture capture) noexcept {
        try {
            boost::exception_ptr captured = capture();
            boost::lock_guard<boost::recursive_mutex> state(state_lock_);
            exception_ = captured;
        } catch (...) {
        }
    }

    Policy policy_;
    bool started_ = false;
    bool stop_requested_ = true;
    std::int32_t result_ = 0;
    boost::exception_ptr exception_;
    mutable boost::recursive_mutex state_lock_;
    boost::recursive_mutex start_stop_lock_;
};

}  // namespace vantrel
