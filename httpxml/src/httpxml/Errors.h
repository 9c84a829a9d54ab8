#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "debuglog/LogFile.h"

namespace obxxpars {

// Last-error codes of the handles (Win32 and WinINet numbering).
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kOutOfMemory = 14;
inline constexpr std::uint32_t kBadArguments = 160;

// Failures inside the library; none crosses an export.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// XML text that cannot be read, or a tree that cannot be written.
class XmlError : public Error {
public:
    using Error::Error;
};

// A codec function that returned a non-zero result.
class CodecError : public Error {
public:
    CodecError(const char* function, int result);
    int Result() const noexcept { return result_; }

private:
    int result_;
};

// A file operation that failed; the code is the Win32 one.
class FileError : public Error {
public:
    FileError(std::uint32_t code, const std::string& what) : Error(what), code_(code) {}
    std::uint32_t Code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

// A failure of the internet client; the code is the WinINet one.
class NetworkError : public Error {
public:
    NetworkError(std::uint32_t code, const std::string& what) : Error(what), code_(code) {}
    std::uint32_t Code() const noexcept { return code_; }

private:
    std::uint32_t code_;
};

// What the exception being handled means for the last error and for the log.
struct Failure {
    std::string className;    // demangled
    std::uint32_t lastError;  // never 0
    std::int64_t logCode;     // network or file code, 14 for memory, else 0
    std::string message;
};

// Only inside a catch block.
Failure CurrentFailure() noexcept;

// Writes the exception line of `failure` to the library's log.
void LogFailure(debuglog::Site site, const Failure& failure) noexcept;

}  // namespace obxxpars
