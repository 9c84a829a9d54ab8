#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "mfpprofile.h"
#include "platform/cancel.h"

namespace scoutagent {

// What a search of the agent gave, in the status codes of its exports.
struct SearchOutcome {
    enum Status : std::int32_t { kFound = 0, kNoneFound = 1, kFailed = 2, kSystemFailure = 4 };
    std::int32_t status = kFailed;
    std::uint32_t lastError = 0;  // for kSystemFailure
    std::vector<scout::CMfpAddr> found;
    bool cut = false;  // cut short (status kFailed)
};

// Once per process: the agent's debug log (obxscoutagent.log beside the library) becomes the
// search's log.
void Start();

// The library's own file.
std::filesystem::path LibraryFile();

// The four settings of [Application] in $OBXSCOUTAGENT_INI, else obxscoutagent.ini beside the
// library; read with the program's rules, never written. No file gives the defaults.
scout::SearchSettings ReadSettings();

// True on the GUI thread of a QApplication.
bool OnGuiThread();

// One search, one at a time in the process. On the GUI thread it runs on a worker while the call
// waits in a local event loop, so windows, timers and pop-ups stay alive; `canceller` (made here
// when null) or the application's exit cuts it short. Elsewhere the thread's current canceller
// does.
SearchOutcome Search(std::shared_ptr<platform::Canceller> canceller = nullptr);
// The last successful search of this process; searches first when there was none.
SearchOutcome LastSearch();

// The picked machine, kept in obxscoutagent.pick in the user's private folder so that other
// processes of the user can read it. WritePick throws scout::FileError.
std::filesystem::path PickFile();
void WritePick(const scout::CMfpAddr& record);
// False when there is no pick, or the file is not a whole record.
bool ReadPick(scout::CMfpAddr& record);

}  // namespace scoutagent
