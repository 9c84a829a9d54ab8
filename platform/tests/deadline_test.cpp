/*
 * Tests Deadline, made with After from a span, for expiry, the time left and Bound of a step. It
 * includes spans that would overflow the clock and a deadline on Boost's steady clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <boost/chrono/system_clocks.hpp>

#include "platform/deadline.h"

namespace {

using namespace std::chrono_literals;
using platform::Deadline;

TEST(Deadline, TimeLeftAndBoundsAcrossTheSpans) {
    struct Case {
        const char* what;
        std::chrono::nanoseconds after;
        std::chrono::nanoseconds step;
        bool expired;
        bool stepFitsWhole;
    };
    // These cover a deadline already passed, one due now, one a year off, a step longer than the
    // time left and a negative step.
    const Case cases[] = {
        {"passed", -5s, 1s, true, false},
        {"now", 0s, 1s, true, false},
        {"far", std::chrono::hours(24 * 365), 1s, false, true},
        {"step beyond it", 10min, std::chrono::hours(24), false, false},
        {"negative step", 10min, -1s, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Deadline deadline = Deadline::After(c.after);
        EXPECT_EQ(deadline.Expired(), c.expired);
        // The time left never goes negative, and Bound lies between zero and the time left. Left
        // is read after Bound, so the 1 ms slack covers the time that passes between the two
        // calls.
        EXPECT_GE(deadline.Left(), Deadline::duration::zero());
        const auto bound = deadline.Bound(c.step);
        EXPECT_GE(bound, Deadline::duration::zero());
        EXPECT_LE(bound, deadline.Left() + 1ms);
        // Only a one-second step inside a year-long deadline must come back whole. An expired
        // deadline bounds every step to zero.
        if (c.stepFitsWhole) {
            EXPECT_EQ(bound, c.step);
        }
        if (c.expired) {
            EXPECT_EQ(bound, Deadline::duration::zero());
        }
    }
}

TEST(Deadline, HugeSpansSaturateInsteadOfWrapping) {
    // Adding hours::max to now would overflow, so the end saturates at the largest time point. A
    // hugely negative span gives zero left instead of wrapping around.
    const Deadline forever = Deadline::After(std::chrono::hours::max());
    EXPECT_EQ(forever.When(), Deadline::time_point::max());
    EXPECT_FALSE(forever.Expired());
    const auto bound = forever.Bound(std::chrono::hours::max());
    EXPECT_LE(bound, forever.Left() + 1s);
    EXPECT_GE(bound, forever.Left() - 1s);
    EXPECT_EQ(Deadline::After(-std::chrono::hours::max()).Left(), Deadline::duration::zero());
}

TEST(Deadline, ComputedOnceAndRunsOut) {
    const Deadline deadline = Deadline::After(20ms);
    const auto first = deadline.Left();
    // Sleeping 30 ms past a 20 ms deadline shows its end was fixed when it was made, so Left
    // shrinks to zero and Bound of one second is zero.
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(deadline.Expired());
    EXPECT_LT(deadline.Left(), first);
    EXPECT_EQ(deadline.Left(), Deadline::duration::zero());
    EXPECT_EQ(deadline.Bound(1s), Deadline::duration::zero());
}

TEST(Deadline, WorksOnBoostChronoForInterruptibleWaits) {
    using BoostDeadline = platform::BasicDeadline<boost::chrono::steady_clock>;
    // BasicDeadline takes the clock as a parameter, so the same rules hold with boost::chrono
    // types.
    const BoostDeadline deadline = BoostDeadline::After(boost::chrono::milliseconds(500));
    EXPECT_FALSE(deadline.Expired());
    EXPECT_LE(deadline.Left(), boost::chrono::milliseconds(500));
    EXPECT_EQ(deadline.Bound(boost::chrono::milliseconds(1)), boost::chrono::milliseconds(1));
    EXPECT_EQ(BoostDeadline::After(boost::chrono::seconds(-1)).Bound(boost::chrono::seconds(1)),
              BoostDeadline::duration::zero());
}

}  // namespace
