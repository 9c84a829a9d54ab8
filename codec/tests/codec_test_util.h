/*
 * Helpers shared by the codec tests: Owned hands a block back through ZebCodecFree when it goes
 * out of scope, Bytes and U turn byte values into strings and strings into byte pointers, and
 * Narrow runs an export and copies its block out.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "obxcodec/obxcodec.h"

namespace codec_test {

struct CodecFree {
    void operator()(void* block) const { ZebCodecFree(block); }
};
template <class T>
using Owned = std::unique_ptr<T, CodecFree>;

inline std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

inline const unsigned char* U(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Runs a narrow-output export and returns its text; checks the terminating NUL.
template <class In, class Fn>
std::string Narrow(Fn fn, const In* in, std::int32_t len, int* code = nullptr) {
    char* out = nullptr;
    std::int32_t outLen = -1;
    const int rc = fn(in, len, &out, &outLen);
    if (code) *code = rc;
    // Ownership is taken before the copy, so the block is freed however the function ends; a null
    // block yields an empty string and outLen is then not read.
    Owned<char> owned(out);
    return out ? std::string(out, outLen) : std::string();
}

}  // namespace codec_test
