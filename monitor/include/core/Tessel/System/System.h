#pragma once

// The shell and folder services of the program. Folder paths are file-system paths (UTF-8 bytes)
// and end with '/'. The folder getters read the environment at every call.

#include <functional>
#include <string>
#include <vector>

namespace Tessel {
namespace HTTP {
class Query;
}

namespace System {

// $XDG_DATA_HOME when it is set and absolute, else $HOME/.local/share (HOME from the environment,
// else from the password database). Throws Tessel::SystemError when no home can be found.
std::string GetLocalAppDataFolder();

// XDG_DOCUMENTS_DIR of ${XDG_CONFIG_HOME:-~/.config}/user-dirs.dirs, else $HOME. Throws
// Tessel::SystemError when no home can be found.
std::string GetPersonalFolder();

// The user's private temporary folder: $XDG_RUNTIME_DIR when it is absolute, owned by the user
// and closed to everyone else, else ${XDG_CACHE_HOME:-~/.cache}. Never a folder that others can
// write to: an existing cache folder that is not the user's own and closed to writers throws
// Tessel::SystemError, as does a missing home.
std::string GetTempDir();

// Opens an http:// or https:// address, or an existing file inside the program's temporary
// folder, with the desktop's opener (xdg-open), without waiting for it. Anything else is refused.
// True when the opener started; never throws.
bool ShellOpen(const std::u16string& target);
// The same for UTF-8 text, taken as it is.
bool ShellOpen(const std::string& target);

// Opens the address, followed by "?" and the query's encoded text when that is not empty.
bool OpenURL(const HTTP::Query& query, const std::u16string& address);

// Starts the opener: the argument vector (the program first) in the working folder (empty: the
// current one). True when it started.
using Opener =
    std::function<bool(const std::vector<std::string>& arguments, const std::string& workingFolder)>;

// Tests only: replaces the opener; an empty one restores the default, which spawns the program
// found on PATH, never through a shell, and reaps it when it ends.
void SetOpener(Opener opener);

}  // namespace System
}  // namespace Tessel
