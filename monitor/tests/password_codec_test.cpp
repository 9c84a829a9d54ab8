// Runs with TESSEL2_CONF naming data/test-tessel2.conf, whose PASSWORD_KEY is a test key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <boost/exception/get_error_info.hpp>

#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/MonitoredEntry/PasswordCodec.h"
#include "model_test_support.h"
#include "obxcodec/obxcodec.h"
#include "platform/key_settings.h"
#include "vantrel/exception.h"

namespace {

namespace codec = Tessel::MonitoredEntry::PasswordCodec;
using Bytes = std::vector<unsigned char>;

// Passed to Direct so that the library's own output can be set against Encrypt's output. Encrypt
// reads its key from the settings file instead.
const char kTestKey[] = "TESTKEYABC";

// What the library itself makes of the bytes under a key.
Bytes Direct(const Bytes& input, const std::string& key) {
    // The library allocates the output block and reports its length. The bytes are copied into a
    // vector and the block goes back to ZebCodecFree, so the caller ends up owning only the
    // vector.
    unsigned char* out = nullptr;
    std::uint32_t length = 0;
    // EXPECT rather than ASSERT, so a bad result code is reported and the function still goes on
    // to copy and free.
    EXPECT_EQ(ZebMD5Encrypt(input.data(), static_cast<std::uint32_t>(input.size()),
                            reinterpret_cast<const unsigned char*>(key.data()),
                            static_cast<std::uint32_t>(key.size()), &out, &length),
              obxcodec::kOk);
    Bytes bytes(out, out + length);
    ZebCodecFree(out);
    return bytes;
}

TEST(PasswordCodec, RoundTripsThroughTheRealLibraryWithTheConfiguredKey) {
    // The cases are empty text, ASCII, non-ASCII text inside the basic plane, and a character
    // beyond that plane. That character takes two UTF-16 units, so u"a\U0001F600z" has four. The
    // last case has an embedded zero unit, built with an explicit length of 3 so the string is not
    // cut at the zero.
    for (const std::u16string& text :
         {std::u16string(), std::u16string(u"abc"), std::u16string(u"\u30D1\u30B9\u30EF\u30FC\u30C9"),
          std::u16string(u"a\U0001F600z"), std::u16string(u"a\0b", 3)}) {
        const Bytes encrypted = codec::Encrypt(text);
        // Output is two bytes per UTF-16 unit: 0 bytes for the empty case, 6 for u"abc" and 8 for
        // the four-unit surrogate case.
        EXPECT_EQ(encrypted.size(), text.size() * 2);
        EXPECT_EQ(codec::Decrypt(encrypted), text);
    }

    // Units go in little-endian byte by byte, under the key of the settings file.
    const Bytes encrypted = codec::Encrypt(u"a\u30D1");
    // Worked: 'a' is 0x0061 and U+30D1 is 0x30D1, so the low byte of each comes first, giving 61
    // 00 D1 30.
    EXPECT_EQ(encrypted, Direct({0x61, 0x00, 0xD1, 0x30}, kTestKey));
    // The encrypted bytes must differ from the plain input bytes.
    EXPECT_NE(encrypted, (Bytes{0x61, 0x00, 0xD1, 0x30}));
}

TEST(PasswordCodec, BytesOfAnotherKeyDecryptToOtherTextWithoutHarm) {
    // These bytes were made under a key other than the configured one. Decrypt must return
    // something other than the original text, and it must do so without throwing.
    const Bytes foreign = Direct({'s', 0, 'e', 0, 'c', 0, 'r', 0, 'e', 0, 't', 0}, "OTHERKEYXY");
    EXPECT_NE(codec::Decrypt(foreign), u"secret");
    // Three bytes hold no whole second unit, so Decrypt keeps 3 / 2 = 1 unit and the result is
    // u"a".
    const Bytes odd = Direct({'a', 0, 'b'}, kTestKey);
    EXPECT_EQ(codec::Decrypt(odd), u"a") << "an odd trailing byte is dropped";
}

// A stand-in for the library: chosen result codes, counted calls and releases.
struct Fake {
    // The fields are static so that the plain function pointers in codec::Functions can reach
    // them. They outlive each test, which is why SetUp resets them.
    static inline int result = obxcodec::kOk;
    static inline int calls = 0;
    static inline int frees = 0;
    // When non-zero, this overrides the reported output length. Zero means the output is as long
    // as the input.
    static inline std::uint32_t outLength = 0;

    // A block is allocated and filled with 'x' on every call, whatever the result code. The extra
    // byte keeps a zero-length request from being a zero-size allocation. The length is reported
    // only on kOk, so every failure path still holds a block that must be freed exactly once.
    static int Cipher(const unsigned char*, std::uint32_t length, const unsigned char*, std::uint32_t,
                      unsigned char** out, std::uint32_t* outSize) {
        ++calls;
        const std::uint32_t size = outLength ? outLength : length;
        *out = static_cast<unsigned char*>(std::malloc(size + 1));
        std::memset(*out, 'x', size);
        *outSize = result == obxcodec::kOk ? size : 0;
        return result;
    }
    // Counts releases so tests can check that each block handed out is freed once.
    static void Free(void* block) {
        ++frees;
        std::free(block);
    }
};

class FakeCodecTest : public ::testing::Test {
protected:
    // The first two slots share Fake::Cipher and the third is Fake::Free, so Encrypt and Decrypt
    // both reach the same function.
    const codec::Functions functions{&Fake::Cipher, &Fake::Cipher, &Fake::Free};
    void SetUp() override {
        Fake::result = obxcodec::kOk;
        Fake::calls = Fake::frees = 0;
        Fake::outLength = 0;
        // The codec keeps a pointer to this member. TearDown clears it before the fixture, and
        // this table with it, is destroyed.
        codec::SetFunctions(&functions);
    }
    void TearDown() override { codec::SetFunctions(nullptr); }
};

// Each result code is run through both Encrypt and Decrypt, and each path expects exactly one call
// and one free. kOk returns normally and kOutOfMemory becomes std::bad_alloc. kCryptoFailure
// becomes a fatal_error carrying an ErrorMessage, and kFailure a fatal_error with none.
TEST_F(FakeCodecTest, ResultCodesMapToTheirExceptionsAndTheBlockIsFreedOnce) {
    // Checks the counters and then zeroes them, so each case below is judged on its own call.
    auto expectFreedOnce = [](const char* what) {
        EXPECT_EQ(Fake::calls, 1) << what;
        EXPECT_EQ(Fake::frees, 1) << what;
        Fake::calls = Fake::frees = 0;
    };
    for (bool encrypt : {true, false}) {
        // Decrypt gets four bytes rather than none, because an empty input never reaches the
        // library.
        auto run = [encrypt] {
            if (encrypt) {
                (void)codec::Encrypt(u"pw");
            } else {
                (void)codec::Decrypt({1, 2, 3, 4});
            }
        };
        SCOPED_TRACE(encrypt ? "Encrypt" : "Decrypt");

        Fake::result = obxcodec::kOk;
        run();
        expectFreedOnce("success");

        Fake::result = obxcodec::kOutOfMemory;
        EXPECT_THROW(run(), std::bad_alloc);
        expectFreedOnce("1");

        Fake::result = obxcodec::kCryptoFailure;
        try {
            run();
            ADD_FAILURE() << "100 did not throw";
        } catch (const vantrel::fatal_error& e) {
            // get_error_info returns null when the exception carries no ErrorMessage, so the
            // ASSERT stops the test before the dereference.
            const std::string* message = boost::get_error_info<Tessel::MonitoredEntry::ErrorMessage>(e);
            ASSERT_NE(message, nullptr);
            EXPECT_EQ(*message, "md5 crypt failure.");
        }
        expectFreedOnce("100");

        Fake::result = obxcodec::kFailure;
        try {
            run();
            ADD_FAILURE() << "999 did not throw";
        } catch (const vantrel::fatal_error& e) {
            EXPECT_EQ(boost::get_error_info<Tessel::MonitoredEntry::ErrorMessage>(e), nullptr);
        }
        expectFreedOnce("999");
    }
}

// An empty input gives empty text with no library call and no free. A default-constructed
// Password's text is empty in the same way.
TEST_F(FakeCodecTest, DecryptingNoBytesNeverCallsTheLibrary) {
    EXPECT_EQ(codec::Decrypt({}), u"");
    EXPECT_EQ(Fake::calls, 0);
    EXPECT_EQ(Fake::frees, 0);
    EXPECT_TRUE(Tessel::MonitoredEntry::Password().GetText().empty());
    EXPECT_EQ(Fake::calls, 0);
}

TEST_F(FakeCodecTest, DecryptTakesHalfTheOutputLength) {
    Fake::outLength = 5;
    // Worked: the fake reports 5 bytes of 'x' (0x78). Decrypt keeps 5 / 2 = 2 units, each built
    // from 0x78 and 0x78, so both units are 0x7878.
    EXPECT_EQ(codec::Decrypt({1, 2, 3, 4, 5}), u"\x7878\x7878");
}

TEST(PasswordKey, SettingsFilesGiveTheKeyAndNeverShowABadValue) {
    // ReadKey takes a path, so a temporary folder gives it a file that does not exist at first.
    modeltest::TempFolder root;
    const auto file = root.Path() / "Tessel2.conf";
    // TESSEL2_PASSWORD_KEY is the build-time default, returned whenever the file gives no key.
    EXPECT_EQ(codec::ReadKey(file), TESSEL2_PASSWORD_KEY) << "a missing file gives the build default";
    modeltest::WriteFile(file, "OTHER = 1\n");
    EXPECT_EQ(codec::ReadKey(file), TESSEL2_PASSWORD_KEY) << "a missing key gives the build default";
    // A comment line and an unknown setting do not stop the key from being read.
    modeltest::WriteFile(file, "# deployment key\nFUTURE_SETTING = x\nPASSWORD_KEY = QWERTYUIOP\n");
    EXPECT_EQ(codec::ReadKey(file), "QWERTYUIOP");

    // Each value breaks the accepted form in one way: nine characters, eleven characters, lower
    // case, a digit, a non-ASCII letter, and nothing at all.
    for (const std::string bad : {"QWERTYUIO", "QWERTYUIOPA", "qwertyuiop", "QWERTY1IOP", "QWÉRTYUIOP", ""}) {
        modeltest::WriteFile(file, "PASSWORD_KEY = " + bad + "\n");
        try {
            (void)codec::ReadKey(file);
            ADD_FAILURE() << "accepted a malformed key";
        } catch (const platform::KeySettingsError& e) {
            const std::string said = e.what();
            EXPECT_NE(said.find(file.string()), std::string::npos) << said;
            EXPECT_NE(said.find("PASSWORD_KEY"), std::string::npos) << said;
            // Skipped for the empty value, because finding an empty string matches at position 0
            // in any message.
            if (!bad.empty()) {
                EXPECT_EQ(said.find(bad), std::string::npos) << said;
            }
        }
    }
}

}  // namespace
