/*
 * Builds the program's system errors from unsigned platform codes in the Win32 error category, and
 * reads back the code that HTTP failures may carry.
 */
#include "Tessel/Exceptions.h"

#include <boost/exception/get_error_info.hpp>

#include "platform/error_category.h"
#include "platform/last_error.h"

namespace Tessel {
namespace {

int Value(std::uint32_t code) {
    return static_cast<int>(code);
}

}  // namespace

// Reads the last error at construction, so the error must be built before any other call can
// change it.
SystemError::SystemError() : SystemError(platform::GetLastError()) {}

SystemError::SystemError(std::uint32_t code)
    : vantrel::system_error(Value(code), platform::error::Win32Category()) {}

SystemError::SystemError(std::uint32_t code, const std::string& context)
    : vantrel::system_error(Value(code), platform::error::Win32Category(), context) {}

namespace HTTP {

SystemError::SystemError(std::uint32_t code)
    : vantrel::system_error(Value(code), platform::error::Win32Category()) {}

SystemError::SystemError(std::uint32_t code, const std::string& context)
    : vantrel::system_error(Value(code), platform::error::Win32Category(), context) {}

std::optional<std::uint32_t> GetErrorCode(const std::exception& error) {
    // Present only when an ErrorCode was attached to the exception, as Net does for non-zero
    // library codes.
    if (const std::uint32_t* code = boost::get_error_info<ErrorCode>(error)) return *code;
    return std::nullopt;
}

}  // namespace HTTP

}  // namespace Tessel
