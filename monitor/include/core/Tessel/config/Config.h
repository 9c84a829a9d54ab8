#pragma once

// The application settings: config.dat in the per-user data folder, loaded once at start and then
// read through typed getters, from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/config/AppFolders.h"
#include "Tessel/config/OBConfig.h"
#include "Tessel/config/Range.h"

namespace Tessel {

class Config {
public:
    class Pimpl;

    // A configuration that is not loaded yet. Copies share it.
    Config();

    // The process-wide configuration: made on first use, never destroyed, not loaded by making it.
    static Config& GetInstance();

    // Reads config.dat, writing it with every default when it is missing. A key that is missing,
    // does not convert, or holds a value that would hang the program takes its default, and the
    // file is rewritten with the old one kept as config.bak. Throws vantrel::open_file_failure,
    // vantrel::nonsupport_version, vantrel::convertible_version, the parser's syntax error, a
    // file-system error, or the empty-range error of either range.
    void Load();

    // Deletes config.dat and its backup, so that the next Load starts from the defaults.
    void Remove();

    // Each reads its key at the time of the call.
    std::int32_t GetPort() const;
    std::int32_t GetEntryMax() const;
    std::int32_t GetEventLogMaxLimit() const;
    std::int32_t GetDetectedEventQueueSize() const;
    std::int32_t GetRegularSerializeInterval() const;
    std::int32_t GetSubscribeInterval() const;
    std::int32_t GetRetrySubscribeInterval() const;
    std::int32_t GetMachineMonitorInterval() const;
    std::int32_t GetPopupEventEraseInterval() const;
    bool GetDefaultEventRead() const;
    bool GetDefaultDeleteMsg() const;

    // The longest wait for a new entry's first subscription result, ms: (connect + send + receive)
    // x retry x 2 of the subscribe record, clamped to 0..2147483647.
    std::int32_t GetSubscriptionWait() const;

    // Built by Load.
    const Range& GetCheckIntervalRange() const;
    const Range& GetEraseTimeRange() const;
    const OB::Config& GetOBConfig() const;
    const UI::Config& GetUIConfig() const;
    const MonitoredEntry::EntryProperty& GetDefaultEntryProperty() const;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Tessel
