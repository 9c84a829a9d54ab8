#pragma once

#include <cstdint>
#include <string_view>

namespace obxxpars {

// Content kinds: the numbers that name a body's type in a request and classify a reply's type.
inline constexpr std::int32_t kKindNone = 0;
inline constexpr std::int32_t kKindOctetStream = 1;
inline constexpr std::int32_t kKindXml = 2;
inline constexpr std::int32_t kKindHtml = 3;
inline constexpr std::int32_t kKindText = 4;
inline constexpr std::int32_t kKindTiff = 5;
inline constexpr std::int32_t kKindPdf = 6;
inline constexpr std::int32_t kKindJpeg = 7;
inline constexpr std::int32_t kKindPng = 8;
inline constexpr std::int32_t kKindUrlEncoded = 100;
inline constexpr std::int32_t kKindMultipart = 101;

// The first row whose MIME type equals `mime` without regard to ASCII case; 0 when none does.
std::int32_t KindOfMime(std::string_view mime) noexcept;
// The first row whose extension equals that of the file-name part of `path` (its last dot and
// what follows), without regard to ASCII case; 0 when none does.
std::int32_t KindOfFile(std::string_view path) noexcept;
// The MIME type of the first row of `kind`; "application/octet-stream" for 0 and unknown kinds.
std::string_view MimeOfKind(std::int32_t kind) noexcept;

}  // namespace obxxpars
