/*
 * Finds the file of the loaded program or shared library whose loaded segments contain a given
 * address, by walking the loaded objects with dl_iterate_phdr. OwnModuleFolder applies this to its
 * own function's address, which gives the folder of the module holding this code.
 */
#include "platform/module_path.h"

#include <link.h>

#include <climits>
#include <cstdlib>

namespace platform {
namespace {

struct Search {
    std::uintptr_t address;
    std::filesystem::path file;
    bool found;
};

// Returning 1 stops dl_iterate_phdr at the first object with a PT_LOAD segment covering the
// address. Each segment spans p_memsz bytes from the object's load base plus p_vaddr.
int VisitObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& seg = info->dlpi_phdr[i];
        if (seg.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + seg.p_vaddr;
        if (search->address >= start && search->address < start + seg.p_memsz) {
            // The main program is listed without a name.
            const char* name = info->dlpi_name;
            search->file =
                (name && *name) ? std::filesystem::path(name) : std::filesystem::path("/proc/self/exe");
            search->found = true;
            return 1;
        }
    }
    return 0;
}

}  // namespace

std::filesystem::path ModuleFileOf(const void* address) {
    Search search{reinterpret_cast<std::uintptr_t>(address), {}, false};
    dl_iterate_phdr(VisitObject, &search);
    if (!search.found) return {};
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(search.file, ec);
    // canonical resolves links such as /proc/self/exe to the real file. If it fails, the path is
    // only made absolute.
    return ec ? std::filesystem::absolute(search.file, ec) : canonical;
}

std::filesystem::path OwnModuleFolder() {
    return ModuleFileOf(reinterpret_cast<const void*>(&OwnModuleFolder)).parent_path();
}

}  // namespace platform
