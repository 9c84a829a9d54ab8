/*
 * Builds a FileError whose code is errno mapped by error::FromErrno and whose message joins the
 * operation, the file and the system's text for that errno.
 */
#include "platform/file_error.h"

#include <system_error>

#include "platform/error_codes.h"

namespace platform {

FileError FileError::FromErrno(int errnoValue, const std::string& operation,
                               const std::filesystem::path& file) {
    return FileError(error::FromErrno(errnoValue),
                     operation + " " + file.string() + ": " + std::system_category().message(errnoValue));
}

}  // namespace platform
