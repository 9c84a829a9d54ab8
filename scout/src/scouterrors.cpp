/*
 * Builds a FileError from an errno value: the platform's code, and a text of operation, path and
 * the system's message.
 */
#include "scouterrors.h"

#include <system_error>

#include "platform/error_codes.h"

namespace scout {

FileError FileError::FromErrno(int errnoValue, const std::string& operation,
                               const std::filesystem::path& file) {
    return FileError(platform::error::FromErrno(errnoValue),
                     operation + " " + file.string() + ": " + std::system_category().message(errnoValue));
}

}  // namespace scout
