#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debuglog/LogFile.h"

namespace debuglog {

// The library's flavour: texts are composed narrow (the ANSI code page), the module is the shared
// library that holds this code.
class LibraryLog : public LogFile {
public:
    // Exception messages are cut to what a buffer of this many characters holds.
    static constexpr std::size_t kMessageBuffer = 1024;

    LibraryLog();
    explicit LibraryLog(ModuleFileSource moduleFile);

    // A line break, the stamp, the local time and `name` between "==========" rules.
    void Header(std::string_view name) noexcept;
    // The text as given (it carries its own line ends), after the stamp when `stamped`.
    void Message(std::string_view text, bool stamped = true) noexcept;
    // "<source>(<line>) : <class> Error(<code>)" and the exception's message.
    void Exception(Site site, std::string_view className, std::int64_t code,
                   std::string_view message) noexcept;
};

// The library's own log: beside the library's file, named after it.
LibraryLog& Library();

// The file of the shared library (or program) that holds this code, with links resolved.
std::filesystem::path OwnModuleFile();

}  // namespace debuglog
