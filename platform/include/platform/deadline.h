#pragma once

// A point on a steady clock, computed once when a wait begins: a spurious or unrelated wake never
// restarts the wait, and a change of the wall clock never stretches it. Clock is any steady clock
// (std::chrono's, or boost::chrono's for Boost.Thread's interruptible waits).

#include <algorithm>
#include <chrono>

namespace platform {

template <class Clock>
class BasicDeadline {
public:
    using clock = Clock;
    using duration = typename Clock::duration;
    using time_point = typename Clock::time_point;

    // A deadline `after` from now; a negative span is one that has passed already. Spans too long
    // for the clock end at its last point instead of wrapping.
    template <class Duration>
    static BasicDeadline After(Duration after) {
        const time_point now = Clock::now();
        if (after <= Duration::zero()) return BasicDeadline(now);
        if (after > duration_cast<Duration>(time_point::max() - now)) return BasicDeadline(time_point::max());
        return BasicDeadline(now + ToClock(after));
    }

    static BasicDeadline At(time_point when) { return BasicDeadline(when); }

    time_point When() const { return when_; }
    bool Expired() const { return Clock::now() >= when_; }

    // Never negative.
    duration Left() const {
        const time_point now = Clock::now();
        return now >= when_ ? duration::zero() : when_ - now;
    }

    // `step` cut to the time left: an expired deadline bounds a step to nothing.
    template <class Duration>
    duration Bound(Duration step) const {
        const duration left = Left();
        if (step <= Duration::zero()) return duration::zero();
        // Compared in the step's own unit first, so that a huge step cannot overflow the clock's.
        if (step > duration_cast<Duration>(left)) return left;
        return std::min(left, ToClock(step));
    }

private:
    explicit BasicDeadline(time_point when) : when_(when) {}

    // Rounds up, so that a wait bounded by the result never ends before the deadline. The
    // unqualified cast finds std::chrono's or boost::chrono's by the argument's namespace.
    template <class Duration>
    static duration ToClock(Duration d) {
        const duration t = duration_cast<duration>(d);
        return t < d ? t + duration(1) : t;
    }

    time_point when_;
};

using Deadline = BasicDeadline<std::chrono::steady_clock>;

}  // namespace platform
