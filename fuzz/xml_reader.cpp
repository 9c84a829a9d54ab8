// obxxpars' XML reader on any reply: a parse either fails cleanly or gives a tree whose every node
// answers its reads, and that the writer turns back into a document.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "obxxpars/obxxpars.h"

namespace {

// A vocabulary of the replies that the system reads: feeds, device answers, search answers.
const char* const kNames[] = {
    "RSS",   "CHANNEL", "TITLE",  "LINK",     "LASTBUILDDATE",  "ITEM",     "DESCRIPTION", "CATEGORY",
    "GUID",  "PUBDATE", "ENCLOSURE", "RESULT", "SERVERRESPONSE", "COM",     "DETAILS",     "IP4ADRS",
    "HTTP",  "HTTPS",   "HWNAME", "PASSWORD", "A",              "TD",       nullptr,
};
constexpr std::int32_t kTagCount = sizeof kNames / sizeof kNames[0] - 1;
constexpr std::int32_t kPassword = 19;

struct Document {
    Document() : handle(ZebXmlCreate(kNames)) { fuzz::Expect(handle != nullptr, "no document"); }
    ~Document() { ZebXmlDestroy(handle); }
    void* handle;
};

// Every read of a node, and of its children, to `depth` levels (the reader's own limit is 256).
void Visit(void* node, int depth) {
    const char* text = ZebXmlGetText(node);
    const char* attributes = ZebXmlGetAttributes(node);
    fuzz::Expect(text != nullptr && attributes != nullptr, "a parsed node without text or attributes");
    std::int32_t decimal = 0;
    std::uint32_t hex = 0;
    ZebXmlGetDecimal(node, &decimal);
    ZebXmlGetHex(node, &hex);
    const std::int32_t tag = ZebXmlGetTag(node);
    fuzz::Expect(tag >= -1 && tag <= kTagCount, "a tag outside the table");
    const std::int32_t count = ZebXmlGetChildCount(node);
    fuzz::Expect(count >= 0, "a negative child count");
    if (depth == 0) return;
    for (std::int32_t i = 0; i < count; ++i) {
        void* child = ZebXmlGetChild(node, i);
        fuzz::Expect(child != nullptr, "a missing child");
        fuzz::Expect(ZebXmlGetParent(child) == node, "a child with another parent");
        Visit(child, depth - 1);
    }
    fuzz::Expect(ZebXmlGetChild(node, count) == nullptr, "a child past the count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Document document;
    // Scrambled texts are element texts like any other until a caller asks for them; the first
    // byte chooses whether every PASSWORD is read as one.
    const bool scrambled = size > 0 && data[0] & 1;
    if (!ZebXmlParse(document.handle, data, static_cast<std::int32_t>(size))) {
        fuzz::Expect(ZebXmlGetLastError(document.handle) != 0, "a failed parse without a last error");
        return 0;
    }
    for (std::int32_t tag = 0; tag < kTagCount; ++tag) {
        int found = 0;
        for (void* node = ZebXmlFindFirst(document.handle, tag); node && found < 64;
             node = ZebXmlFindNext(document.handle, tag), ++found) {
            fuzz::Expect(ZebXmlGetTag(node) == tag, "a search found another tag");
            if (scrambled && tag == kPassword) ZebXmlSetEncrypt(node, 1);
            Visit(node, 0);
        }
    }
    void* first = ZebXmlFindFirst(document.handle, -1);
    if (first) Visit(first, 300);
    for (std::int32_t tag = 0; tag < kTagCount; ++tag)
        if (void* node = ZebXmlFindFirst(document.handle, tag)) {
            void* top = node;
            while (void* parent = ZebXmlGetParent(top))
                top = parent;
            Visit(top, 300);
            break;
        }

    if (ZebXmlBuildXml(document.handle)) {
        const std::int32_t bodySize = ZebXmlGetBodySize(document.handle);
        fuzz::Expect(bodySize >= 0, "a negative body size");
        std::vector<char> body(static_cast<std::size_t>(bodySize) + 1);
        std::uint32_t got = 0;
        ZebXmlReadBody(document.handle, body.data(), static_cast<std::int32_t>(body.size()), &got);
        fuzz::Expect(got <= static_cast<std::uint32_t>(bodySize), "read more than the body");
        ZebXmlFreeBody(document.handle);
    }
    return 0;
}
