/*
 * Makes a private scratch folder once per process, under /dev/shm when it is writable and
 * otherwise under TMPDIR or /tmp, and removes it at exit. Also makes folders part by part, writes
 * files whole and aborts with a message when a check fails.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {
namespace {

std::filesystem::path MakeScratchFolder() {
    std::string base = "/dev/shm";
    // When /dev/shm is missing or not writable, a TMPDIR that is unset or empty falls back to
    // /tmp.
    if (access(base.c_str(), W_OK) != 0) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/tessel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) Fail("no scratch folder");
    return pattern;
}

}  // namespace

const std::filesystem::path& ScratchFolder() {
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = MakeScratchFolder();
        // The handler is registered only after mkdtemp succeeded, so removal at exit always has a
        // folder to remove; errors during removal are ignored.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchFolder(), ignored);
        });
        return made;
    }();
    return folder;
}

void MakePrivateFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        // create_directory returns false for a part that already exists, so only the parts made
        // here are set to 0700 and existing parents keep their permissions.
        if (std::filesystem::create_directory(made))
            std::filesystem::permissions(made, std::filesystem::perms::owner_all);
    }
}

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream failed, so this flush check catches those failures
    // too.
    if (!out.flush()) Fail("cannot write a scratch file");
}

void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz
