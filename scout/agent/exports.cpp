// The search-agent library's three exports. No exception leaves them; failures come back as
// status codes, with the thread's last error for status 4.
#include <QWidget>

#include <cstdlib>
#include <new>

#include "AgentSearch.h"
#include "PickDialog.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "scoutagent.h"
#include "scouterrors.h"

namespace {

// The 32-bit false and true values the exports return.
constexpr std::int32_t kFalse = 0, kTrue = 1;

// Sets status 4 and the thread's last error, then returns false so callers can return its result
// directly.
std::int32_t SystemFailure(std::int32_t* status, std::uint32_t code) noexcept {
    *status = scoutagent::SearchOutcome::kSystemFailure;
    platform::SetLastError(code);
    return kFalse;
}

std::int32_t PickWithDialog(void* owner, tagSCLMFPADDRW* record, std::int32_t* status) {
    // The dialog needs the GUI thread; on any other thread the call fails as an invalid parameter.
    if (!scoutagent::OnGuiThread()) return SystemFailure(status, platform::error::kInvalidParameter);
    const scoutagent::PickOutcome outcome = scoutagent::PickMachine(static_cast<QWidget*>(owner));
    switch (outcome.kind) {
        // The pick is saved before it is copied out. If saving fails, the caller's record is left
        // untouched and status 4 carries the file error.
        case scoutagent::PickOutcome::kPicked: try { scoutagent::WritePick(outcome.record);
            } catch (const scout::FileError& failure) {
                return SystemFailure(status, failure.Code());
            }
            *record = outcome.record;
            *status = 0;
            return kTrue;
        // A cancelled dialog is status 0 with false, told apart from a pick only by the return
        // value.
        case scoutagent::PickOutcome::kCancelled: *status = 0; return kFalse;
        case scoutagent::PickOutcome::kFailed: *status = scoutagent::SearchOutcome::kFailed; return kFalse;
        // Falls through to report the search's own system error code.
        case scoutagent::PickOutcome::kSystemFailure: break;
    }
    return SystemFailure(status, outcome.lastError);
}

}  // namespace

// Mode 1 returns the saved pick (status 1 when there is none), mode 2 runs the dialog, and any
// other mode is an invalid parameter. The fourth argument is ignored.
std::int32_t SCLGetMfpAddrW(void* owner, tagSCLMFPADDRW* record, std::int32_t mode, std::int32_t,
                            std::int32_t* status) noexcept {
    // Without these pointers there is nowhere to report, so the call only returns false.
    if (!record || !status) return kFalse;
    try {
        // Opens the log before any work, once per process.
        scoutagent::Start();
        if (mode == 1) {
            scout::CMfpAddr picked;
            if (!scoutagent::ReadPick(picked)) {
                *status = 1;
                return kFalse;
            }
            *record = picked;
            *status = 0;
            return kTrue;
        }
        if (mode == 2) return PickWithDialog(owner, record, status);
        return SystemFailure(status, platform::error::kInvalidParameter);
    } catch (const std::bad_alloc&) {
        return SystemFailure(status, platform::error::kOutOfMemory);
    } catch (...) {
        return SystemFailure(status, platform::error::kInvalidData);
    }
}

tagSCLMFPADDRW* SCLGetMfpAddrListW(void*, std::int32_t flag, std::int32_t* count,
                                   std::int32_t* status) noexcept {
    if (!count || !status) return nullptr;
    *count = 0;
    try {
        scoutagent::Start();
        if (flag != 0 && flag != 1) {
            SystemFailure(status, platform::error::kInvalidParameter);
            return nullptr;
        }
        // Flag 0 always searches anew; flag 1 reuses the last successful list if there is one.
        const scoutagent::SearchOutcome outcome = flag == 0 ? scoutagent::Search() : scoutagent::LastSearch();
        if (outcome.status == scoutagent::SearchOutcome::kSystemFailure) {
            SystemFailure(status, outcome.lastError);
            return nullptr;
        }
        // No list is allocated unless something was found. A failed search gives status 2 and
        // anything else status 1.
        if (outcome.status != scoutagent::SearchOutcome::kFound || outcome.found.empty()) {
            *status = outcome.status == scoutagent::SearchOutcome::kFailed
                          ? scoutagent::SearchOutcome::kFailed
                          : scoutagent::SearchOutcome::kNoneFound;
            return nullptr;
        }
        // Allocated with malloc because SCLFreeMfpAddrListW releases it with free. For example,
        // three machines take three times the record size.
        auto* list = static_cast<tagSCLMFPADDRW*>(std::malloc(outcome.found.size() * sizeof(tagSCLMFPADDRW)));
        if (!list) {
            SystemFailure(status, platform::error::kOutOfMemory);
            return nullptr;
        }
        std::copy(outcome.found.begin(), outcome.found.end(), list);
        *count = static_cast<std::int32_t>(outcome.found.size());
        *status = 0;
        return list;
    } catch (const std::bad_alloc&) {
        SystemFailure(status, platform::error::kOutOfMemory);
    } catch (...) {
        SystemFailure(status, platform::error::kInvalidData);
    }
    return nullptr;
}

void SCLFreeMfpAddrListW(tagSCLMFPADDRW* list) noexcept {
    // free does nothing for a null pointer.
    std::free(list);
}
