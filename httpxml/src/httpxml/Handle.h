#pragma once

#include <atomic>
#include <cstdint>

#include "debuglog/LogFile.h"
#include "httpxml/Errors.h"

namespace obxxpars {

// Root of every object that crosses the library's boundary as an opaque pointer, so that each
// export can tell the kind it was given.
class ZebObject {
public:
    ZebObject() = default;
    ZebObject(const ZebObject&) = delete;
    ZebObject& operator=(const ZebObject&) = delete;
    virtual ~ZebObject() = default;
};

// What a caller owns and releases with either destroy function: documents and clients. The last
// error is atomic because a client's watchdog thread records its time-out there.
class ZebHandle : public ZebObject {
public:
    std::uint32_t LastError() const noexcept { return lastError_.load(); }
    // For operations that report one cause directly.
    void SetLastError(std::uint32_t code) noexcept { lastError_.store(code); }
    void ClearLastError() noexcept { lastError_.store(0); }
    // Within one operation the first failure wins; code 0 stands for "some failure".
    void RecordFailure(std::uint32_t code) noexcept {
        std::uint32_t none = 0;
        lastError_.compare_exchange_strong(none, code ? code : kInvalidData);
    }

    // A working operation: the last error is cleared, and any exception of `work` is recorded and
    // written to the log at `site`. TRUE when the last error is still 0 at the end.
    template <class Work>
    bool Run(debuglog::Site site, Work&& work) noexcept {
        ClearLastError();
        try {
            work();
        } catch (...) {
            const Failure failure = CurrentFailure();
            RecordFailure(failure.lastError);
            LogFailure(site, failure);
        }
        return LastError() == 0;
    }

private:
    std::atomic<std::uint32_t> lastError_{0};
};

}  // namespace obxxpars
