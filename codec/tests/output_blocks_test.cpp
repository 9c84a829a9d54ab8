// The block rules that every encoder and conversion shares.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "codec_test_util.h"

namespace {

using namespace codec_test;

// Lets the same rule tests loop over every export whatever its input and output types; sampleLen
// counts input units, not bytes, and outUnit is 2 for the UTF-16 outputs.
struct Export {
    const char* name;
    std::function<int(const void*, std::int32_t, void**, std::int32_t*)> call;
    const void* sample;  // a non-empty input
    std::int32_t sampleLen;
    std::size_t outUnit;  // bytes per output unit
    bool terminated;      // a NUL follows the output
};

template <class In, class Out>
std::function<int(const void*, std::int32_t, void**, std::int32_t*)> Wrap(int (*fn)(const In*, std::int32_t,
                                                                                    Out**, std::int32_t*)) {
    // The lambda holds the plain function pointer and restores the export's real pointer types on
    // each call, so one std::function signature fits narrow, wide and byte exports.
    return [fn](const void* in, std::int32_t len, void** out, std::int32_t* outLen) {
        return fn(static_cast<const In*>(in), len, reinterpret_cast<Out**>(out), outLen);
    };
}

const char kNarrow[] = "a<b> &\t\xE3\x81\x82";
const char16_t kWide[] = u"a<b>\u3042";

std::vector<Export> Exports() {
    // Lengths count input units: kWide's 5 is all five UTF-16 units, "&lt;x&gt;" is 9 bytes, and
    // Base64 takes only kNarrow's first 4 bytes. Base64 is the one entry with terminated false.
    return {
        {"ZebBase64Encode", Wrap(ZebBase64Encode), kNarrow, 4, 1, false},
        {"ZebURLEncode", Wrap(ZebURLEncode), kNarrow, 9, 1, true},
        {"ZebXMLEncode", Wrap(ZebXMLEncode), kNarrow, 9, 1, true},
        {"ZebXMLDecode", Wrap(ZebXMLDecode), "&lt;x&gt;", 9, 1, true},
        {"ZebWCSToMBCS", Wrap(ZebWCSToMBCS), kWide, 5, 1, true},
        {"ZebWCSToUTF8", Wrap(ZebWCSToUTF8), kWide, 5, 1, true},
        {"ZebMBCSToWCS", Wrap(ZebMBCSToWCS), kNarrow, 9, 2, true},
        {"ZebUTF8ToWCS", Wrap(ZebUTF8ToWCS), kNarrow, 9, 2, true},
        {"ZebMBCSToUTF8", Wrap(ZebMBCSToUTF8), kNarrow, 9, 1, true},
        {"ZebUTF8ToMBCS", Wrap(ZebUTF8ToMBCS), kNarrow, 9, 1, true},
    };
}

// An arbitrary non-null sentinel that is never dereferenced; finding it still in out after a call
// proves the export did not write the output pointer.
void* const kUntouched = reinterpret_cast<void*>(0x1234);

TEST(OutputBlocks, EmptyInputGivesNoBlockAndLengthZero) {
    for (const Export& e : Exports()) {
        // Empty input must succeed whether the pointer is real or null, since a length of 0 asks
        // for no bytes.
        for (const void* in : {e.sample, static_cast<const void*>(nullptr)}) {
            void* out = kUntouched;
            std::int32_t outLen = 77;
            EXPECT_EQ(e.call(in, 0, &out, &outLen), 0) << e.name;
            EXPECT_EQ(out, kUntouched) << e.name;
            EXPECT_EQ(outLen, 0) << e.name;
        }
    }
}

TEST(OutputBlocks, OutputIsOneBlockWithItsLengthAndNulWhereTextHasOne) {
    for (const Export& e : Exports()) {
        void* out = nullptr;
        std::int32_t outLen = -1;
        ASSERT_EQ(e.call(e.sample, e.sampleLen, &out, &outLen), 0) << e.name;
        ASSERT_NE(out, nullptr) << e.name;
        EXPECT_GT(outLen, 0) << e.name;
        if (e.terminated) {
            // The NUL follows outLen units, so it starts at byte outLen * outUnit and spans
            // outUnit bytes; for a UTF-16 output of 3 units, bytes 6 and 7 must both be zero.
            const char* nul = static_cast<const char*>(out) + outLen * e.outUnit;
            EXPECT_TRUE(std::all_of(nul, nul + e.outUnit, [](char c) { return c == 0; })) << e.name;
        }
        ZebCodecFree(out);
    }
}

TEST(OutputBlocks, UnsafeArgumentsAreRefusedWithoutTouchingAnything) {
    for (const Export& e : Exports()) {
        // Each case breaks exactly one argument, and INT32_MIN covers the most negative length
        // apart from -1.
        struct Case {
            const char* what;
            const void* in;
            std::int32_t len;
            bool nullOut, nullOutLen;
        } cases[] = {
            {"negative length", e.sample, -1, false, false},
            {"most negative length", e.sample, INT32_MIN, false, false},
            {"null input with a length", nullptr, 3, false, false},
            {"null out", e.sample, e.sampleLen, true, false},
            {"null outLen", e.sample, e.sampleLen, false, true},
        };
        for (const Case& c : cases) {
            void* out = kUntouched;
            std::int32_t outLen = 77;
            // Each refusal must return 999 and leave out and outLen exactly as the caller set
            // them.
            EXPECT_EQ(e.call(c.in, c.len, c.nullOut ? nullptr : &out, c.nullOutLen ? nullptr : &outLen), 999)
                << e.name << ": " << c.what;
            EXPECT_EQ(out, kUntouched) << e.name << ": " << c.what;
            EXPECT_EQ(outLen, 77) << e.name << ": " << c.what;
        }
    }
}

TEST(OutputBlocks, CipherAndPasswordFunctionsRefuseUnsafeArguments) {
    // The cipher and password exports take unsigned lengths and their own output types, so they
    // are called one by one here and not through Exports().
    unsigned char* bytes = reinterpret_cast<unsigned char*>(kUntouched);
    char* text = reinterpret_cast<char*>(kUntouched);
    char16_t* wide = reinterpret_cast<char16_t*>(kUntouched);
    std::uint32_t len = 77;
    EXPECT_EQ(ZebMD5Encrypt(nullptr, 4, U("k"), 1, &bytes, &len), 999);
    EXPECT_EQ(ZebMD5Decrypt(U("data"), 4, nullptr, 1, &bytes, &len), 999);
    EXPECT_EQ(ZebMD5Encrypt(U("data"), 4, U("k"), 1, nullptr, &len), 999);
    EXPECT_EQ(ZebPasswordEncryptWithDateA(nullptr, 2, "k", 1, &text, &len), 999);
    EXPECT_EQ(ZebPasswordDecryptWithStringA("00", 2, nullptr, 1, &text, &len), 999);
    EXPECT_EQ(ZebPasswordEncryptWithDateW(u"pw", 2, u"k", 1, &wide, nullptr), 999);
    EXPECT_EQ(ZebIsValidPasswordA(nullptr, 1), 999);
    EXPECT_EQ(ZebIsValidPasswordW(nullptr, 1), 999);
    // All the refused calls share these four variables, so one set of checks at the end covers
    // every call.
    EXPECT_EQ(bytes, kUntouched);
    EXPECT_EQ(text, kUntouched);
    EXPECT_EQ(wide, kUntouched);
    EXPECT_EQ(len, 77u);
    // An empty text may come as a null pointer.
    EXPECT_EQ(ZebIsValidPasswordA(nullptr, 0), 0);
}

}  // namespace
