#pragma once

// The command line of Tessel2. Options outside the table are ignored, loose words too:
//
//   --install, -i     the install mode (wins over --uninstall)
//   --uninstall, -u   the uninstall mode
//   --mname TEXT      install mode: machine name
//   --host TEXT       install mode: IP address or host name (required)
//   --http N          install mode: HTTP port
//   --https N         install mode: HTTPS port
//   --uname TEXT      install mode: user display name (required)
//   --uid TEXT        install mode: user account ID (required)
//   --upass TEXT      install mode: password
//   --convert         accepted, never read
//
// Boost.Program_options' default style: "--name=value" or "--name value", unique prefixes of long
// names, "-i" and "-u" (also grouped, "-iu").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Tessel/MonitoredEntry/EntryProperty.h"

namespace Tessel {

// What the install mode reads; each present only when its option was given.
struct InstallOptions {
    std::optional<std::u16string> mname;
    std::optional<std::u16string> host;
    std::optional<std::int32_t> http;
    std::optional<std::int32_t> https;
    std::optional<std::u16string> uname;
    std::optional<std::u16string> uid;
    // Encrypted the moment it is read; the plain text is kept nowhere.
    std::optional<MonitoredEntry::Password> upass;
};

struct CommandLine {
    bool install = false;
    bool uninstall = false;
    InstallOptions options;
};

// Parses the program's words (without its path). Texts are UTF-8, widened as the ANSI code page.
//
// The words are the process's own argv strings: the bytes of every "upass" value are overwritten
// there right after parsing ("--upass x", "--upass=x" and prefixes such as "--upa=x"), so that
// other users stop seeing the password in the process list, and every copy that parsing made is
// wiped once the password is encrypted. Nothing of the command line is ever logged.
//
// Throws boost::program_options::error for a registered option without its value, with a value
// it does not take, given twice, or with an integer that does not convert; the upass bytes are
// overwritten also then.
CommandLine ParseCommandLine(const std::vector<char*>& words);

// Without parsing: overwrites, in the words, every value that a "upass" option (or a prefix of it
// such as "--upa") may have. For a start that fails before its command line is read.
void HidePassword(const std::vector<char*>& words) noexcept;

}  // namespace Tessel
