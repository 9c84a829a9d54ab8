#pragma once

// Bounded blocking FIFO between threads. Every wait is a Boost.Thread interruption point, so an
// actor asked to stop leaves push or pop by boost::thread_interrupted, the queue unchanged.
// A closed queue refuses every operation, also while it still holds elements.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include <boost/chrono/duration.hpp>
#include <boost/chrono/system_clocks.hpp>
#include <boost/core/noncopyable.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/throw_exception.hpp>

#include "platform/deadline.h"
#include "vantrel/exception.h"

namespace vantrel {

template <class T>
class sync_queue : private boost::noncopyable {
public:
    explicit sync_queue(std::uint32_t capacity) : capacity_(capacity) {}

    // Waits while the queue is full. The item is moved from only once it is queued.
    void push(const T& item) { push_value(item); }
    void push(T&& item) { push_value(std::move(item)); }

    // False, without waiting and with the item untouched, when the queue is full.
    bool try_push(const T& item) { return try_push_value(item); }
    bool try_push(T&& item) { return try_push_value(std::move(item)); }

    // Waits while the queue is empty.
    T pop() {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (enabled_ && items_.empty())
            not_empty_.wait(lock);
        if (!enabled_) BOOST_THROW_EXCEPTION(sync_queue_disabled());
        T item(std::move(items_.back()));
        items_.pop_back();
        not_full_.notify_all();
        return item;
    }

    void pop(T& item) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (enabled_ && items_.empty())
            not_empty_.wait(lock);
        if (!enabled_) BOOST_THROW_EXCEPTION(sync_queue_disabled());
        take(item);
    }

    // Waits at most timeout (not at all when it is negative); false, item untouched, when the
    // queue stayed empty.
    bool pop(T& item, std::chrono::milliseconds timeout) {
        // Far beyond any wait the program asks for; keeps Boost.Thread's clock arithmetic in range.
        const std::chrono::milliseconds longest = std::chrono::hours(24 * 365 * 100);
        const auto deadline = platform::BasicDeadline<boost::chrono::steady_clock>::After(
            boost::chrono::milliseconds(std::min(timeout, longest).count()));
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (enabled_ && items_.empty()) {
            if (not_empty_.wait_until(lock, deadline.When()) == boost::cv_status::timeout) break;
        }
        if (!enabled_) BOOST_THROW_EXCEPTION(sync_queue_disabled());
        if (items_.empty()) return false;
        take(item);
        return true;
    }

    // Wakes every waiter; each then throws sync_queue_disabled.
    void close() {
        boost::unique_lock<boost::mutex> lock(mutex_);
        enabled_ = false;
        not_full_.notify_all();
        not_empty_.notify_all();
    }

    void open() {
        boost::unique_lock<boost::mutex> lock(mutex_);
        enabled_ = true;
    }

private:
    template <class U>
    void push_value(U&& item) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        while (enabled_ && items_.size() >= capacity_)
            not_full_.wait(lock);
        if (!enabled_) BOOST_THROW_EXCEPTION(sync_queue_disabled());
        items_.push_front(std::forward<U>(item));
        not_empty_.notify_all();
    }

    template <class U>
    bool try_push_value(U&& item) {
        boost::unique_lock<boost::mutex> lock(mutex_);
        if (!enabled_) BOOST_THROW_EXCEPTION(sync_queue_disabled());
        if (items_.size() >= capacity_) return false;
        items_.push_front(std::forward<U>(item));
        not_empty_.notify_all();
        return true;
    }

    // New elements enter at the front and leave from the back.
    void take(T& item) {
        item = std::move(items_.back());
        items_.pop_back();
        not_full_.notify_all();
    }

    std::deque<T> items_;
    const std::uint32_t capacity_;
    bool enabled_ = true;
    boost::condition_variable not_full_;
    boost::condition_variable not_empty_;
    boost::mutex mutex_;
};

}  // namespace vantrel
