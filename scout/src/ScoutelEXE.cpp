/*
 * Runs one device search as a program, with its results written into the INI file that "/F" names.
 * Slash options are parsed first, and then a lock file lets only one search run at a time. The
 * settings come from the INI file, and "/P" and "/T" override them. CUDPXmlCom runs the search,
 * and a zero result is sorted and written back. Exceptions become exit codes: 4 for memory or file
 * errors and 3 for the rest.
 */
#include "ScoutelEXE.h"

#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string_view>

#include "mfpprofile.h"
#include "platform/lock_file.h"
#include "scouterrors.h"
#include "scoutlog.h"
#include "udpxml.h"

namespace scout {
namespace {

// Strips white space first, and quotes only after that, so blanks inside quotes stay: ` "a b" `
// gives `a b`, and `" a "` gives ` a `.
std::string_view TrimValue(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

// A whole decimal number of 0 or more that fits 32 bits: an optional sign, at least one digit,
// nothing else.
std::optional<std::int32_t> Number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // This check runs after every digit, so the int64 value never exceeds 2147483647*10+9 and
        // cannot overflow.
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    // "-0" is still accepted as 0, and every other negative value is refused.
    if (negative && value != 0) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// The fallback covers an executable path whose stem is empty, so the lock file always has a name.
std::string ProgramName() {
    const std::string name = debuglog::ProgramFile().stem().string();
    return name.empty() ? "obxscout" : name;
}

}  // namespace

ScoutOptions CScoutelEXEApp::ParseCommandLine(const std::vector<std::string>& arguments) {
    ScoutOptions options;
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || argument.front() != '/') continue;
        // substr(2) skips the slash and the letter, so "/Fa.ini" gives "a.ini". The letter is
        // matched exactly, so "/f" falls to default and is ignored.
        const std::string_view value = TrimValue(std::string_view(argument).substr(2));
        switch (argument[1]) {
            case 'F': options.iniPath = value; break;
            case 'P':
                // The cast keeps the low 16 bits, so "/P70000" gives 4464. A result of 0 means no
                // override.
                if (const auto number = Number(value)) options.sendPort = static_cast<std::uint16_t>(*number);
                break;
            case 'T':
                // Any non-negative value is kept here; the range 1 to 60 is checked only when the
                // settings are merged.
                if (const auto number = Number(value)) options.receiveTimeout = *number;
                break;
            default: break;
        }
    }
    return options;
}

int CScoutelEXEApp::Run(int argc, char** argv) noexcept {
    debuglog::SearchLog& log = Log();
    log.OpenCheck();
    log.Header();
    int exitCode = 0;
    try {
        const ScoutOptions options = ParseCommandLine(
            std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)));
        if (options.iniPath.empty()) throw InvalidArgument("No INI file given (/F)");
        const std::string ini = AbsoluteIniPath(options.iniPath).string();

        // One search at a time. The holder records its INI file, so that a waiter whose file is
        // another one does not take the holder's results for its own.
        platform::LockFile instance(platform::RuntimeFolder() / (ProgramName() + ".lock"));
        // When another instance holds the lock, this one waits for it. If the holder searched the
        // same INI file, its results are already there, so this one exits with 0.
        if (!instance.TryLock()) {
            instance.Lock();
            if (instance.ReadText() == ini) return 0;
        }
        // Records this instance's INI file for the waiters that come after it.
        instance.WriteText(ini);

        CMfpProfile profile;
        profile.Open(options.iniPath.c_str());
        SearchSettings settings = profile.ReadSettings();
        // An override applies only when given, and an out-of-range "/T90" keeps the INI value.
        if (options.sendPort != 0) settings.sendPort = options.sendPort;
        if (options.receiveTimeout >= 1 && options.receiveTimeout <= 60)
            settings.receiveTimeout = options.receiveTimeout;

        CUDPXmlCom search;
        search.SetSettings(settings);
        std::vector<CMfpAddr> found;
        // The search's own result becomes the exit code, and only a 0 result writes results.
        exitCode = search.DoGetServers(found);
        if (exitCode == 0) {
            SortMfpAddrs(found);
            profile.WriteResults(found);
        }
    } catch (const std::bad_alloc& failure) {
        LogException(site::kExeMemory, failure);
        exitCode = 4;
    } catch (const FileError& failure) {
        LogException(site::kExeFile, failure);
        exitCode = 4;
    } catch (const std::exception& failure) {
        LogException(site::kExeOther, failure);
        exitCode = 3;
    }
    return exitCode;
}

}  // namespace scout
