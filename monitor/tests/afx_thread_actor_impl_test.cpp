/*
 * Tests vantrel::actor under Tessel::AfxThreadActorImpl, comparing it with
 * vantrel::boost_thread_actor_impl. Sleeper ends its run only when on_stop sets its flag, so the
 * results show whether a policy stops a worker through on_stop or by interrupting it. The other
 * tests cover stopping from the worker's own thread, a start whose on_start throws, and a worker
 * blocked on a sync_queue that on_stop closes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <boost/thread/thread.hpp>

#include "Tessel/AfxThreadActorImpl.h"
#include "Tessel/Exceptions.h"
#include "testkit/testkit.h"
#include "vantrel/thread/actor.h"
#include "vantrel/thread/sync_queue.h"

namespace {

using testkit::WaitUntil;

// Sleeps at Boost.Thread interruption points until its on_stop sets the flag.
template <class Policy>
class Sleeper : public vantrel::actor<Policy> {
public:
    // Stops the worker while Sleeper's own members, which run reads, still exist.
    ~Sleeper() override { this->stop_before_destroy(); }

    std::atomic<bool> failStart{false};
    // Holds the error code value of the worker's own stop call.
    std::atomic<int> ownStopError{0};
    std::atomic<bool> stopSelf{false};
    std::atomic<bool> looping{false};

protected:
    void on_start() override {
        // The exception propagates out of start.
        if (failStart) throw std::runtime_error("no start");
    }
    // The only way out of run's loop when the policy does not interrupt the thread.
    void on_stop() override { leave_ = true; }
    std::int32_t run() override {
        if (stopSelf) {
            try {
                // Called on the worker's own thread; the second test expects
                // resource_deadlock_would_occur here rather than a hang.
                this->stop();
            } catch (const boost::thread_resource_error& e) {
                ownStopError = e.code().value();
            }
        }
        looping = true;
        // sleep_for is a Boost interruption point: under boost_thread_actor_impl, stop interrupts
        // the thread here, so run never returns 7.
        while (!leave_)
            boost::this_thread::sleep_for(boost::chrono::milliseconds(1));
        // Non-zero, so that it can be told apart from the 0 that an interrupted run leaves.
        return 7;
    }

private:
    std::atomic<bool> leave_{false};
};

TEST(AfxThreadActorImpl, EndsOnlyThroughOnStopWhereBoostPolicyIsInterrupted) {
    Sleeper<Tessel::AfxThreadActorImpl> worker;
    worker.start();
    ASSERT_TRUE(WaitUntil([&] { return worker.looping.load(); }));
    worker.stop();
    // Checked right after stop: the worker thread has already ended.
    EXPECT_FALSE(worker.is_running());
    EXPECT_NO_THROW(worker.rethrow());
    EXPECT_EQ(worker.result(), 7);

    Sleeper<vantrel::boost_thread_actor_impl> interruptible;
    interruptible.start();
    ASSERT_TRUE(WaitUntil([&] { return interruptible.looping.load(); }));
    interruptible.stop();
    // The interruption surfaces as boost::unknown_exception and leaves the result at 0.
    EXPECT_THROW(interruptible.rethrow(), boost::unknown_exception);
    EXPECT_EQ(interruptible.result(), 0);
}

TEST(AfxThreadActorImpl, StopOnOwnThreadFailsInsteadOfHanging) {
    Sleeper<Tessel::AfxThreadActorImpl> worker;
    worker.stopSelf = true;
    worker.start();
    // The worker's own stop failed and run kept looping, so this outside stop ends it through
    // on_stop.
    worker.stop();
    EXPECT_EQ(worker.ownStopError, static_cast<int>(boost::system::errc::resource_deadlock_would_occur));
    EXPECT_EQ(worker.result(), 7);
}

TEST(AfxThreadActorImpl, StopAfterFailedStartReturnsToIdle) {
    Sleeper<Tessel::AfxThreadActorImpl> worker;
    worker.failStart = true;
    EXPECT_THROW(worker.start(), std::runtime_error);
    // After a throwing on_start the actor still counts as running; stop has to be called before it
    // can start again.
    EXPECT_TRUE(worker.is_running());
    worker.stop();
    EXPECT_FALSE(worker.is_running());
    worker.failStart = false;
    worker.start();
    worker.stop();
    EXPECT_EQ(worker.result(), 7);
}

// The pop-up thread's shape: on_stop closes the queue its run waits on.
class QueueWorker : public vantrel::actor<Tessel::AfxThreadActorImpl> {
public:
    explicit QueueWorker(vantrel::sync_queue<int>& queue) : queue_(queue) {}
    ~QueueWorker() override { stop_before_destroy(); }

protected:
    // Closing the queue wakes run's blocked pop.
    void on_stop() override { queue_.close(); }
    std::int32_t run() override {
        int value = 0;
        // Throws sync_queue_disabled once the queue is closed; rethrow reports it in the first
        // run.
        queue_.pop(value);
        return value;
    }

private:
    vantrel::sync_queue<int>& queue_;
};

TEST(AfxThreadActorImpl, WorkerWaitingOnAQueueLeavesWhenOnStopClosesIt) {
    // Capacity 1, which is enough for the single value the second run pops.
    vantrel::sync_queue<int> queue(1);
    QueueWorker worker(queue);
    worker.start();
    worker.stop();
    EXPECT_THROW(worker.rethrow(), vantrel::sync_queue_disabled);

    // Reopened, because the queue stays closed after the first stop.
    queue.open();
    queue.push(3);
    worker.start();
    // Polled because run ends by itself once pop returns 3.
    ASSERT_TRUE(WaitUntil([&] { return worker.result() == 3; }));
    worker.stop();
    EXPECT_NO_THROW(worker.rethrow());
}

}  // namespace
