/*
 * Tests Canceller registrations, repeated Cancel calls, and the per-thread current canceller that
 * CancelScope sets and restores.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/cancel.h"

namespace {

using platform::CancelScope;
using platform::Canceller;

TEST(Canceller, RunsEachLiveRegistrationOnceAndLateOnesAtOnce) {
    const auto canceller = Canceller::Make();
    int kept = 0, dropped = 0, late = 0;
    // Ending the drop registration before Cancel keeps its call from ever running. The moved keep
    // registration still runs exactly once despite two Cancel calls, and a registration made after
    // cancelling runs at once.
    auto keep = canceller->Register([&] { ++kept; });
    {
        auto drop = canceller->Register([&] { ++dropped; });
    }
    auto moved = std::move(keep);
    canceller->Cancel();
    canceller->Cancel();
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(dropped, 0);
    EXPECT_TRUE(canceller->Cancelled());
    auto after = canceller->Register([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(Canceller, ScopesAreThePerThreadCurrentOneAndNest) {
    const auto outer = Canceller::Make();
    const auto inner = Canceller::Make();
    EXPECT_EQ(platform::CurrentCanceller(), nullptr);
    {
        CancelScope a(outer);
        EXPECT_EQ(platform::CurrentCanceller(), outer);
        {
            CancelScope b(inner);
            EXPECT_EQ(platform::CurrentCanceller(), inner);
            // A new thread starts with no current canceller, even while this thread has one in
            // scope.
            std::thread([] { EXPECT_EQ(platform::CurrentCanceller(), nullptr); }).join();
        }
        EXPECT_EQ(platform::CurrentCanceller(), outer);
        EXPECT_FALSE(platform::CurrentCancelled());
        outer->Cancel();
        EXPECT_TRUE(platform::CurrentCancelled());
    }
    EXPECT_EQ(platform::CurrentCanceller(), nullptr);
    EXPECT_FALSE(platform::CurrentCancelled());
}

// A registration that ends while another thread cancels: its call either ran before the end or
// never runs; nothing runs on a registration that is gone.
TEST(Canceller, EndingARegistrationRacesACancelSafely) {
    for (int round = 0; round < 200; ++round) {
        const auto canceller = Canceller::Make();
        auto alive = std::make_unique<std::atomic<int>>(0);
        auto registration = std::make_unique<Canceller::Registration>(
            canceller->Register([counter = alive.get()] { counter->fetch_add(1); }));
        std::thread cancelling([&] { canceller->Cancel(); });
        // The registration ends here while Cancel may be running on the other thread. The counter
        // is freed before the join, so a call that ran after reset returned would touch freed
        // memory.
        registration.reset();
        const int seen = alive->load();
        alive.reset();
        cancelling.join();
        EXPECT_LE(seen, 1);
    }
}

}  // namespace
