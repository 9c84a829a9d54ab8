#pragma once

// What the tests of the document wrappers need from obxxpars itself.

#include <cstdint>
#include <optional>
#include <string>

#include "Tessel/HTTP/TagTable.h"
#include "obxxpars/obxxpars.h"
#include "platform/last_error.h"

namespace testsupport {

inline constexpr std::int32_t kInvalidData = 13;

// The XML text that the library writes for a document; empty when it cannot.
inline std::optional<std::string> WrittenXml(void* document) {
    if (!ZebXmlBuildXml(document)) return std::nullopt;
    const std::int32_t size = ZebXmlGetBodySize(document);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    std::uint32_t got = 0;
    if (size > 0 && !ZebXmlReadBody(document, text.data(), size, &got)) return std::nullopt;
    text.resize(got);
    return text;
}

// False while the request-body functions are still the stubs that fail every live document with
// last error 13.
inline bool BodyFunctionsWork() {
    void* document = ZebXmlCreate(Tessel::HTTP::XML::TagTable::Names());
    if (!document) return false;
    ZebXmlAddTextElement(document, 0, "x");
    const bool built = ZebXmlBuildXml(document) != 0;
    const bool stub = !built && ZebXmlGetLastError(document) == kInvalidData;
    ZebXmlDestroy(document);
    return !stub;
}

// False while the HTTP client functions are still stubs, which refuse to create a client with
// last error 13.
inline bool HttpClientWorks() {
    void* client = ZebHttpCreate("127.0.0.1");
    if (!client) return platform::GetLastError() != static_cast<std::uint32_t>(kInvalidData);
    ZebHttpDestroy(client);
    return true;
}

}  // namespace testsupport
