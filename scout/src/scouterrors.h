#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace scout {

// A file that cannot be read or written: the program ends with 4. `code` is the system error in
// Win32 numbering.
class FileError : public std::runtime_error {
public:
    FileError(std::uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    // From errno, naming the operation and the file.
    static FileError FromErrno(int errnoValue, const std::string& operation,
                               const std::filesystem::path& file);
    std::uint32_t Code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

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
