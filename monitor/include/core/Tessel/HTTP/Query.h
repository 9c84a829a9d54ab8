#pragma once

// URL query fields, kept in an obxxpars document in the order they were added.

#include <memory>
#include <string>

#include "Tessel/HTTP/Zcmd.h"

namespace Tessel {
namespace HTTP {

class Query {
public:
    Query();

    // Appends one field; fields are never removed.
    Query& Add(const std::string& name, const std::string& value);

    // The URL-encoded fields ("name=value" joined by "&"); "" without fields. Throws
    // Tessel::HTTP::SystemError with the document's last error when the text cannot be built or read.
    std::string ToString() const;

    // The library's document handle, for sending the query.
    void* Handle() const noexcept;

private:
    std::shared_ptr<Zcmd> document_;
};

}  // namespace HTTP
}  // namespace Tessel
