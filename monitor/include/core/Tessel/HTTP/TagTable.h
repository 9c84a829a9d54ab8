#pragma once

// The one element vocabulary of the device protocol. The index of a name is its tag number in the
// document interface of obxxpars, which keeps the table by pointer for the life of the process.

#include <cstdint>
#include <string_view>

namespace Tessel {
namespace HTTP {
namespace XML {

class TagTable {
public:
    // The number of names; also the index of the end mark, which the library refuses to add and
    // never finds.
    static constexpr std::int32_t kCount = 39;

    // The 39 names in index order, then a null pointer.
    static const char* const* Names() noexcept;

    // Case-sensitive; kCount for a name outside the table.
    static std::int32_t Index(std::string_view name) noexcept;

    // The name at `index`; null outside 0..kCount-1.
    static const char* Name(std::int32_t index) noexcept;
};

}  // namespace XML
}  // namespace HTTP
}  // namespace Tessel
