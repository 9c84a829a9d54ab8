#pragma once

// The cipher of stored passwords: obxcodec's MD5-keyed stream cipher, bound at run time by
// ordinal, keyed by the PASSWORD_KEY setting (Tessel2.conf beside the program, or the file that
// TESSEL2_CONF names). Files written under one key can be read only with the same key.

#include <filesystem>
#include <string>
#include <vector>

#include <boost/exception/error_info.hpp>

#include "obxcodec/obxcodec.h"

namespace Tessel {
namespace MonitoredEntry {

// A text that an entry-model throw attaches to its exception.
using ErrorMessage = boost::error_info<struct ErrorMessageTag, std::string>;

namespace PasswordCodec {

// The text's UTF-16 units, little-endian, encrypted: two bytes per unit.
// Throws std::bad_alloc, vantrel::fatal_error (the library cannot be bound, or fails), or the
// settings file's error.
std::vector<unsigned char> Encrypt(const std::u16string& text);

// The bytes decrypted as UTF-16 units; an odd trailing byte is dropped. No bytes give the empty
// text without calling the library. Throws as Encrypt.
std::u16string Decrypt(const std::vector<unsigned char>& data);

// Reads PASSWORD_KEY now, so that a malformed settings file fails the program's start; otherwise
// the first Encrypt or Decrypt reads it. Throws platform::KeySettingsError, which names the file
// and the key but never the value.
void LoadKey();

// The PASSWORD_KEY of a settings file; the build default when the file or the key is missing.
// Throws platform::KeySettingsError for a value that is not 10 capital letters.
std::string ReadKey(const std::filesystem::path& file);

// The three library functions that the cipher calls.
struct Functions {
    obxcodec::StreamCipher encrypt;  // ordinal 60
    obxcodec::StreamCipher decrypt;  // ordinal 61
    obxcodec::CodecFree free;        // ordinal 100
};

// Tests only: calls these in place of the library's; null restores the library.
void SetFunctions(const Functions* functions);

}  // namespace PasswordCodec
}  // namespace MonitoredEntry
}  // namespace Tessel
