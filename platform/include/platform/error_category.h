#pragma once

#include <boost/system/error_code.hpp>

namespace platform::error {

// The category of the Win32/WinINet numbering that the last-error cell holds. Its messages are
// those of Message(); categories compare equal across modules.
const boost::system::error_category& Win32Category() noexcept;

}  // namespace platform::error
