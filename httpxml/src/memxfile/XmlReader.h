#pragma once

#include <cstddef>
#include <string_view>

namespace obxxpars {
class CZebCmd;
}

namespace obxxpars::memxfile {

// Deepest element nesting that a parsed text may have; replies are untrusted and the tree is
// walked recursively.
inline constexpr std::size_t kMaxDepth = 256;

// Replaces the document's tree with the elements of `input`. Malformed text is written to the log
// and thrown as XmlError (codec failures as CodecError); the part built so far stays.
void ReadXml(CZebCmd& document, std::string_view input);

}  // namespace obxxpars::memxfile
