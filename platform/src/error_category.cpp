#include "platform/error_category.h"

#include <cstdint>
#include <string>

#include "platform/error_codes.h"

namespace platform::error {
namespace {

class Win32ErrorCategory final : public boost::system::error_category {
public:
    // A fixed identity, so that copies of this category in several modules compare equal.
    constexpr Win32ErrorCategory() noexcept : boost::system::error_category(0x7E55E1A2'57C0DE32ULL) {}

    const char* name() const noexcept override { return "win32"; }

    std::string message(int value) const override {
        if (value < 0) return "error " + std::to_string(value);
        return Message(static_cast<std::uint32_t>(value));
    }
};

const Win32ErrorCategory kWin32Category;

}  // namespace

const boost::system::error_category& Win32Category() noexcept {
    return kWin32Category;
}

}  // namespace platform::error
