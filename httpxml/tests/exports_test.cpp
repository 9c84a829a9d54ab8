// obxxpars.so as its callers see it: loaded at run time beside obxcodec.so.
#include <gtest/gtest.h>

#include <functional>

#include "elfsyms/elfsyms.h"
#include "obxxpars/obxxpars.h"
#include "platform/dynlib.h"
#include "platform/last_error.h"
#include "platform/module_path.h"

namespace {

using namespace obxxpars;

// The table is null-terminated; in the tests below tag 0 is A, 1 is B and 2 is C.
constexpr const char* kNames[] = {"A", "B", "C", nullptr};

// Every test reaches the shared object only through exported functions found by ordinal in the
// DynLib loaded with kOrdinals.
class ObxxparsExports : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib_.IsLoaded()) << lib_.LoadError(); }

    // Fn throws when an ordinal has no function, so a missing export fails the calling test with
    // the ordinal number instead of calling a null pointer.
    template <class F>
    F Fn(std::uint16_t ordinal) const {
        const auto f = lib_.Function<F>(ordinal);
        if (!f) throw std::runtime_error("no ordinal " + std::to_string(ordinal));
        return f;
    }

    platform::DynLib lib_{kLibraryName, kOrdinals};
};

// The object must export exactly the 57 names in kOrdinals, with none extra, and each ordinal must
// resolve.
TEST_F(ObxxparsExports, ExactlyTheOrdinalTable) {
    std::set<std::string> expected;
    for (const auto& row : kOrdinals)
        expected.insert(row.name);
    EXPECT_EQ(expected.size(), 57u);
    EXPECT_EQ(testing_tools::DynamicExports(platform::OwnModuleFolder() / kLibraryName), expected);
    for (const auto& row : kOrdinals)
        EXPECT_NE(lib_.Symbol(row.ordinal), nullptr) << row.name;
}

TEST_F(ObxxparsExports, EntryTableTakesPointerSizedSlots) {
    const auto getHttpXml = Fn<GetHTTPXMLFn>(1);
    // Slots the call leaves unwritten keep this marker, which lets the loop tell written slots
    // from untouched ones.
    void* const sentinel = reinterpret_cast<void*>(0x5A5A);
    struct Case {
        std::size_t slots;  // size of the table given, in slots
        std::int32_t result;
        std::size_t written;
    };
    // Each row gives the size in slots, the result and the count of slots written. Slot k receives
    // the function at ordinal k + 2, up to 56 entries for ordinals 2 to 57. Sizes up to 57 slots
    // succeed and fill as many slots as fit, capped at 56; 58 slots returns 0 but still writes 56.
    const Case cases[] = {{0, 1, 0}, {2, 1, 2}, {56, 1, 56}, {57, 1, 56}, {58, 0, 56}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slots);
        std::vector<void*> table(60, sentinel);
        EXPECT_EQ(getHttpXml(table.data(), static_cast<std::uint32_t>(c.slots * sizeof(void*))), c.result);
        for (std::size_t k = 0; k < table.size(); ++k) {
            if (k < c.written)
                EXPECT_EQ(table[k], lib_.Symbol(static_cast<std::uint16_t>(k + 2))) << k;
            else
                EXPECT_EQ(table[k], sentinel) << k;
        }
    }
    // A size between slots: only whole slots are written.
    std::vector<void*> table(60, sentinel);
    // Three slots less one byte holds two whole slots, so slot 2 keeps the marker.
    EXPECT_EQ(getHttpXml(table.data(), sizeof(void*) * 3 - 1), 1);
    EXPECT_NE(table[1], sentinel);
    EXPECT_EQ(table[2], sentinel);

    // A null table gives 0 even at the full size of 57 slots.
    EXPECT_EQ(getHttpXml(nullptr, kEntryTableSize), 0);
    EXPECT_EQ(kEntryTableSize, 57 * sizeof(void*));
}

TEST_F(ObxxparsExports, NullHandlesGiveTheirNeutralResults) {
    // The out parameters start at 99 so the test can show that a null handle never writes through
    // them.
    std::uint32_t ugot = 99;
    std::int32_t got = 99, decimal = 99;
    std::uint32_t hex = 99;
    char buffer[4];
    // !! turns pointer results into 0 or 1, so every row yields a number the map can check.
    const std::pair<const char*, std::function<std::int64_t()>> results[] = {
        {"GetHTTPXML", [&] { return Fn<GetHTTPXMLFn>(1)(nullptr, 8); }},
        {"ZebXmlGetLastError", [&] { return Fn<ZebXmlGetLastErrorFn>(5)(nullptr); }},
        {"ZebXmlGetBodySize", [&] { return Fn<ZebXmlGetBodySizeFn>(6)(nullptr); }},
        {"ZebXmlBuildXml", [&] { return Fn<ZebXmlBuildXmlFn>(7)(nullptr); }},
        {"ZebXmlBuildBody", [&] { return Fn<ZebXmlBuildBodyFn>(8)(nullptr); }},
        {"ZebXmlBuildUsbRequest", [&] { return Fn<ZebXmlBuildUsbRequestFn>(9)(nullptr, 0, "/x", 1); }},
        {"ZebXmlReadBody", [&] { return Fn<ZebXmlReadBodyFn>(11)(nullptr, buffer, 4, &ugot); }},
        {"ZebXmlParse", [&] { return Fn<ZebXmlParseFn>(12)(nullptr, "<A/>", 4); }},
        {"ZebXmlOpenElement", [&] { return !!Fn<ZebXmlOpenElementFn>(16)(nullptr, 0); }},
        {"ZebXmlCloseElement", [&] { return !!Fn<ZebXmlCloseElementFn>(17)(nullptr); }},
        {"ZebXmlAddTextElement", [&] { return !!Fn<ZebXmlAddTextElementFn>(18)(nullptr, 0, "t"); }},
        {"ZebXmlAddDecimalElement", [&] { return !!Fn<ZebXmlAddDecimalElementFn>(19)(nullptr, 0, 1); }},
        {"ZebXmlAddHexElement", [&] { return !!Fn<ZebXmlAddHexElementFn>(20)(nullptr, 0, 1, 0); }},
        {"ZebXmlFindFirst", [&] { return !!Fn<ZebXmlFindFirstFn>(21)(nullptr, 0); }},
        {"ZebXmlFindNext", [&] { return !!Fn<ZebXmlFindNextFn>(22)(nullptr, 0); }},
        {"ZebXmlGetParent", [&] { return !!Fn<ZebXmlGetParentFn>(23)(nullptr); }},
        {"ZebXmlGetChild", [&] { return !!Fn<ZebXmlGetChildFn>(24)(nullptr, 0); }},
        {"ZebXmlGetChildCount", [&] { return Fn<ZebXmlGetChildCountFn>(25)(nullptr); }},
        {"ZebXmlGetTag", [&] { return Fn<ZebXmlGetTagFn>(26)(nullptr); }},
        {"ZebXmlGetText", [&] { return !!Fn<ZebXmlGetTextFn>(28)(nullptr); }},
        {"ZebXmlGetDecimal", [&] { return Fn<ZebXmlGetDecimalFn>(29)(nullptr, &decimal); }},
        {"ZebXmlGetHex", [&] { return Fn<ZebXmlGetHexFn>(30)(nullptr, &hex); }},
        {"ZebXmlGetAttributes", [&] { return !!Fn<ZebXmlGetAttributesFn>(32)(nullptr); }},
        {"ZebXmlGetUserData", [&] { return Fn<ZebXmlGetUserDataFn>(35)(nullptr); }},
        {"ZebHttpGetLastError", [&] { return Fn<ZebHttpGetLastErrorFn>(39)(nullptr); }},
        {"ZebHttpGet", [&] { return Fn<ZebHttpGetFn>(41)(nullptr, 80, "/", nullptr, "/tmp/x", 0); }},
        {"ZebHttpPost", [&] { return Fn<ZebHttpPostFn>(42)(nullptr, 80, "/", nullptr); }},
        {"ZebHttpOpen", [&] { return Fn<ZebHttpOpenFn>(43)(nullptr, 80); }},
        {"ZebHttpRequest", [&] { return Fn<ZebHttpRequestFn>(45)(nullptr, 1, "/", nullptr); }},
        {"ZebHttpRead", [&] { return Fn<ZebHttpReadFn>(46)(nullptr, buffer, 4, &got); }},
        {"ZebHttpReadXml", [&] { return Fn<ZebHttpReadXmlFn>(47)(nullptr, nullptr); }},
        {"ZebHttpSaveToFile", [&] { return Fn<ZebHttpSaveToFileFn>(48)(nullptr, "/tmp/x"); }},
        {"ZebHttpGetStatus", [&] { return Fn<ZebHttpGetStatusFn>(49)(nullptr); }},
        {"ZebHttpGetContentKind", [&] { return Fn<ZebHttpGetContentKindFn>(50)(nullptr); }},
        {"ZebHttpGetContentLength", [&] { return Fn<ZebHttpGetContentLengthFn>(51)(nullptr); }},
    };
    // A null handle gets 0 from most functions, but 6 from both last-error getters, -1 from the
    // tag getter and 404 from the status getter.
    const std::map<std::string, std::int64_t> expected = {{"ZebXmlGetLastError", 6},
                                                          {"ZebHttpGetLastError", 6},
                                                          {"ZebXmlGetTag", -1},
                                                          {"ZebHttpGetStatus", 404}};
    for (const auto& [name, call] : results) {
        const auto it = expected.find(name);
        EXPECT_EQ(call(), it == expected.end() ? 0 : it->second) << name;
    }
    EXPECT_EQ(ugot, 99u);
    EXPECT_EQ(got, 99);
    EXPECT_EQ(decimal, 99);
    EXPECT_EQ(hex, 99u);

    // Functions without a result do nothing, and do not crash.
    Fn<ZebXmlDestroyFn>(3)(nullptr);
    Fn<ZebXmlResetFn>(4)(nullptr);
    Fn<ZebXmlFreeBodyFn>(10)(nullptr);
    Fn<ZebXmlSetFileFn>(13)(nullptr, "/x");
    Fn<ZebXmlSetFileRangeFn>(14)(nullptr, 1, 2);
    Fn<ZebXmlAddFormFieldFn>(15)(nullptr, "a", "b");
    Fn<ZebXmlSetTextFn>(27)(nullptr, "t");
    Fn<ZebXmlSetAttributesFn>(31)(nullptr, "a");
    Fn<ZebXmlSetEncryptFn>(33)(nullptr, 1);
    Fn<ZebXmlSetUserDataFn>(34)(nullptr, 1);
    Fn<ZebHttpDestroyFn>(38)(nullptr);
    Fn<ZebHttpResetFn>(40)(nullptr);
    Fn<ZebHttpCloseFn>(44)(nullptr);
    Fn<ZebHttpSetUserAgentFn>(52)(nullptr, "ua");
    Fn<ZebHttpSetCredentialsFn>(53)(nullptr, "u", "p");
    Fn<ZebHttpSetTimeoutsFn>(54)(nullptr, 1, 2, 3, 4);
    Fn<ZebHttpSetAccessTypeFn>(55)(nullptr, 1);
    Fn<ZebHttpSetSecureFn>(56)(nullptr, 1);
    Fn<ZebHttpSetProgressDialogFn>(57)(nullptr, 1, "t", "m", "c");
}

TEST_F(ObxxparsExports, DocumentsWorkThroughTheExportsAndRefuseOtherKinds) {
    // The hex element B sits under A and uses format word 0x308, which the text check below
    // expects as 0x plus eight digits.
    void* doc = Fn<ZebXmlCreateFn>(2)(kNames);
    ASSERT_NE(doc, nullptr);
    void* a = Fn<ZebXmlOpenElementFn>(16)(doc, 0);
    void* b = Fn<ZebXmlAddHexElementFn>(20)(doc, 1, 0x1F, 0x308);
    // GetText still returns the plain digits after SetEncrypt on the node.
    Fn<ZebXmlSetEncryptFn>(33)(b, 1);
    EXPECT_EQ(Fn<ZebXmlCloseElementFn>(17)(doc), a);
    EXPECT_EQ(Fn<ZebXmlFindFirstFn>(21)(doc, 1), b);
    EXPECT_STREQ(Fn<ZebXmlGetTextFn>(28)(b), "0x0000001F");
    std::uint32_t hex = 0;
    EXPECT_EQ(Fn<ZebXmlGetHexFn>(30)(b, &hex), 1);
    EXPECT_EQ(hex, 0x1Fu);
    // A null output pointer makes GetHex return 0.
    EXPECT_EQ(Fn<ZebXmlGetHexFn>(30)(b, nullptr), 0);
    EXPECT_EQ(Fn<ZebXmlGetParentFn>(23)(b), a);
    EXPECT_EQ(Fn<ZebXmlGetChildCountFn>(25)(a), 1);
    // a has one child, so index 1 is past the end.
    EXPECT_EQ(Fn<ZebXmlGetChildFn>(24)(a, 1), nullptr);

    // A node is not a document, and a document not a node or a client.
    EXPECT_EQ(Fn<ZebXmlGetLastErrorFn>(5)(a), 6);
    EXPECT_EQ(Fn<ZebXmlOpenElementFn>(16)(a, 0), nullptr);
    EXPECT_EQ(Fn<ZebXmlGetTagFn>(26)(doc), -1);
    EXPECT_EQ(Fn<ZebXmlGetTextFn>(28)(doc), nullptr);
    EXPECT_EQ(Fn<ZebHttpGetLastErrorFn>(39)(doc), 6);
    EXPECT_EQ(Fn<ZebHttpGetStatusFn>(49)(doc), 404);
    EXPECT_EQ(Fn<ZebHttpOpenFn>(43)(doc, 80), 0);
    Fn<ZebXmlDestroyFn>(3)(a);  // nodes belong to their document: ignored
    // The destroy was ignored, so a keeps its child.
    EXPECT_EQ(Fn<ZebXmlGetChildCountFn>(25)(a), 1);

    const std::string reply = "<A><B>x</B></A>";
    EXPECT_EQ(Fn<ZebXmlParseFn>(12)(doc, reply.data(), static_cast<std::int32_t>(reply.size())), 1);
    // A null text or a negative length gives 0, and the negative length sets last error 160. Text
    // ending inside an unclosed element gives 13.
    EXPECT_EQ(Fn<ZebXmlParseFn>(12)(doc, nullptr, 4), 0);
    EXPECT_EQ(Fn<ZebXmlParseFn>(12)(doc, reply.data(), -1), 0);
    EXPECT_EQ(Fn<ZebXmlGetLastErrorFn>(5)(doc), 160);
    EXPECT_EQ(Fn<ZebXmlParseFn>(12)(doc, "<A>", 3), 0);
    EXPECT_EQ(Fn<ZebXmlGetLastErrorFn>(5)(doc), 13);
    Fn<ZebXmlSetUserDataFn>(34)(doc, 5);
    // Reset clears the last error but keeps the user value set just before.
    Fn<ZebXmlResetFn>(4)(doc);
    EXPECT_EQ(Fn<ZebXmlGetLastErrorFn>(5)(doc), 0);
    EXPECT_EQ(Fn<ZebXmlGetUserDataFn>(35)(doc), 5);
    Fn<ZebXmlDestroyFn>(3)(doc);
}

TEST_F(ObxxparsExports, BodyFunctionsCheckTheirArguments) {
    void* doc = Fn<ZebXmlCreateFn>(2)(kNames);
    ASSERT_NE(doc, nullptr);
    Fn<ZebXmlAddTextElementFn>(18)(doc, 0, "t");
    const auto lastError = Fn<ZebXmlGetLastErrorFn>(5);
    const auto readBody = Fn<ZebXmlReadBodyFn>(11);
    // The body expected from a document holding only A with text t: the declaration, CRLF, the
    // element, CRLF.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<A>t</A>\r\n";

    ASSERT_EQ(Fn<ZebXmlBuildBodyFn>(8)(doc), 1);
    EXPECT_EQ(Fn<ZebXmlGetBodySizeFn>(6)(doc), static_cast<std::int32_t>(xml.size()));
    char buffer[64];
    std::uint32_t got = 99;
    // A null buffer is refused before anything else; a negative size or a null count give 160.
    EXPECT_EQ(readBody(doc, nullptr, 8, &got), 0);
    EXPECT_EQ(got, 99u);
    EXPECT_EQ(lastError(doc), 0);
    // A negative size zeroes the count before failing.
    EXPECT_EQ(readBody(doc, buffer, -1, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lastError(doc), 160);
    EXPECT_EQ(readBody(doc, buffer, 8, nullptr), 0);
    EXPECT_EQ(lastError(doc), 160);
    got = 99;
    // A zero size succeeds with nothing read and clears the last error.
    EXPECT_EQ(readBody(doc, buffer, 0, &got), 1);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(lastError(doc), 0);
    // A read with room takes the whole body, so the following read finds nothing and succeeds with
    // 0 bytes.
    EXPECT_EQ(readBody(doc, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(std::string(buffer, got), xml);
    EXPECT_EQ(readBody(doc, buffer, sizeof buffer, &got), 1);
    EXPECT_EQ(got, 0u);

    // For these arguments BuildUsbRequest makes a 12-byte body, and FreeBody drops it so the size
    // returns to 0.
    EXPECT_EQ(Fn<ZebXmlBuildUsbRequestFn>(9)(doc, 1, "/x", 0), 1);
    EXPECT_EQ(Fn<ZebXmlGetBodySizeFn>(6)(doc), 12);
    Fn<ZebXmlFreeBodyFn>(10)(doc);
    EXPECT_EQ(Fn<ZebXmlGetBodySizeFn>(6)(doc), 0);
    // Null and empty paths are refused before anything else.
    EXPECT_EQ(Fn<ZebXmlBuildUsbRequestFn>(9)(doc, 0, nullptr, 0), 0);
    EXPECT_EQ(Fn<ZebXmlBuildUsbRequestFn>(9)(doc, 0, "", 0), 0);
    // The refused paths left the last error at 0.
    EXPECT_EQ(lastError(doc), 0);
    EXPECT_EQ(Fn<ZebXmlBuildXmlFn>(7)(doc), 1);
    Fn<ZebXmlSetFileFn>(13)(doc, "/nonexistent/file.bin");
    // Once a file is set, BuildBody reads it, and a missing file fails with last error 2.
    EXPECT_EQ(Fn<ZebXmlBuildBodyFn>(8)(doc), 0);
    EXPECT_EQ(lastError(doc), 2);
    Fn<ZebXmlDestroyFn>(3)(doc);
}

TEST_F(ObxxparsExports, ClientsAreMadeForAHostAndCheckTheirArguments) {
    // Create has no handle to hold an error, so it reports through the thread's last error.
    // Clearing it first means 160 can only come from this call.
    platform::SetLastError(0);
    EXPECT_EQ(Fn<ZebHttpCreateFn>(37)(nullptr), nullptr);
    EXPECT_EQ(platform::GetLastError(), 160u);
    platform::SetLastError(0);
    EXPECT_EQ(Fn<ZebHttpCreateFn>(37)(""), nullptr);
    EXPECT_EQ(platform::GetLastError(), 160u);
    EXPECT_EQ(Fn<ZebHttpSocketInitFn>(36)(), 1);

    void* client = Fn<ZebHttpCreateFn>(37)("127.0.0.1");
    ASSERT_NE(client, nullptr);
    void* doc = Fn<ZebXmlCreateFn>(2)(kNames);
    const auto lastError = Fn<ZebHttpGetLastErrorFn>(39);
    // A new client has last error 0 and status 0, unlike the 404 that a null or wrong handle gets.
    EXPECT_EQ(lastError(client), 0);
    EXPECT_EQ(Fn<ZebHttpGetStatusFn>(49)(client), 0);

    // A client is not a document, nor a document a client.
    EXPECT_EQ(Fn<ZebXmlGetLastErrorFn>(5)(client), 6);
    EXPECT_EQ(lastError(doc), 6);

    // Without a request there is nothing to read.
    char buffer[8];
    std::int32_t got = 99;
    // Before any request, Read, ReadXml, SaveToFile and Request all fail with 12019, and Read also
    // zeroes the count.
    EXPECT_EQ(Fn<ZebHttpReadFn>(46)(client, buffer, 8, &got), 0);
    EXPECT_EQ(lastError(client), 12019);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(Fn<ZebHttpReadXmlFn>(47)(client, doc), 0);
    EXPECT_EQ(lastError(client), 12019);
    EXPECT_EQ(Fn<ZebHttpSaveToFileFn>(48)(client, "/nonexistent/x"), 0);
    EXPECT_EQ(lastError(client), 12019);
    EXPECT_EQ(Fn<ZebHttpRequestFn>(45)(client, 1, "/", nullptr), 0);
    EXPECT_EQ(lastError(client), 12019);
    // Bad arguments before anything else.
    EXPECT_EQ(Fn<ZebHttpReadFn>(46)(client, buffer, -1, &got), 0);
    EXPECT_EQ(lastError(client), 160);
    EXPECT_EQ(Fn<ZebHttpReadFn>(46)(client, nullptr, 8, &got), 0);
    EXPECT_EQ(lastError(client), 160);
    EXPECT_EQ(Fn<ZebHttpReadFn>(46)(client, buffer, 8, nullptr), 0);
    EXPECT_EQ(lastError(client), 160);
    got = 99;
    // A zero size is accepted even with a null buffer, and the count comes back as 0.
    EXPECT_EQ(Fn<ZebHttpReadFn>(46)(client, nullptr, 0, &got), 1);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(Fn<ZebHttpReadXmlFn>(47)(client, nullptr), 0);
    // Ports 70000 and -1 are refused with 160.
    EXPECT_EQ(Fn<ZebHttpOpenFn>(43)(client, 70000), 0);
    EXPECT_EQ(lastError(client), 160);
    EXPECT_EQ(Fn<ZebHttpOpenFn>(43)(client, -1), 0);
    EXPECT_EQ(lastError(client), 160);
    // A handle of another kind where a document belongs.
    EXPECT_EQ(Fn<ZebHttpPostFn>(42)(client, 80, "/", client), 0);
    // A client passed where the document belongs gives the wrong-kind code 6.
    EXPECT_EQ(lastError(client), 6);
    // Opening does no I/O.
    EXPECT_EQ(Fn<ZebHttpOpenFn>(43)(client, 9), 1);
    Fn<ZebHttpCloseFn>(44)(client);
    Fn<ZebHttpDestroyFn>(38)(client);
    Fn<ZebXmlDestroyFn>(3)(doc);
}

TEST_F(ObxxparsExports, EitherDestroyReleasesADocumentOrAClientCompletely) {
    // The sanitizer build reports anything left behind at exit.
    for (const std::uint16_t destroy : {3, 38}) {
        void* doc = Fn<ZebXmlCreateFn>(2)(kNames);
        ASSERT_NE(doc, nullptr);
        // OpenElement moves the cursor into each new A, so the loop builds a chain 50 levels deep
        // with a text B at each level.
        for (int i = 0; i < 50; ++i) {
            Fn<ZebXmlOpenElementFn>(16)(doc, 0);
            Fn<ZebXmlAddTextElementFn>(18)(doc, 1, "text of some length, beyond small buffers");
        }
        Fn<ZebXmlAddFormFieldFn>(15)(doc, "a", "1");
        Fn<ZebXmlSetFileFn>(13)(doc, "/some/file/path/that/is/long/enough.bin");
        const std::string reply = "<A><B>x</B><C>y</C></A>";
        Fn<ZebXmlParseFn>(12)(doc, reply.data(), static_cast<std::int32_t>(reply.size()));
        Fn<ZebXmlDestroyFn>(destroy)(doc);

        void* client = Fn<ZebHttpCreateFn>(37)("127.0.0.1");
        ASSERT_NE(client, nullptr);
        Fn<ZebHttpSetCredentialsFn>(53)(client, "user", "password");
        // Open does no I/O, so port 9 succeeds without a server, and the open client is then
        // destroyed.
        EXPECT_EQ(Fn<ZebHttpOpenFn>(43)(client, 9), 1);
        Fn<ZebXmlDestroyFn>(destroy)(client);
    }
}

}  // namespace
