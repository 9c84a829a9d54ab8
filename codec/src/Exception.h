/*
 * Defines the library's internal exceptions. Each one's message is built from the throw site's
 * file and line plus a fixed text, as "file(line):zebcodec exception:text". A macro declares the
 * fixed-text subclasses in one line each, and ZEBCODEC_THROW fills in __FILE__ and __LINE__ at the
 * throw site.
 */
#pragma once

#include <stdexcept>
#include <string>

namespace zebcodec {

// Failures inside the library. They never cross its boundary: each export turns the class into a
// result code.
class Exception : public std::domain_error {
public:
    // Builds the whole message before the std::domain_error base is constructed, so what() returns
    // it.
    Exception(const char* file, unsigned line, const char* text)
        : std::domain_error(Format(file, line, text)) {}

private:
    static std::string Format(const char* file, unsigned line, const char* text) {
        return std::string(file) + "(" + std::to_string(line) + "):zebcodec exception:" + text;
    }
};

// A common base, so that a handler can catch every MD5 failure at once.
class MD5Exception : public Exception {
public:
    using Exception::Exception;
};

// Each generated class takes only the throw site. Its text is fixed at declaration.
#define ZEBCODEC_EXCEPTION(Name, Base, Text)                              \
    class Name : public Base {                                            \
    public:                                                               \
        Name(const char* file, unsigned line) : Base(file, line, Text) {} \
    }

ZEBCODEC_EXCEPTION(MD5AcquireContextFailure, MD5Exception, "CryptAcquireContext failed.");
ZEBCODEC_EXCEPTION(MD5CreateHashFailure, MD5Exception, "CryptCreateHash failed.");
ZEBCODEC_EXCEPTION(MD5HashDataFailure, MD5Exception, "CryptHashData failed.");
ZEBCODEC_EXCEPTION(MD5GetHashFailure, MD5Exception, "CryptGetHashParam failed.");
ZEBCODEC_EXCEPTION(MD5CreateKeyFailure, MD5Exception, "CryptCreateKey failed.");
ZEBCODEC_EXCEPTION(MD5EncryptFailure, MD5Exception, "CryptEncrypt failed.");
ZEBCODEC_EXCEPTION(MD5DecryptFailure, MD5Exception, "CryptDecrypt failed.");
// Derives straight from Exception, not MD5Exception, so MD5 handlers do not catch it.
ZEBCODEC_EXCEPTION(InvalidPassword, Exception, "password is invalid.");

#undef ZEBCODEC_EXCEPTION

// Must be used as a statement, for example ZEBCODEC_THROW(InvalidPassword);
#define ZEBCODEC_THROW(Name) throw Name(__FILE__, __LINE__)

}  // namespace zebcodec
