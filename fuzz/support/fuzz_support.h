#pragma once

// What the fuzz targets share: a private scratch folder for the inputs that are files, and checks
// that stop the run with a message (libFuzzer keeps the input that failed).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace fuzz {

// A private folder (0700) made once per process, on a memory file system when there is one, and
// removed at exit. Settings and data files written into it are flushed to disk on every save.
const std::filesystem::path& ScratchFolder();

// The folder and its missing parents, each 0700.
void MakePrivateFolders(const std::filesystem::path& folder);

// Replaces the file with exactly these bytes.
void WriteFile(const std::filesystem::path& path, std::string_view bytes);

// The input as text.
inline std::string_view Text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A broken promise of the code under test: prints the message and aborts.
[[noreturn]] void Fail(const char* what);
inline void Expect(bool condition, const char* what) {
    if (!condition) Fail(what);
}

}  // namespace fuzz
