#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scout {

// The command line of obxscout.
struct ScoutOptions {
    std::string iniPath;              // "/F"; empty when missing
    std::uint16_t sendPort = 0;       // "/P", low 16 bits; 0 = none
    std::int32_t receiveTimeout = 0;  // "/T", seconds; 0 = none
};

// The obxscout program: one search, its results in the INI file that "/F" names, and an exit code
// (0 done or another instance did it, 3 bad options or the search failed, 4 memory or file error).
class CScoutelEXEApp {
public:
    int Run(int argc, char** argv) noexcept;

    // Each argument that starts with "/" is one option: the letter, then the value, trimmed of
    // white space and then of double quotes. Other arguments and unknown letters are ignored.
    static ScoutOptions ParseCommandLine(const std::vector<std::string>& arguments);
};

}  // namespace scout
