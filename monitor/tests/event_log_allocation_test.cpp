// Allocation failures injected into EventLog::Append. The replaced global allocator fails only
// while a countdown is armed on the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "Tessel/MonitoredEntry/EventLog.h"

// The replacements pair malloc with free themselves.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Per-thread countdown of allocations allowed to succeed. At -1 it never fails; at n it lets n
// more allocations through and fails the next one.
thread_local long gAllocationsLeft = -1;  // -1: never fail
}

// Setting the countdown to k lets k allocations succeed and throws on the k+1th. A zero-byte
// request is raised to 1 so that malloc gives a unique non-null block.
void* operator new(std::size_t size) {
    if (gAllocationsLeft == 0) throw std::bad_alloc();
    if (gAllocationsLeft > 0) --gAllocationsLeft;
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
// Array allocations go through the same countdown.
void* operator new[](std::size_t size) {
    return operator new(size);
}
// Every delete form frees with free because every new here allocates with malloc.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

namespace {

using namespace Tessel::MonitoredEntry;
using ID = Tessel::BasicID<long>;

// The info text is the letter 'a' + n, and the thumbnail path adds another heap-held string to
// each event.
EventProperty Numbered(int n) {
    return EventProperty(u"c", u"1", "t", u"1", std::u16string(1, static_cast<char16_t>(u'a' + n)),
                         std::u16string(u"/thumb"), boost::none, boost::none, "v", boost::none,
                         Tessel::RSS::EventTime("05 Jan 2009 10:20 GMT"));
}

TEST(EventLogAllocation, AFailedAppendLeavesTheLogAsItWas) {
    // With max 3 the log is already full, so the append must also drop an event; with max 10 there
    // is room.
    for (std::int32_t max : {3, 10}) {
        EventLog log(max);
        for (int i = 0; i < 3; ++i)
            log.Append(Numbered(i));
        const EventProperty next = Numbered(5);

        bool appended = false;
        for (long failAt = 0; !appended && failAt < 1000; ++failAt) {
            // The countdown is disarmed straight after Append on both paths, so the test's own
            // allocations never fail.
            gAllocationsLeft = failAt;
            try {
                const ID id = log.Append(next);
                gAllocationsLeft = -1;
                appended = true;
                EXPECT_EQ(id, ID(3));
            } catch (const std::bad_alloc&) {
                gAllocationsLeft = -1;
                // After every failure point, the log must still hold the same three events, next
                // ID and maximum.
                ASSERT_EQ(log.GetEventList().size(), 3u) << failAt;
                EXPECT_EQ(log.GetEventList().front().GetID(), ID(0));
                EXPECT_EQ(log.GetNextID(), ID(3));
                EXPECT_EQ(log.GetMax(), max);
            }
        }
        // Some countdown below 1000 must let the append through; it then takes ID 3 and advances
        // the next ID to 4.
        EXPECT_TRUE(appended);
        EXPECT_EQ(log.GetNextID(), ID(4));
        EXPECT_EQ(log.GetEventList().back().GetID(), ID(3));
    }
}

}  // namespace
