#pragma once

#include <filesystem>

namespace platform {

// The file of the loaded module (program or shared library) that holds `address`, resolved to an
// absolute path; empty when no module holds it.
std::filesystem::path ModuleFileOf(const void* address);

// The folder of the module that this code is linked into: this layer is a static library, so
// that is the calling module's folder.
std::filesystem::path OwnModuleFolder();

}  // namespace platform
