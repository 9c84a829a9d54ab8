#pragma once

#include <string>

namespace obxxpars {
class CZebCmd;
}

namespace obxxpars::memxfile {

// Appends the document's XML text (UTF-8) to `stream`, scrambling marked element texts with the
// document's key text. A codec failure, or a marked text that would have to travel in the clear,
// is written to the log and thrown.
void WriteXml(const CZebCmd& document, std::string& stream);

// The same text for the debug log: every scrambled element text is "********". It never scrambles
// and never fails for a missing key text.
void WriteXmlLogForm(const CZebCmd& document, std::string& stream);

}  // namespace obxxpars::memxfile
