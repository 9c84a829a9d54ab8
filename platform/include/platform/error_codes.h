/*
 * Names the Win32, Windows Sockets and WinINet error numbers that the platform layer reports, and
 * declares how POSIX errno values and texts relate to them. The constants are plain numbers in the
 * numbering that the last-error cell and every inet Code hold. FromErrno and FromErrnoOrSelf turn
 * an errno into one of them, and Message gives a short English text for each.
 */
#pragma once

#include <cstdint>
#include <string>

// Win32 and WinINet error numbering, kept as the system's callers expect it.
namespace platform::error {

// Zero means success both in the last-error cell and as an inet Code.
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kInvalidHandle = 6;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
// FromErrno answers with this for an errno it does not map; FromErrnoOrSelf passes such a value
// through instead.
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kOutOfMemory = 14;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kHandleEof = 38;
inline constexpr std::uint32_t kNotSupported = 50;
inline constexpr std::uint32_t kFileExists = 80;
// Request::Write returns this for a piece that would run past the total announced by Begin.
inline constexpr std::uint32_t kInvalidParameter = 87;
inline constexpr std::uint32_t kBrokenPipe = 109;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kInsufficientBuffer = 122;
// DynLib sets this as the last error when a library does not load, and the next one when a symbol
// is missing.
inline constexpr std::uint32_t kModNotFound = 126;
inline constexpr std::uint32_t kProcNotFound = 127;
inline constexpr std::uint32_t kDirNotEmpty = 145;
inline constexpr std::uint32_t kBadArguments = 160;
inline constexpr std::uint32_t kBadPathName = 161;
inline constexpr std::uint32_t kBusy = 170;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::uint32_t kFilenameExcedRange = 206;
inline constexpr std::uint32_t kNoData = 232;
inline constexpr std::uint32_t kDirectory = 267;
inline constexpr std::uint32_t kOperationAborted = 995;
inline constexpr std::uint32_t kIoPending = 997;
inline constexpr std::uint32_t kNoUnicodeTranslation = 1113;
inline constexpr std::uint32_t kPossibleDeadlock = 1131;
inline constexpr std::uint32_t kInvalidWindowHandle = 1400;
inline constexpr std::uint32_t kControlIdNotFound = 1421;
inline constexpr std::uint32_t kResourceNameNotFound = 1814;
inline constexpr std::uint32_t kTimeout = 1460;

// Windows Sockets
inline constexpr std::uint32_t kWsaNotSocket = 10038;
inline constexpr std::uint32_t kWsaMessageSize = 10040;
inline constexpr std::uint32_t kWsaAfNoSupport = 10047;
inline constexpr std::uint32_t kWsaAddressInUse = 10048;
inline constexpr std::uint32_t kWsaAddressNotAvailable = 10049;
inline constexpr std::uint32_t kWsaNetworkDown = 10050;
inline constexpr std::uint32_t kWsaNoBufferSpace = 10055;

// WinINet
inline constexpr std::uint32_t kInternetOutOfHandles = 12001;
// The inet layer also gives this when the exchange time-out and its byte allowance run out.
inline constexpr std::uint32_t kInternetTimeout = 12002;
inline constexpr std::uint32_t kInternetExtendedError = 12003;
inline constexpr std::uint32_t kInternetInternalError = 12004;
// The inet layer gives this for a host or path holding a byte of 0x20 or below or 0x7F, or a path
// without a leading '/', before anything is sent.
inline constexpr std::uint32_t kInternetInvalidUrl = 12005;
inline constexpr std::uint32_t kInternetUnrecognizedScheme = 12006;
// A NetworkSeam's Fail outcome during resolution gives this, whatever errno it carries.
inline constexpr std::uint32_t kInternetNameNotResolved = 12007;
// Session::SetOption answers an unknown option with this.
inline constexpr std::uint32_t kInternetInvalidOption = 12009;
inline constexpr std::uint32_t kInternetShutdown = 12012;
inline constexpr std::uint32_t kInternetIncorrectHandleType = 12018;
// Request::End gives this unless exactly the announced total was written.
inline constexpr std::uint32_t kInternetIncorrectHandleState = 12019;
// A session closes with this when its canceller fires, when it is destroyed, or when Close is
// given 0.
inline constexpr std::uint32_t kInternetOperationCancelled = 12017;
inline constexpr std::uint32_t kInternetCannotConnect = 12029;
inline constexpr std::uint32_t kInternetConnectionAborted = 12030;
inline constexpr std::uint32_t kInternetConnectionReset = 12031;
inline constexpr std::uint32_t kInternetSecCertDateInvalid = 12037;
inline constexpr std::uint32_t kInternetSecCertCnInvalid = 12038;
inline constexpr std::uint32_t kInternetInvalidCa = 12045;
inline constexpr std::uint32_t kHttpHeaderNotFound = 12150;
inline constexpr std::uint32_t kHttpInvalidServerResponse = 12152;
// AddHeader gives this for a name the layer writes itself, or for control bytes in a name or
// value.
inline constexpr std::uint32_t kHttpInvalidHeader = 12153;
inline constexpr std::uint32_t kHttpInvalidQueryRequest = 12154;
// AddHeader gives this when a header of the same name was already added.
inline constexpr std::uint32_t kHttpHeaderAlreadyExists = 12155;
inline constexpr std::uint32_t kInternetSecurityChannelError = 12157;
inline constexpr std::uint32_t kInternetSecInvalidCert = 12169;
inline constexpr std::uint32_t kInternetSecCertRevoked = 12170;
inline constexpr std::uint32_t kInternetDecodingFailed = 12175;

// The one mapping from a POSIX errno value to the Win32 numbering.
std::uint32_t FromErrno(int errnoValue) noexcept;
// The same mapping, but a value that it does not know comes back unchanged instead of as 13.
std::uint32_t FromErrnoOrSelf(int errnoValue) noexcept;

// A short English text for a code of this catalogue, "error N" for any other.
std::string Message(std::uint32_t code);

}  // namespace platform::error
