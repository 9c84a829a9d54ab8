#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace testing_tools {

// The names that a shared library exports: defined, global or weak, visible dynamic symbols.
// Throws std::runtime_error when the file is no 64-bit ELF object.
std::set<std::string> DynamicExports(const std::filesystem::path& library);

}  // namespace testing_tools
