/*
 * Tests sync_queue, a bounded blocking queue whose capacity is given to its constructor. The tests
 * expect push to wait while the queue is full and try_push to return false instead. pop waits
 * while the queue is empty, and the timed pop returns false when its time runs out. close wakes
 * every waiter with sync_queue_disabled and refuses all calls until open, which keeps the stored
 * elements. The last test interrupts boost::thread waiters to show push and pop are interruption
 * points that leave the queue unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/thread/thread.hpp>

#include "test_wait.h"
#include "vantrel/thread/sync_queue.h"

namespace {

using namespace std::chrono_literals;
using vantrel_test::WaitUntil;

TEST(SyncQueue, FirstInFirstOut) {
    vantrel::sync_queue<std::string> queue(3);
    queue.push("A");
    EXPECT_TRUE(queue.try_push("B"));
    queue.push("C");
    std::string out;
    queue.pop(out);
    EXPECT_EQ(out, "A");
    // A zero timeout still succeeds when an element is already there.
    EXPECT_TRUE(queue.pop(out, 0ms));
    EXPECT_EQ(out, "B");
    queue.pop(out);
    EXPECT_EQ(out, "C");
}

TEST(SyncQueue, MoveOnlyValuesTravelThroughEveryPushAndPop) {
    vantrel::sync_queue<std::unique_ptr<int>> queue(2);
    queue.push(std::make_unique<int>(1));
    EXPECT_TRUE(queue.try_push(std::make_unique<int>(2)));

    // A refused try_push leaves the caller's value where it was.
    auto third = std::make_unique<int>(3);
    // std::move is only a cast. A refused try_push does not move from its argument, so third stays
    // non-null.
    EXPECT_FALSE(queue.try_push(std::move(third)));
    ASSERT_NE(third, nullptr);

    EXPECT_EQ(*queue.pop(), 1);
    std::unique_ptr<int> out;
    EXPECT_TRUE(queue.pop(out, 0ms));
    EXPECT_EQ(*out, 2);
    queue.push(std::move(third));
    queue.pop(out);
    EXPECT_EQ(*out, 3);
    // A failed timed pop leaves the argument holding its previous value, 3.
    EXPECT_FALSE(queue.pop(out, 0ms));
    EXPECT_EQ(*out, 3);
}

TEST(SyncQueue, FullQueueRefusesTryPushAndHoldsPushUntilPop) {
    vantrel::sync_queue<int> queue(1);
    queue.push(1);
    EXPECT_FALSE(queue.try_push(2));

    std::atomic<bool> pushed{false};
    // This push waits while the single slot holds 1. The main thread's pop frees the slot, and
    // join waits for the push to finish.
    std::thread producer([&] {
        queue.push(3);
        pushed = true;
    });
    int out = 0;
    queue.pop(out);
    EXPECT_EQ(out, 1);
    producer.join();
    EXPECT_TRUE(pushed);
    queue.pop(out);
    EXPECT_EQ(out, 3);
}

TEST(SyncQueue, TimedPopOnEmptyQueueWaitsAtLeastItsTimeAndLeavesArgument) {
    vantrel::sync_queue<int> queue(2);
    int out = 77;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.pop(out, 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    EXPECT_EQ(out, 77);

    // A negative timeout acts like zero: false on an empty queue, true once an element is present.
    EXPECT_FALSE(queue.pop(out, -5ms));
    queue.push(8);
    EXPECT_TRUE(queue.pop(out, -5ms));
    EXPECT_EQ(out, 8);
}

TEST(SyncQueue, CloseWakesWaitersAndRefusesEverythingUntilOpen) {
    vantrel::sync_queue<int> full(1);
    full.push(1);
    vantrel::sync_queue<int> empty(1);

    auto producer = std::async(std::launch::async, [&] { full.push(2); });
    auto consumer = std::async(std::launch::async, [&] {
        int out = 0;
        empty.pop(out);
    });
    auto timedConsumer = std::async(std::launch::async, [&] {
        int out = 0;
        return empty.pop(out, 60s);
    });
    // Give the waiters time to fall asleep; close makes each of them throw in any case.
    std::this_thread::sleep_for(20ms);
    // The timed consumer would otherwise wait 60 seconds. Closing ends all three waits with
    // sync_queue_disabled.
    full.close();
    empty.close();
    EXPECT_THROW(producer.get(), vantrel::sync_queue_disabled);
    EXPECT_THROW(consumer.get(), vantrel::sync_queue_disabled);
    EXPECT_THROW(timedConsumer.get(), vantrel::sync_queue_disabled);

    int out = 0;
    // A closed queue refuses pop even though the full queue still holds 1.
    EXPECT_THROW(full.pop(out), vantrel::sync_queue_disabled) << "elements remain, still refused";
    EXPECT_THROW(full.pop(out, 0ms), vantrel::sync_queue_disabled);
    EXPECT_THROW(full.try_push(5), vantrel::sync_queue_disabled);
    EXPECT_THROW(empty.push(5), vantrel::sync_queue_disabled);
}

TEST(SyncQueue, ReopenedQueueKeepsItsElementsInOrder) {
    vantrel::sync_queue<int> queue(3);
    queue.push(1);
    queue.push(2);
    queue.close();
    // open re-enables the queue, and the two elements stored before close come out first, in
    // order.
    queue.open();
    queue.push(3);
    int out = 0;
    for (int expected : {1, 2, 3}) {
        queue.pop(out);
        EXPECT_EQ(out, expected);
    }
}

TEST(SyncQueue, InterruptedWaitersLeaveTheQueueUnchanged) {
    vantrel::sync_queue<int> queue(1);
    queue.push(1);
    std::atomic<int> interrupted{0};
    std::atomic<bool> entered{false};
    boost::thread producer([&] {
        // Set before push, so the interrupt arrives either while push waits or before it starts.
        // Either way, push throws thread_interrupted at its interruption point.
        entered = true;
        try {
            queue.push(2);
        } catch (const boost::thread_interrupted&) {
            ++interrupted;
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    producer.interrupt();
    producer.join();

    int out = 0;
    queue.pop(out);
    EXPECT_EQ(out, 1);
    EXPECT_FALSE(queue.pop(out, 0ms)) << "the interrupted push added nothing";

    boost::thread consumer([&] {
        int value = 0;
        try {
            queue.pop(value);
        } catch (const boost::thread_interrupted&) {
            ++interrupted;
        }
    });
    // The interrupt may land before the consumer reaches pop. Boost keeps it pending, so pop still
    // throws thread_interrupted.
    consumer.interrupt();
    consumer.join();
    // Both waiters were interrupted, and the push of 9 and the zero-timeout pop after it still
    // work normally.
    EXPECT_EQ(interrupted, 2);
    queue.push(9);
    EXPECT_TRUE(queue.pop(out, 0ms));
    EXPECT_EQ(out, 9);
}

}  // namespace
