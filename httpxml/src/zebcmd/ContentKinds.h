#pragma once

#include <cstdint>
#include <string_view>

#include "obxxpars/obxxpars.h"  // the kinds themselves

namespace obxxpars {

// The first row whose MIME type equals `mime` without regard to ASCII case; 0 when none does.
std::int32_t KindOfMime(std::string_view mime) noexcept;
// The first row whose extension equals that of the file-name part of `path` (its last dot and
// what follows), without regard to ASCII case; 0 when none does.
std::int32_t KindOfFile(std::string_view path) noexcept;
// The MIME type of the first row of `kind`; "application/octet-stream" for 0 and unknown kinds.
std::string_view MimeOfKind(std::int32_t kind) noexcept;

}  // namespace obxxpars
