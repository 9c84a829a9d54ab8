#pragma once

// The program's entry manager and its file, data.dat in the per-user data folder
// (GetAppDataFolder): every entry with its machine, user, encrypted password, settings, event log
// and latest feed, and the next entry identifier. The run-time status words and the observers are
// not stored.
//
// The file is a Boost.Serialization wide XML archive, UTF-8 encoded. Files of the older archive
// version 5 read; files are written in the library's own, newer version. The folder is 0700 and
// the files 0600: they hold passwords that are only obfuscated.

#include <exception>
#include <memory>
#include <string>

#include "Tessel/MonitoredEntry/EntryManager.h"

namespace Tessel {

class Serializer {
public:
    struct Pimpl;

    // What LoadWithRecovery did.
    struct LoadOutcome {
        // The manager holds the file's entries, or there was no file.
        bool Loaded = false;
        // The second attempt took the three later notification settings from the configuration.
        bool Legacy = false;
        // Where data.dat was set aside, empty when it was not moved.
        std::string BrokenFile;
        // The failure of the last attempt; null after a load.
        std::exception_ptr Error;
    };

    // Owns a new, empty entry manager. Copies share it.
    Serializer();

    // The current manager. Callers keep no reference across a Load.
    MonitoredEntry::EntryManager& GetEntryManager() const;

    // Reads data.dat into a new manager and makes it the current one; the previous one is
    // destroyed. Call it before any observer is added. No file gives an empty manager, and leaves
    // an old backup untouched. An existing file is first copied to data.dat.bak. A file that
    // cannot be read or does not parse throws (the archive's exceptions, a file-system error,
    // Tessel::RSS::InvalidTimeString) and the current manager stays.
    void Load();

    // The start's load, in place of a caller's own retry: Load; when that failed with the legacy
    // switch set, Load once more, taking the later notification settings from the configuration;
    // when the last attempt failed, data.dat is renamed to data.dat.broken-<UTC stamp> so that
    // the next Save cannot overwrite it, and the program goes on with the empty manager. Should
    // that rename fail, or the load have failed only because the backup could not be written (a
    // full disk), data.dat stays and Save refuses to replace it for the rest of the run. Never
    // throws.
    LoadOutcome LoadWithRecovery();

    // Writes the current manager to data.dat.tmp under the model lock, then makes it durable and
    // renames it over data.dat. On failure the exception leaves Save, data.dat keeps its bytes and
    // no temporary file stays.
    void Save();

    // The process-wide legacy-read switch, set after a load failed on an entry's settings that
    // files of older versions lack. LoadWithRecovery clears it before its first attempt.
    static bool IsLegacyRead();

    // Full paths of the data file and its backup.
    static std::string DataFilePath();
    static std::string BackupFilePath();

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Tessel
