#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/file_error.h"

namespace scout {

// A file that cannot be read or written: the program ends with 4. The platform's error, which the
// lock and the runtime folder throw too.
using FileError = platform::FileError;

// A bad argument, such as a missing INI path: the program ends with 3.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A library that cannot be used: the program ends with 3. `code` is the last error of the
// failing step (126 not loaded, 127 missing function, 13 refused to attach).
class ResourceError : public std::runtime_error {
public:
    ResourceError(std::uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    std::uint32_t Code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

}  // namespace scout
