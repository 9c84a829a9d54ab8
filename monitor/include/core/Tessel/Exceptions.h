#pragma once

// Every exception class of the main program. None carries a text: the user interface picks its
// message by the type. Throw with BOOST_THROW_EXCEPTION (see vantrel/exception.h).

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <boost/exception/error_info.hpp>

#include "vantrel/exception.h"

namespace Tessel {

// Another instance holds the single-instance lock.
class ApplicationBusy : public vantrel::domain_error {};

// A Win32 error code. Made without a code, it takes the calling thread's last error, so make it
// right after the failing call.
class SystemError : public vantrel::system_error {
public:
    SystemError();
    explicit SystemError(std::uint32_t code);
    SystemError(std::uint32_t code, const std::string& context);
};

namespace MonitoredEntry {

class DBException : public vantrel::logic_error {
protected:
    DBException() = default;
};

class MissingEntry : public DBException {};
class InvalidEntry : public DBException {};
class DuplicateEntry : public DBException {};
class OverLimitEntryCount : public DBException {};
class MissingEvent : public DBException {};
class DuplicateEvent : public DBException {};

}  // namespace MonitoredEntry

namespace RSS {

class InvalidTimeString : public vantrel::runtime_error {};
class IncompatibleTimeString : public vantrel::runtime_error {};

}  // namespace RSS

namespace HTTP {

class Error : public vantrel::communication_failure {};
class OpenFailure : public Error {};
class InvalidResponse : public Error {};
class InvalidContentType : public InvalidResponse {};
class NoAuthority : public Error {};
class ServerError : public Error {};

// Why a transport failure happened: the HTTP library's last error (WinINet numbering: 12002 a
// time-out, 12029 a refused connection, 12045 a certificate of an unknown authority...), attached
// to the exceptions of the connection wrapper when the library set one.
using ErrorCode = boost::error_info<struct ErrorCodeTag, std::uint32_t>;
// The status line's code, attached to NoAuthority and ServerError.
using StatusCode = boost::error_info<struct StatusCodeTag, std::int32_t>;

// The attached library code of any caught exception; none when it carries none.
std::optional<std::uint32_t> GetErrorCode(const std::exception& error);

// The last error that the XML document library reports for its handle (Win32 numbering).
class SystemError : public vantrel::system_error {
public:
    explicit SystemError(std::uint32_t code);
    SystemError(std::uint32_t code, const std::string& context);
};

}  // namespace HTTP

namespace OB {

class Error : public HTTP::Error {
protected:
    Error() = default;
};

class ErrorResult : public Error {
protected:
    ErrorResult() = default;
};

class MachineBusy : public ErrorResult {};
class InvalidMode : public ErrorResult {};
class AuthenticateFailure : public ErrorResult {};
class MissingRSSFeed : public ErrorResult {};
class ListenPortUnreachable : public ErrorResult {};
class MissingEntry : public ErrorResult {};
class MissingUser : public ErrorResult {};

class InvalidResponse : public Error {};
class InvalidRSSFeed : public InvalidResponse {};

}  // namespace OB

}  // namespace Tessel
