// The language catalog beside the program, as a translator or a damaged disk hands it over: a
// file either loads or is refused whole, and a loaded one answers every lookup.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Tessel/Utility/LoadString.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file = fuzz::ScratchFolder() / "Tessel2.lrc";
    fuzz::WriteFile(file, fuzz::Text(data, size));

    const Tessel::CLrcReader catalog;
    const bool loaded = catalog.Load(file);
    fuzz::Expect(catalog.IsLoaded() == loaded, "IsLoaded differs from what Load said");
    // The ids asked for: every aligned 32-bit value of the input's last 64 bytes, and a few of
    // the program's own.
    std::vector<std::uint32_t> ids = {0, 1, 2, 3, 100, 101, 57344, 61440, 0xFFFFFFFF};
    for (std::size_t at = size > 64 ? (size - 64) & ~std::size_t{3} : 0; at + 4 <= size; at += 4) {
        std::uint32_t id;
        std::memcpy(&id, data + at, sizeof id);
        ids.push_back(id);
    }
    for (const std::uint32_t id : ids) {
        const auto text = catalog.Find(id);
        fuzz::Expect(loaded || !text, "a text without a catalog");
        Tessel::UI::LoadText(id);
    }
    const std::u16string version = catalog.GetLanguageText();
    fuzz::Expect(loaded || version == u"-", "a version without a catalog");
    catalog.Release();
    fuzz::Expect(!catalog.IsLoaded() && !catalog.Find(ids.back()), "a released catalog still answers");
    return 0;
}
