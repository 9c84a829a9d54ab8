/*
 * Tests the lifecycle of an actor on a Boost thread: start, request_stop, stop and destruction. It
 * checks how often run, on_start and on_stop are called, and how the results and exceptions of run
 * come back through result and rethrow. It also covers stop called concurrently, from the worker
 * itself and after a failed start. TestActor counts each hook in atomics that the test thread
 * reads while the worker runs. Bodies that must block use WaitForever, which only an interruption
 * ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "test_wait.h"
#include "vantrel/exception.h"
#include "vantrel/thread/actor.h"
#include "vantrel/thread/sync_queue.h"

namespace {

using vantrel_test::WaitUntil;

class TestActor : public vantrel::actor<vantrel::boost_thread_actor_impl> {
public:
    using Body = std::function<std::int32_t(TestActor&)>;

    explicit TestActor(Body body = [](TestActor&) { return 0; }) : body_(std::move(body)) {}
    // Stopping here, before body_ is destroyed, keeps the worker from running a body whose
    // captures are already gone.
    ~TestActor() override { stop_before_destroy(); }

    void SetBody(Body body) { body_ = std::move(body); }

    std::atomic<int> runs{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    // When set, on_start throws, so the test can exercise a failed start.
    std::atomic<bool> failStart{false};

protected:
    void on_start() override {
        ++starts;
        if (failStart) throw std::runtime_error("no start");
    }
    void on_stop() override { ++stops; }
    std::int32_t run() override {
        ++runs;
        return body_(*this);
    }

private:
    Body body_;
};

// Blocks in a queue pop until interrupted.
std::int32_t WaitForever(vantrel::sync_queue<int>& queue) {
    int value = 0;
    // Nothing is ever pushed, so the pop waits until stop interrupts the thread with
    // boost::thread_interrupted.
    queue.pop(value);
    return value;
}

TEST(Actor, StopBeforeAnyStartReturnsAtOnce) {
    TestActor actor;
    actor.stop();
    EXPECT_FALSE(actor.is_running());
    EXPECT_EQ(actor.result(), 0);
    EXPECT_NO_THROW(actor.rethrow());
    // on_stop runs only for a run that was started.
    EXPECT_EQ(actor.stops, 0);
}

TEST(Actor, OneRunPerStartAndOneOnStopPerRun) {
    vantrel::sync_queue<int> queue(1);
    TestActor actor([&](TestActor&) { return WaitForever(queue); });

    // request_stop on an idle actor does nothing.
    actor.request_stop();
    EXPECT_EQ(actor.stops, 0);

    actor.start();
    // A second start while running neither starts another run nor calls on_start again.
    actor.start();
    // runs is incremented on the worker thread, so the test polls instead of checking at once.
    ASSERT_TRUE(WaitUntil([&] { return actor.runs == 1; }));
    EXPECT_EQ(actor.starts, 1);
    EXPECT_TRUE(actor.is_running());

    actor.request_stop();
    // Repeated requests within one run call on_stop only once.
    actor.request_stop();
    EXPECT_EQ(actor.stops, 1);

    actor.stop();
    EXPECT_FALSE(actor.is_running());
    EXPECT_EQ(actor.runs, 1);
    EXPECT_EQ(actor.stops, 1);
}

TEST(Actor, WorkerBlockedInQueuePopEndsOnStopAsUnknownException) {
    vantrel::sync_queue<int> queue(1);
    TestActor actor([&](TestActor&) { return WaitForever(queue); });
    actor.start();
    ASSERT_TRUE(WaitUntil([&] { return actor.runs == 1; }));
    actor.stop();
    EXPECT_FALSE(actor.is_running());
    // The interruption reaches rethrow only as boost::unknown_exception, and no result is set.
    EXPECT_THROW(actor.rethrow(), boost::unknown_exception);
    EXPECT_EQ(actor.result(), 0);
    // The interruption left the queue usable and empty.
    EXPECT_TRUE(queue.try_push(1));
}

TEST(Actor, FailureKeepsPreviousResultUntilNextStartClearsIt) {
    TestActor actor([](TestActor&) { return 5; });
    actor.start();
    actor.stop();
    EXPECT_EQ(actor.result(), 5);

    actor.SetBody([](TestActor&) -> std::int32_t { BOOST_THROW_EXCEPTION(vantrel::fatal_error()); });
    actor.start();
    actor.stop();
    EXPECT_THROW(actor.rethrow(), vantrel::fatal_error);
    EXPECT_THROW(actor.rethrow(), vantrel::fatal_error) << "stays stored";
    // A failed run leaves the previous result in place.
    EXPECT_EQ(actor.result(), 5);

    actor.SetBody([](TestActor&) { return 9; });
    actor.start();
    // start clears the stored exception even before the new run finishes.
    EXPECT_NO_THROW(actor.rethrow());
    actor.stop();
    EXPECT_EQ(actor.result(), 9);
}

TEST(Actor, RunThatReturnedByItselfIsRunningUntilStop) {
    TestActor actor([](TestActor&) { return 3; });
    actor.start();
    // A run that has returned still counts as running; only stop ends it.
    ASSERT_TRUE(WaitUntil([&] { return actor.result() == 3; }));
    EXPECT_TRUE(actor.is_running());
    actor.start();
    EXPECT_EQ(actor.runs, 1);
    actor.stop();
    EXPECT_FALSE(actor.is_running());
    actor.start();
    actor.stop();
    EXPECT_EQ(actor.runs, 2);
}

TEST(Actor, StandardExceptionsComeBackCatchableByTheirType) {
    struct Custom : std::exception {};
    struct Case {
        const char* name;
        std::function<std::int32_t(TestActor&)> body;
        std::function<void(TestActor&)> check;
    };
    // rethrow must give back each standard type as itself, a custom std::exception subclass at
    // least as std::exception, and a thrown int as some exception.
    const Case cases[] = {
        {"invalid_argument", [](TestActor&) -> std::int32_t { throw std::invalid_argument("x"); },
         [](TestActor& a) { EXPECT_THROW(a.rethrow(), std::invalid_argument); }},
        {"out_of_range", [](TestActor&) -> std::int32_t { throw std::out_of_range("x"); },
         [](TestActor& a) { EXPECT_THROW(a.rethrow(), std::out_of_range); }},
        {"runtime_error", [](TestActor&) -> std::int32_t { throw std::runtime_error("x"); },
         [](TestActor& a) { EXPECT_THROW(a.rethrow(), std::runtime_error); }},
        {"bad_alloc", [](TestActor&) -> std::int32_t { throw std::bad_alloc(); },
         [](TestActor& a) { EXPECT_THROW(a.rethrow(), std::bad_alloc); }},
        {"custom std::exception", [](TestActor&) -> std::int32_t { throw Custom(); },
         [](TestActor& a) { EXPECT_THROW(a.rethrow(), std::exception); }},
        {"not an exception class", [](TestActor&) -> std::int32_t { throw 42; },
         [](TestActor& a) { EXPECT_ANY_THROW(a.rethrow()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestActor actor(c.body);
        actor.start();
        actor.stop();
        c.check(actor);
    }
}

TEST(Actor, StopOnTheActorsOwnThreadFailsInsteadOfHanging) {
    std::atomic<int> error{0};
    TestActor actor([&](TestActor& self) {
        try {
            // stop cannot join the thread it runs on, so it throws resource_deadlock_would_occur;
            // run still returns its result afterwards.
            self.stop();
        } catch (const boost::thread_resource_error& e) {
            error = e.code().value();
        }
        return 1;
    });
    actor.start();
    actor.stop();
    EXPECT_EQ(error, static_cast<int>(boost::system::errc::resource_deadlock_would_occur));
    EXPECT_EQ(actor.result(), 1);
    EXPECT_FALSE(actor.is_running());
}

// A start that fails before the thread exists leaves the actor marked as started; stop must
// still bring it back to idle.
TEST(Actor, StopAfterFailedStartReturnsToIdle) {
    TestActor actor([](TestActor&) { return 4; });
    actor.failStart = true;
    // on_start throws from start itself, so run never begins.
    EXPECT_THROW(actor.start(), std::runtime_error);
    EXPECT_TRUE(actor.is_running());
    EXPECT_NO_THROW(actor.stop());
    EXPECT_FALSE(actor.is_running());
    EXPECT_EQ(actor.runs, 0);

    actor.failStart = false;
    actor.start();
    actor.stop();
    EXPECT_EQ(actor.runs, 1);
    EXPECT_EQ(actor.result(), 4);
}

TEST(Actor, StartAndStopFromTwoThreadsDoNotDeadlock) {
    vantrel::sync_queue<int> queue(1);
    TestActor actor([&](TestActor&) { return WaitForever(queue); });
    std::thread starter([&] {
        // Many interleaved starts and stops would expose a lock-order deadlock as a hang; the
        // final stop makes the end state certain.
        for (int i = 0; i < 300; ++i)
            actor.start();
    });
    std::thread stopper([&] {
        for (int i = 0; i < 300; ++i)
            actor.stop();
    });
    starter.join();
    stopper.join();
    actor.stop();
    EXPECT_FALSE(actor.is_running());
}

TEST(Actor, DestroyingAnActorThatWasNotStoppedEndsItsThread) {
    vantrel::sync_queue<int> queue(1);
    auto left = std::make_shared<std::atomic<bool>>(false);
    auto actor = std::make_unique<TestActor>([&queue, left](TestActor&) {
        struct Mark {
            // The flag is shared rather than referenced, so it stays valid whichever object is
            // destroyed first.
            std::shared_ptr<std::atomic<bool>> flag;
            // Runs when the interruption unwinds the blocked body.
            ~Mark() { *flag = true; }
        } mark{left};
        return WaitForever(queue);
    });
    actor->start();
    ASSERT_TRUE(WaitUntil([&] { return actor->runs == 1; }));
    // Destruction stops the thread and waits for the body to unwind before it returns.
    actor.reset();
    EXPECT_TRUE(*left);
}

// An actor that forgets to stop in its destructor: the base joins the thread instead of
// dropping it (a dropped Boost thread would end the process).
TEST(Actor, BaseDestructorJoinsAThreadStillHeld) {
    class Forgetful : public vantrel::actor<vantrel::boost_thread_actor_impl> {
    public:
        std::atomic<bool> ran{false};

    protected:
        std::int32_t run() override {
            ran = true;
            return 2;
        }
    };
    auto actor = std::make_unique<Forgetful>();
    actor->start();
    ASSERT_TRUE(WaitUntil([&] { return actor->result() == 2; }));
    // Reaching this point shows the process survived destroying the base while it still held its
    // thread.
    actor.reset();
    SUCCEED();
}

}  // namespace
