/*
 * Encrypts and decrypts password text with a stream cipher taken from a dynamically loaded
 * library, using a key read once from a settings file. Text travels as UTF-16 units split into
 * little-endian byte pairs. Run binds the library functions, calls one cipher and copies out the
 * library's result block before freeing it. SetFunctions puts other functions in place of the
 * library's.
 */
#include "Tessel/MonitoredEntry/PasswordCodec.h"

#include <mutex>
#include <new>
#include <optional>

#include "platform/dynlib.h"
#include "platform/key_settings.h"
#include "vantrel/exception.h"

namespace Tessel {
namespace MonitoredEntry {
namespace PasswordCodec {
namespace {

constexpr std::uint16_t kEncryptOrdinal = 60;
constexpr std::uint16_t kDecryptOrdinal = 61;
constexpr std::uint16_t kFreeOrdinal = 100;

// A valid key is exactly ten characters, each an uppercase ASCII letter.
bool IsKey(const std::string& text) {
    if (text.size() != 10) return false;
    for (char c : text)
        if (c < 'A' || c > 'Z') return false;
    return true;
}

// The key is never logged, shown or put into an exception.
const std::string& Key() {
    static std::mutex mutex;
    static std::optional<std::string> key;
    std::lock_guard lock(mutex);
    // The key is stored only after ReadKey succeeds, so a failed read is tried again on the next
    // call.
    if (!key) key = ReadKey(platform::KeySettings::Locate("TESSEL2_CONF", "Tessel2.conf"));
    return *key;
}

std::mutex gFunctionsMutex;
const Functions* gReplacement = nullptr;

Functions Bind() {
    std::lock_guard lock(gFunctionsMutex);
    // A replacement set by SetFunctions wins, and the library is not touched.
    if (gReplacement) return *gReplacement;
    static platform::DynLib library;
    static Functions bound{};
    static bool ready = false;
    // Binding happens once; a load or lookup failure leaves ready unset, so a later call tries
    // again.
    if (!ready) {
        if (!library.IsLoaded() && !library.Load(obxcodec::kLibraryName, obxcodec::kOrdinals))
            BOOST_THROW_EXCEPTION(vantrel::fatal_error());
        Functions functions{library.Function<obxcodec::StreamCipher>(kEncryptOrdinal),
                            library.Function<obxcodec::StreamCipher>(kDecryptOrdinal),
                            library.Function<obxcodec::CodecFree>(kFreeOrdinal)};
        if (!functions.encrypt || !functions.decrypt || !functions.free)
            BOOST_THROW_EXCEPTION(vantrel::fatal_error());
        bound = functions;
        ready = true;
    }
    return bound;
}

// Runs one cipher call; the library's block is released exactly once, whatever happens.
std::vector<unsigned char> Run(bool encrypt, const std::vector<unsigned char>& input) {
    const Functions functions = Bind();
    const std::string& key = Key();
    unsigned char* out = nullptr;
    std::uint32_t outLength = 0;
    const obxcodec::StreamCipher cipher = encrypt ? functions.encrypt : functions.decrypt;
    const int result = cipher(input.data(), static_cast<std::uint32_t>(input.size()),
                              reinterpret_cast<const unsigned char*>(key.data()),
                              static_cast<std::uint32_t>(key.size()), &out, &outLength);
    // Set up before the result is checked, so the block is freed on every throw below as well.
    struct Release {
        obxcodec::CodecFree free;
        unsigned char* block;
        ~Release() { free(block); }
    } release{functions.free, out};

    switch (result) {
        case obxcodec::kOk: break;
        case obxcodec::kOutOfMemory: BOOST_THROW_EXCEPTION(std::bad_alloc());
        case obxcodec::kCryptoFailure:
            BOOST_THROW_EXCEPTION(vantrel::fatal_error() << ErrorMessage("md5 crypt failure."));
        default: BOOST_THROW_EXCEPTION(vantrel::fatal_error());
    }
    // A null block with a nonzero length is refused before it would be read.
    if (!out && outLength != 0) BOOST_THROW_EXCEPTION(vantrel::fatal_error());
    return std::vector<unsigned char>(out, out + outLength);
}

}  // namespace

std::vector<unsigned char> Encrypt(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<unsigned char>(unit & 0xFF));
        bytes.push_back(static_cast<unsigned char>(unit >> 8));
    }
    return Run(true, bytes);
}

std::u16string Decrypt(const std::vector<unsigned char>& data) {
    // Empty data decrypts to empty text without binding the library or reading the key.
    if (data.empty()) return {};
    const std::vector<unsigned char> bytes = Run(false, data);
    std::u16string text;
    text.reserve(bytes.size() / 2);
    // An odd trailing byte is dropped; five bytes give two units.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
}

std::string ReadKey(const std::filesystem::path& file) {
    const auto settings = platform::KeySettings::Read(file);
    std::string value = settings.Get("PASSWORD_KEY", TESSEL2_DEFAULT_PASSWORD_KEY);
    if (!IsKey(value)) throw settings.Malformed("PASSWORD_KEY");
    return value;
}

// Reading the key up front makes a bad settings file fail at this call instead of at the first
// password use.
void LoadKey() {
    Key();
}

// Only the pointer is kept, so what it points to must stay alive until it is replaced; null goes
// back to the library.
void SetFunctions(const Functions* functions) {
    std::lock_guard lock(gFunctionsMutex);
    gReplacement = functions;
}

}  // namespace PasswordCodec
}  // namespace MonitoredEntry
}  // namespace Tessel
