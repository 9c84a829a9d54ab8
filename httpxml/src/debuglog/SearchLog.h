#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "debuglog/LogFile.h"

namespace debuglog {

// The search program's flavour: texts are composed in UTF-16 and converted to the ANSI code page
// when written; error lines are composed narrow. The module is the running program.
class SearchLog : public LogFile {
public:
    // Exception messages are cut to what a buffer of this many UTF-16 units holds.
    static constexpr std::size_t kMessageBuffer = 2048;

    SearchLog();
    explicit SearchLog(ModuleFileSource moduleFile);

    // The run header; the search program's carries no name.
    void Header(std::u16string_view name = {}) noexcept;
    void Message(std::u16string_view text, bool stamped = true) noexcept;
    // The code is the caller's: a socket error, or its kind when the error is 0.
    void Exception(Site site, std::string_view className, std::int64_t code,
                   std::u16string_view message) noexcept;
};

// The search program's own log: beside the program, named after it.
SearchLog& SearchProgram();

// The running program's file, with links resolved.
std::filesystem::path ProgramFile();

}  // namespace debuglog
