/*
 * Loads the built library and checks its exported symbols. It must export exactly the names in
 * kOrdinals, and each listed ordinal must resolve to the same address as its name. Ordinal 9 must
 * resolve to nothing. The cipher and release functions must also work when bound by ordinal alone.
 */
#include <gtest/gtest.h>

#include <set>

#include "codec_test_util.h"
#include "elfsyms/elfsyms.h"
#include "platform/module_path.h"

namespace {

using namespace codec_test;

std::filesystem::path LibraryFile() {
    // The library is looked up in the same folder as the test's own module.
    return platform::OwnModuleFolder() / obxcodec::kLibraryName;
}

TEST(CodecExports, ExactlyTheTwentyThreeNamesAreVisible) {
    std::set<std::string> expected;
    for (const auto& row : obxcodec::kOrdinals)
        expected.insert(row.name);
    // Collecting the names into a set also catches duplicate names in the table.
    ASSERT_EQ(expected.size(), 23u);
    EXPECT_EQ(testing_tools::DynamicExports(LibraryFile()), expected);
}

TEST(CodecExports, EveryOrdinalResolvesToItsNamedFunction) {
    platform::DynLib lib(obxcodec::kLibraryName, obxcodec::kOrdinals);
    ASSERT_TRUE(lib.IsLoaded()) << lib.LoadError();
    std::set<std::uint16_t> ordinals;
    for (const auto& row : obxcodec::kOrdinals) {
        ordinals.insert(row.ordinal);
        void* byOrdinal = lib.Symbol(row.ordinal);
        ASSERT_NE(byOrdinal, nullptr) << row.name;
        EXPECT_EQ(byOrdinal, lib.Symbol(row.name)) << row.name;
    }
    // The ordinals must be distinct as well as resolvable.
    EXPECT_EQ(ordinals.size(), 23u);
    EXPECT_EQ(lib.Symbol(std::uint16_t{9}), nullptr);
}

// The main program binds the stored-password cipher and the release function by ordinal only.
TEST(CodecExports, StoredPasswordFunctionsWorkThroughTheirOrdinals) {
    platform::DynLib lib(obxcodec::kLibraryName, obxcodec::kOrdinals);
    const auto encrypt = lib.Function<obxcodec::StreamCipher>(std::uint16_t{60});
    const auto decrypt = lib.Function<obxcodec::StreamCipher>(std::uint16_t{61});
    const auto release = lib.Function<obxcodec::CodecFree>(std::uint16_t{100});
    ASSERT_TRUE(encrypt && decrypt && release);

    const std::u16string password = u"pass\u3042";
    const auto* bytes = reinterpret_cast<const unsigned char*>(password.data());
    // 5 UTF-16 units give 10 bytes.
    const std::uint32_t size = password.size() * 2;
    unsigned char* cipher = nullptr;
    std::uint32_t cipherLen = 0;
    ASSERT_EQ(encrypt(bytes, size, U("TESTKEYABC"), 10, &cipher, &cipherLen), 0);
    unsigned char* plain = nullptr;
    std::uint32_t plainLen = 0;
    ASSERT_EQ(decrypt(cipher, cipherLen, U("TESTKEYABC"), 10, &plain, &plainLen), 0);
    // The decrypted length is in bytes, so halving it gives the number of UTF-16 units.
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(plain), plainLen / 2), password);
    release(cipher);
    release(plain);
    // Releasing a null pointer must be accepted.
    release(nullptr);
}

}  // namespace
