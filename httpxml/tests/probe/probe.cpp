// Loads the obxxpars.so named on the command line in a process of its own and reports, one
// "name=value" per line, what its callers would see.
#include <cstdio>
#include <string>

#include "obxxpars/obxxpars.h"
#include "platform/dynlib.h"
#include "platform/last_error.h"

// Returns 2 for a wrong argument count, 1 when loading fails, and 0 otherwise, even when document
// creation fails, since the printed lines carry the report.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    platform::DynLib lib(argv[1], obxxpars::kOrdinals);
    if (!lib.IsLoaded()) {
        std::printf("loaded=0\n%s\n", lib.LoadError().c_str());
        return 1;
    }
    std::printf("loaded=1\n");

    // The table starts zero-filled, so table=empty means the first slot was never written.
    void* table[obxxpars::kEntryTableSlots] = {};
    const auto getHttpXml = lib.Function<obxxpars::GetHTTPXMLFn>(std::uint16_t{1});
    // The last error is cleared before each reported call so the printed value comes from that
    // call.
    platform::SetLastError(0);
    std::printf("attached=%d\n", getHttpXml(table, sizeof table));
    std::printf("table=%s\n", table[0] ? "filled" : "empty");
    std::printf("socketinit=%d error=%u\n", lib.Function<obxxpars::ZebHttpSocketInitFn>(std::uint16_t{36})(),
                platform::GetLastError());

    static const char* const names[] = {"A", "B", nullptr};
    platform::SetLastError(0);
    void* doc = lib.Function<obxxpars::ZebXmlCreateFn>(std::uint16_t{2})(names);
    std::printf("create=%d error=%u\n", doc != nullptr, platform::GetLastError());
    if (!doc) return 0;

    const auto parse = lib.Function<obxxpars::ZebXmlParseFn>(std::uint16_t{12});
    // The bad text has an element name starting with a digit, so badparse shows what a caller sees
    // when parsing fails.
    const std::string good = "<A>x<B/></A>", bad = "<A><1>";
    std::printf("parse=%d\n", parse(doc, good.data(), static_cast<int>(good.size())));
    std::printf("badparse=%d\n", parse(doc, bad.data(), static_cast<int>(bad.size())));
    lib.Function<obxxpars::ZebXmlDestroyFn>(std::uint16_t{3})(doc);
    return 0;
}
