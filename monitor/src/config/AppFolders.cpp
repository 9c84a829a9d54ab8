/*
 * Builds the program's data and temporary folder paths by appending one fixed relative path to the
 * system folders.
 */
#include "Tessel/config/AppFolders.h"

#include "Tessel/System/System.h"

namespace Tessel {

std::string GetAppDataFolder() {
    return System::GetLocalAppDataFolder() + "Velkor/Ombrel Box/Tessel2/";
}

std::string GetAppTempFolder() {
    return System::GetTempDir() + "Velkor/Ombrel Box/Tessel2/";
}

}  // namespace Tessel
