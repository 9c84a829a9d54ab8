/*
 * Reads the whole library into memory and walks its section headers, and for each dynamic symbol
 * table reads the string table that its sh_link names. Every read goes through one bounds check
 * that throws on a truncated file. A symbol counts when it is defined, global or weak, of default
 * visibility, and has a name offset inside its string table. Names go into a set, so a name found
 * twice yields one entry.
 */
#include "elfsyms/elfsyms.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testing_tools {

std::set<std::string> DynamicExports(const std::filesystem::path& library) {
    std::ifstream in(library, std::ios::binary);
    const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checks size against the room left after offset rather than summing the two, so a huge offset
    // cannot wrap. With a 100-byte image, at(90, 16) throws since only 10 bytes remain, while
    // at(100, 0) passes.
    auto at = [&](std::size_t offset, std::size_t size) {
        if (offset > image.size() || size > image.size() - offset)
            throw std::runtime_error(library.string() + ": truncated ELF file");
        return image.data() + offset;
    };
    Elf64_Ehdr header;
    // Copied out, because the bytes in the vector need not be aligned for the header struct.
    std::memcpy(&header, at(0, sizeof header), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(library.string() + ": not a 64-bit ELF file");

    std::set<std::string> names;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        // Section header i lies at e_shoff + i * 64; for example, i = 3 starts 192 bytes in.
        std::memcpy(&section, at(header.e_shoff + i * sizeof section, sizeof section), sizeof section);
        if (section.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        std::memcpy(&strings, at(header.e_shoff + section.sh_link * sizeof strings, sizeof strings),
                    sizeof strings);
        // The whole string table is checked once here, so any name offset below sh_size starts
        // inside the image.
        const char* table = at(strings.sh_offset, strings.sh_size);
        // Entries are 24 bytes each; a trailing partial entry is not read.
        for (std::size_t k = 0; k < section.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, at(section.sh_offset + k * sizeof symbol, sizeof symbol), sizeof symbol);
            const unsigned bind = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
            if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
            if (ELF64_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) continue;
            names.emplace(table + symbol.st_name);
        }
    }
    return names;
}

}  // namespace testing_tools
