#pragma once

// The program's own folders. Paths are file-system paths (UTF-8 bytes) and end with '/'.

#include <string>

namespace Tessel {

// The per-user data folder: it holds config.dat and the entry database.
std::string GetAppDataFolder();
// The program's folder inside the user's private temporary folder. Not created here: whoever
// creates it makes it 0700.
std::string GetAppTempFolder();

}  // namespace Tessel
