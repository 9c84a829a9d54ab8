#pragma once

// A device command under construction, written item by item:
//
//   Cmd() << Tag("REQUEST") << BasicNode<std::string>("COMMAND", "GETUSERLIST") << ETag();
//
// Element names come from the element table. Every failure of the document throws
// Tessel::HTTP::SystemError with the document's last error.

#include <cstdint>
#include <memory>
#include <string>

#include "Tessel/HTTP/Zcmd.h"

namespace Tessel {
namespace HTTP {
namespace Command {

// Opens an element.
struct Tag {
    explicit Tag(std::string name) : name(std::move(name)) {}
    std::string name;
};

// Closes the element opened last.
struct ETag {};

// A leaf element with a value as its text: signed 32-bit numbers as decimals, or narrow texts.
template <class T>
struct BasicNode {
    BasicNode(std::string name, T value) : name(std::move(name)), value(std::move(value)) {}
    std::string name;
    T value;
};

template <>
struct BasicNode<std::string> {
    BasicNode(std::string name, std::string value) : name(std::move(name)), value(std::move(value)) {}
    BasicNode(std::string name, const char* value) : name(std::move(name)), value(value) {}
    // Converted to the ANSI code page.
    BasicNode(std::string name, const std::u16string& value);
    std::string name;
    std::string value;
};

// The next value element's text travels scrambled.
struct Encrypt {};

class Cmd {
public:
    Cmd();

    Cmd& operator<<(const Tag& tag);
    Cmd& operator<<(const ETag& etag);
    Cmd& operator<<(const BasicNode<std::int32_t>& node);
    Cmd& operator<<(const BasicNode<std::string>& node);
    Cmd& operator<<(const Encrypt& encrypt);

    // The library's document handle, for sending the command.
    void* Handle() const noexcept;

private:
    struct Pimpl;
    std::shared_ptr<Pimpl> pimpl_;
};

}  // namespace Command
}  // namespace HTTP
}  // namespace Tessel
