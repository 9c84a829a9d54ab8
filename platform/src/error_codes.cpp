/*
 * Translates POSIX errno values into the program's 32-bit error codes and gives each known code an
 * English message. Map holds the single table. FromErrno sends any errno it does not know to
 * kInvalidData, while FromErrnoOrSelf passes it through unchanged. Message takes codes, not errno
 * values, and falls back to "error " followed by the number for any code it lacks.
 */
#include "platform/error_codes.h"

#include <cerrno>

namespace platform::error {

namespace {

// unknown is what the caller wants back for an errno missing from the table; several errno values
// fold into one code where they describe the same failure.
std::uint32_t Map(int e, std::uint32_t unknown) noexcept {
    switch (e) {
        // Zero means no error in both numberings.
        case 0: return kSuccess;
        case ENOENT: return kFileNotFound;
        case ENOTDIR: return kPathNotFound;
        // The per-process and the system-wide open-file limits give the same code.
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        // EACCES and EPERM are not told apart.
        case EACCES:
        case EPERM: return kAccessDenied;
        case EBADF: return kInvalidHandle;
        case ENOMEM: return kNotEnoughMemory;
        case EROFS: return kWriteProtect;
        // A busy executable file is reported as a sharing violation.
        case ETXTBSY: return kSharingViolation;
        case ENOSYS:
        case ENOTSUP: return kNotSupported;
        // EEXIST gives kAlreadyExists, not kFileExists; this table never produces kFileExists.
        case EEXIST: return kAlreadyExists;
        case EINVAL: return kInvalidParameter;
        case EPIPE: return kBrokenPipe;
        case ENOSPC:
        case EDQUOT: return kDiskFull;
        // ERANGE, a result too large for its buffer, becomes the insufficient-buffer code.
        case ERANGE: return kInsufficientBuffer;
        case ENOTEMPTY: return kDirNotEmpty;
        case EBUSY: return kBusy;
        case ENAMETOOLONG: return kFilenameExcedRange;
        case EISDIR: return kDirectory;
        // An interrupted call and a cancelled one both read as aborted.
        case EINTR:
        case ECANCELED: return kOperationAborted;
        // Try-again is reported as I/O still pending rather than as a failure.
        case EAGAIN: return kIoPending;
        case EILSEQ: return kNoUnicodeTranslation;
        case EDEADLK: return kPossibleDeadlock;
        // ETIMEDOUT maps to the general timeout, not to kInternetTimeout.
        case ETIMEDOUT: return kTimeout;
        // Refused, host-unreachable and network-unreachable all become the one cannot-connect
        // code.
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH: return kInternetCannotConnect;
        case ECONNABORTED: return kInternetConnectionAborted;
        case ECONNRESET: return kInternetConnectionReset;
        // Socket errors with no internet-specific code take codes from the socket family.
        case ENOTSOCK: return kWsaNotSocket;
        case EMSGSIZE: return kWsaMessageSize;
        case EAFNOSUPPORT: return kWsaAfNoSupport;
        case EADDRINUSE: return kWsaAddressInUse;
        case EADDRNOTAVAIL: return kWsaAddressNotAvailable;
        case ENETDOWN: return kWsaNetworkDown;
        case ENOBUFS: return kWsaNoBufferSpace;
        // Any other errno, EIO for example, ends up here.
        default: return unknown;
    }
}

}  // namespace

std::uint32_t FromErrno(int e) noexcept {
    // FromErrno(ENOENT) gives kFileNotFound and FromErrno(EIO) gives kInvalidData.
    return Map(e, kInvalidData);
}

std::uint32_t FromErrnoOrSelf(int e) noexcept {
    // A mapped errno comes back translated and an unmapped one as its own number, so the result
    // may be an errno rather than a code from this table.
    return Map(e, static_cast<std::uint32_t>(e));
}

std::string Message(std::uint32_t code) {
    // The argument is a code from this table, not an errno; it covers some codes that Map never
    // produces, such as kHandleEof and kOutOfMemory.
    switch (code) {
        case kSuccess: return "The operation completed successfully.";
        case kFileNotFound: return "The system cannot find the file specified.";
        case kPathNotFound: return "The system cannot find the path specified.";
        case kTooManyOpenFiles: return "The system cannot open the file.";
        case kAccessDenied: return "Access is denied.";
        case kInvalidHandle: return "The handle is invalid.";
        case kNotEnoughMemory: return "Not enough memory resources are available.";
        case kInvalidData: return "The data is invalid.";
        case kOutOfMemory: return "Not enough storage is available to complete this operation.";
        case kWriteProtect: return "The media is write protected.";
        case kSharingViolation: return "The file is being used by another process.";
        case kHandleEof: return "Reached the end of the file.";
        case kNotSupported: return "The request is not supported.";
        case kFileExists: return "The file exists.";
        case kInvalidParameter: return "The parameter is incorrect.";
        case kBrokenPipe: return "The pipe has been ended.";
        case kDiskFull: return "There is not enough space on the disk.";
        case kInsufficientBuffer: return "The data area passed to a system call is too small.";
        case kModNotFound: return "The specified module could not be found.";
        case kProcNotFound: return "The specified procedure could not be found.";
        case kDirNotEmpty: return "The directory is not empty.";
        case kBadArguments: return "One or more arguments are not correct.";
        case kBadPathName: return "The specified path is invalid.";
        case kBusy: return "The requested resource is in use.";
        case kAlreadyExists: return "Cannot create a file when that file already exists.";
        case kFilenameExcedRange: return "The filename or extension is too long.";
        case kNoData: return "The pipe is being closed.";
        case kDirectory: return "The directory name is invalid.";
        case kOperationAborted: return "The I/O operation has been aborted.";
        case kIoPending: return "Overlapped I/O operation is in progress.";
        case kNoUnicodeTranslation: return "No mapping for the Unicode character exists.";
        case kPossibleDeadlock: return "A potential deadlock condition has been detected.";
        case kInvalidWindowHandle: return "Invalid window handle.";
        case kControlIdNotFound: return "Control ID not found.";
        case kResourceNameNotFound: return "The specified resource name cannot be found in the image file.";
        case kTimeout: return "This operation returned because the timeout period expired.";
        case kWsaNotSocket: return "An operation was attempted on something that is not a socket.";
        case kWsaMessageSize:
            return "A message sent on a datagram socket was larger than the buffer or a limit.";
        case kWsaAfNoSupport: return "An address incompatible with the requested protocol was used.";
        case kWsaAddressInUse: return "Only one usage of each socket address is normally permitted.";
        case kWsaAddressNotAvailable: return "The requested address is not valid in its context.";
        case kWsaNetworkDown: return "A socket operation encountered a dead network.";
        case kWsaNoBufferSpace: return "No buffer space is available for a socket operation.";
        case kInternetOutOfHandles: return "No more handles could be generated at this time.";
        case kInternetTimeout: return "The operation timed out.";
        case kInternetExtendedError: return "An extended error was returned from the server.";
        case kInternetInternalError: return "An internal error has occurred.";
        case kInternetInvalidUrl: return "The URL is invalid.";
        case kInternetUnrecognizedScheme: return "The URL scheme could not be recognized.";
        case kInternetNameNotResolved: return "The server name could not be resolved.";
        case kInternetInvalidOption: return "The option value is invalid.";
        case kInternetShutdown: return "The Internet session is shutting down.";
        case kInternetOperationCancelled: return "The operation was cancelled.";
        case kInternetIncorrectHandleType: return "The type of handle is incorrect.";
        case kInternetIncorrectHandleState: return "The handle is in the wrong state.";
        case kInternetCannotConnect: return "A connection with the server could not be established.";
        case kInternetConnectionAborted: return "The connection with the server was terminated.";
        case kInternetConnectionReset: return "The connection with the server was reset.";
        case kInternetSecCertDateInvalid: return "The server certificate has expired.";
        case kInternetSecCertCnInvalid: return "The server certificate name does not match.";
        case kInternetInvalidCa: return "The server certificate is not trusted.";
        case kHttpHeaderNotFound: return "The requested header could not be located.";
        case kHttpInvalidServerResponse: return "The server response could not be parsed.";
        case kHttpInvalidHeader: return "The supplied header is invalid.";
        case kHttpInvalidQueryRequest: return "The request for a HTTP header is invalid.";
        case kHttpHeaderAlreadyExists: return "The HTTP header already exists.";
        case kInternetSecurityChannelError: return "A secure channel could not be established.";
        case kInternetSecInvalidCert: return "The server certificate is invalid.";
        case kInternetSecCertRevoked: return "The server certificate has been revoked.";
        case kInternetDecodingFailed: return "The content could not be decoded.";
        // A code with no case reads as "error " and its decimal value, such as "error 1234".
        default: return "error " + std::to_string(code);
    }
}

}  // namespace platform::error
