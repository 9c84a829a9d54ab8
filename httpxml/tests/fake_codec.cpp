// A codec that lacks one of the functions obxxpars binds (the one named by OMIT). Its functions
// are never called; only their presence counts.
#include <cstdint>

// C linkage and default visibility export each function under its plain name, so the loader can
// find it.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// The build sets OMIT to one of these numbers. If OMIT is undefined, #if treats it as 0 and every
// function is kept.
#define OMIT_ZebXMLDecode 1
#define OMIT_ZebXMLEncode 2
#define OMIT_ZebURLEncode 3
#define OMIT_ZebBase64Encode 4
#define OMIT_ZebPasswordEncryptWithDateA 5
#define OMIT_ZebUTF8ToMBCS 6
#define OMIT_ZebMBCSToUTF8 7
#define OMIT_ZebCodecFree 8

// The text functions share one shape: input text and length in, output pointer and length out.
// Each returns 999.
#define FAKE_TEXT_FUNCTION(name)                                             \
    FAKE_EXPORT int name(const char*, std::int32_t, char**, std::int32_t*) { \
        return 999;                                                          \
    }

#if OMIT != OMIT_ZebXMLDecode
FAKE_TEXT_FUNCTION(ZebXMLDecode)
#endif
#if OMIT != OMIT_ZebXMLEncode
FAKE_TEXT_FUNCTION(ZebXMLEncode)
#endif
#if OMIT != OMIT_ZebURLEncode
FAKE_TEXT_FUNCTION(ZebURLEncode)
#endif
#if OMIT != OMIT_ZebBase64Encode
FAKE_TEXT_FUNCTION(ZebBase64Encode)
#endif
#if OMIT != OMIT_ZebPasswordEncryptWithDateA
FAKE_EXPORT int ZebPasswordEncryptWithDateA(const char*, std::uint32_t, const char*, std::uint32_t, char**,
                                            std::uint32_t*) {
    // The password function takes two inputs with unsigned lengths, so it cannot use the shared
    // macro.
    return 999;
}
#endif
#if OMIT != OMIT_ZebUTF8ToMBCS
FAKE_TEXT_FUNCTION(ZebUTF8ToMBCS)
#endif
#if OMIT != OMIT_ZebMBCSToUTF8
FAKE_TEXT_FUNCTION(ZebMBCSToUTF8)
#endif
#if OMIT != OMIT_ZebCodecFree
FAKE_EXPORT void ZebCodecFree(void*) {}
#endif
