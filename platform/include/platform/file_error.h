#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace platform {

// A file or folder that cannot be made, read or written. `code` is the system error in Win32
// numbering; the text names the operation and the file.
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

}  // namespace platform
