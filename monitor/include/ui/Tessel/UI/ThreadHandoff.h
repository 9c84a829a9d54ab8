#pragma once

// Qt's event queue publishes what one thread posts to another safely, but with a lock that
// ThreadSanitizer cannot see in an uninstrumented Qt. The poster marks the hand-over, the receiver
// marks its arrival, at the same address; outside ThreadSanitizer builds both are nothing.

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace Tessel {
namespace UI {
namespace detail {

inline void PostedBy(void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(token);
#else
    (void)token;
#endif
}

inline void ReceivedBy(void* token) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(token);
#else
    (void)token;
#endif
}

}  // namespace detail
}  // namespace UI
}  // namespace Tessel
