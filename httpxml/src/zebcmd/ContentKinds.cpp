/*
 * Maps content kinds to MIME types and file extensions through one table searched front to back,
 * so the first matching row decides. A kind with several rows answers MimeOfKind with its first
 * one: kKindXml gives "application/xml". Later rows of a kind, such as "text/xml", serve only
 * KindOfMime and KindOfFile.
 */
#include "zebcmd/ContentKinds.h"

#include "zebcmd/ZebCmd.h"

namespace obxxpars {
namespace {

struct Row {
    std::int32_t kind;
    std::string_view mime;
    std::string_view extension;  // with its dot; empty for none
};

// Searched in this order; the last row serves every kind that no other row names.
constexpr Row kRows[] = {
    {kKindOctetStream, "application/octet-stream", {}},
    {kKindXml, "application/xml", ".xml"},
    {kKindXml, "text/xml", ".xml"},
    {kKindHtml, "text/html", ".html"},
    {kKindHtml, "text/html", ".htm"},
    {kKindText, "text/plain", ".txt"},
    {kKindTiff, "image/tiff", ".tif"},
    {kKindTiff, "image/tiff", ".tiff"},
    {kKindPdf, "application/pdf", ".pdf"},
    {kKindJpeg, "image/jpeg", ".jpeg"},
    {kKindJpeg, "image/jpeg", ".jpg"},
    {kKindJpeg, "image/jpeg", ".jpe"},
    {kKindPng, "image/png", ".png"},
    {kKindUrlEncoded, "application/x-www-form-urlencoded", {}},
    {kKindMultipart, "multipart/form-data; boundary=------Corvane", {}},
};
// Only its MIME type is used, for kinds that no row of kRows holds.
constexpr Row kEnd = {kKindNone, "application/octet-stream", {}};

}  // namespace

std::int32_t KindOfMime(std::string_view mime) noexcept {
    for (const Row& row : kRows)
        if (EqualNamesIgnoringCase(row.mime, mime)) return row.kind;
    return kKindNone;
}

std::int32_t KindOfFile(std::string_view path) noexcept {
    // Only '/' separates folders: "a/b.JPG" gives ".JPG", which matches ".jpg" as kKindJpeg, while
    // "v1.2/readme" has no extension.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return kKindNone;
    const std::string_view extension = name.substr(dot);
    for (const Row& row : kRows)
        if (!row.extension.empty() && EqualNamesIgnoringCase(row.extension, extension)) return row.kind;
    return kKindNone;
}

std::string_view MimeOfKind(std::int32_t kind) noexcept {
    for (const Row& row : kRows)
        if (row.kind == kind) return row.mime;
    return kEnd.mime;
}

}  // namespace obxxpars
