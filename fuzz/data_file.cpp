// data.dat as the program loads it at start: any file either is refused with the archive's own
// errors, or loads into a model that saves, and that saved file loads again and saves to the same
// bytes.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/archive/archive_exception.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/config/AppFolders.h"
#include "Tessel/config/Config.h"
#include "fuzz_support.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The start's load; false when the file is refused, which it may be only with the archive's or
// the time parser's errors.
bool Load(Tessel::Serializer& serializer) {
    const Tessel::Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    if (outcome.Loaded) return true;
    try {
        std::rethrow_exception(outcome.Error);
    } catch (const boost::archive::archive_exception&) {
    } catch (const Tessel::RSS::InvalidTimeString&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_DATA_HOME", fuzz::ScratchFolder().c_str(), 1);
    fuzz::MakePrivateFolders(Tessel::GetAppDataFolder());
    // The legacy read takes entries' later settings from the configuration.
    Tessel::Config::GetInstance().Load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Tessel::Serializer::DataFilePath();
    // Files set aside by a failed load.
    for (const auto& file : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        if (file.path().filename().string().starts_with("data.dat.broken")) std::filesystem::remove(file.path());
    fuzz::WriteFile(path, fuzz::Text(data, size));

    // Every entry manager has a thread of its own, and a failed load keeps the current manager:
    // serializers that live through the run make the many inputs that fail cheap.
    static Tessel::Serializer& serializer = *new Tessel::Serializer;
    static Tessel::Serializer& again = *new Tessel::Serializer;
    if (!Load(serializer)) return 0;
    serializer.Save();
    const std::string saved = ReadFile(path);

    fuzz::Expect(Load(again), "a data file the program saved does not load");
    again.Save();
    fuzz::Expect(ReadFile(path) == saved, "a saved data file reloads to another model");
    return 0;
}
