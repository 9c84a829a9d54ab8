// The settings file config.dat through the program's configuration on the settings store: any
// file either stops the load with one of its documented errors, or loads, repairs itself, and
// then loads again to the same values without another rewrite.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <boost/program_options/errors.hpp>

#include "Tessel/config/AppFolders.h"
#include "Tessel/config/Config.h"
#include "fuzz_support.h"
#include "vantrel/exception.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Flattens every checked setting into one vector, so two loads compare with a single equality.
// Each range adds both its bounds, and the default entry property adds its LogMax and Interval.
std::vector<std::int64_t> Values(const Tessel::Config& c) {
    return {c.GetPort(),
            c.GetEntryMax(),
            c.GetEventLogMaxLimit(),
            c.GetDetectedEventQueueSize(),
            c.GetRegularSerializeInterval(),
            c.GetSubscribeInterval(),
            c.GetRetrySubscribeInterval(),
            c.GetMachineMonitorInterval(),
            c.GetPopupEventEraseInterval(),
            c.GetDefaultEventRead(),
            c.GetDefaultDeleteMsg(),
            c.GetSubscriptionWait(),
            c.GetCheckIntervalRange().lower(),
            c.GetCheckIntervalRange().upper(),
            c.GetEraseTimeRange().lower(),
            c.GetEraseTimeRange().upper(),
            c.GetDefaultEntryProperty().GetConfig().LogMax,
            c.GetDefaultEntryProperty().GetConfig().Interval};
}

// Whether the load went through; false for the documented refusals.
bool Load(Tessel::Config& config) {
    // Only the four caught kinds count as refusals. Any other exception leaves this function and
    // ends the run as a crash.
    try {
        config.Load();
        return true;
    } catch (const vantrel::exception&) {
    } catch (const boost::program_options::error&) {
    } catch (const boost::filesystem::filesystem_error&) {
    } catch (const std::runtime_error& error) {
        // Only this exact message is accepted. `throw;` rethrows any other runtime_error with its
        // own type.
        if (std::string(error.what()) != "boost::interval: empty interval created") throw;
    }
    return false;
}

}  // namespace

// XDG_DATA_HOME is overwritten (third argument 1) before the application data folder is first
// asked for and made 0700.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
    fuzz::MakePrivateFolders(Tessel::GetAppDataFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string folder = Tessel::GetAppDataFolder();
    const std::string file = folder + "config.dat";
    fuzz::WriteFile(file, fuzz::Text(data, size));
    // A backup left by an earlier input is removed so it cannot carry into this one. unlink
    // failing on a missing file is ignored.
    unlink((folder + "config.bak").c_str());

    Tessel::Config first;
    if (!Load(first)) return 0;
    const std::vector<std::int64_t> values = Values(first);
    // The file as the first load left it, possibly rewritten by its repair.
    const std::string repaired = ReadFile(file);

    // A fresh Config reads the repaired file. It must load, give the same values and leave the
    // file's bytes untouched.
    Tessel::Config second;
    fuzz::Expect(Load(second), "a file the configuration wrote does not load");
    fuzz::Expect(Values(second) == values, "a reload gave other values");
    fuzz::Expect(ReadFile(file) == repaired, "a file the configuration wrote was rewritten on reload");
    return 0;
}
