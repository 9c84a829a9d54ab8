#pragma once

// One obxxpars document over the element table: the common owner behind commands, queries and
// reply parsers.

#include <memory>

namespace Tessel {
namespace HTTP {

class Zcmd {
public:
    // The factory: a new document whose last owner releases it with ZebXmlDestroy. Throws
    // Tessel::SystemError with the thread's last error when the library cannot create one.
    static std::shared_ptr<Zcmd> Create();

    Zcmd(const Zcmd&) = delete;
    Zcmd& operator=(const Zcmd&) = delete;

    // The library's document handle.
    void* Handle() const noexcept { return handle_; }

private:
    explicit Zcmd(void* handle) noexcept : handle_(handle) {}
    ~Zcmd() = default;

    void* handle_;
};

}  // namespace HTTP
}  // namespace Tessel
