#pragma once

// The content of data.dat: the entry database as a wide XML archive, encoded as UTF-8.

#include <string>

#include "Tessel/MonitoredEntry/EntryDB.h"

namespace Tessel {
namespace MonitoredEntry {
namespace EntryArchive {

// The whole document. The caller holds the model lock. Throws the archive's exceptions and
// std::bad_alloc.
std::string Write(const EntryDB& db);

// Reads a whole document; a missing closing tag is supplied. Values are taken as stored, but a
// file whose structure breaks the model (entry identifiers out of order, null pointers, a
// negative log maximum, a count above its limit) is refused, as is one that does not parse.
// Throws the archive's exceptions, Tessel::RSS::InvalidTimeString, and what the configuration
// throws when the legacy read needs it.
EntryDB::State Read(std::string document);

// The process-wide legacy-read switch: set while the three later settings of an entry's
// notification settings are read, and left set when they are missing. While it is set, they are
// taken from the configuration instead.
bool IsLegacyRead();
void SetLegacyRead(bool legacy);

}  // namespace EntryArchive
}  // namespace MonitoredEntry
}  // namespace Tessel
