#pragma once

// Registers one entry described on the command line, as an installer does: closes a running
// instance, resets config.dat to its defaults, loads data.dat, builds the entry (its machine name
// from the option, else from the machine picked last in the search dialog, else from the machine
// itself), checks it against the entry limit and the stored hosts, shows its settings sheet and,
// at its exit, saves data.dat with the new entry. Runs on the GUI thread, starts no engine thread
// and never enters the message loop.

#include <functional>
#include <memory>

#include "Tessel/Application/CommandLine.h"
#include "Tessel/Application/RunMode.h"
#include "Tessel/MonitoredEntry/BasicID.h"
#include "Tessel/Utility/SearchAgent.h"

namespace Tessel {

class Application;

namespace MonitoredEntry {
class EntryManager;
}

class InstallMode : public RunMode {
public:
    class Pimpl;

    // Shows the new entry's settings sheet, parentless and modal, on this run's entry manager, and
    // returns its end code (which is not used). Its failures end the mode with 175 and 10.
    using SheetRunner = std::function<int(MonitoredEntry::EntryManager& manager, BasicID<long> entry)>;
    // Returns the previous runner; main() installs the sheet's. Without one no sheet is shown.
    static SheetRunner SetSheetRunner(SheetRunner runner);

    // The search-agent library that step "machine picked last" asks; null restores the linked one.
    // Returns the previous one. The caller keeps it alive while it is installed.
    static const SearchAgent::Library* SetSearchLibrary(const SearchAgent::Library* library);

    InstallMode(Application& application, InstallOptions options);

    // 0 and true after the sheet; 13, 20, 21 or 22 and false without a message; 175 and 10 for
    // any other failure.
    bool Run() override;
    // Saves data.dat after a successful Run (116 and 30 when that fails); releases the lock.
    void Exit() override;

private:
    std::shared_ptr<Pimpl> pimpl_;
};

// The last step of Run before the sheet: appends the entry in one transaction of `manager`.
// Throws RunModeFailure with 22 when the machine, the user or the settings are invalid, 20 when the
// database holds ENTRY_MAX entries, 21 when an entry of the same host exists (monitored or not).
BasicID<long> RegisterEntry(MonitoredEntry::EntryManager& manager,
                            const MonitoredEntry::EntryProperty& property);

}  // namespace Tessel
