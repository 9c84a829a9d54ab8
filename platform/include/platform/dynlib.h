#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// One row of a library's ordinal table. ELF has no ordinals, so each library's header lists them.
struct Ordinal {
    std::uint16_t ordinal;
    const char* name;
};

// A library bound at run time, by name and by ordinal. Failures set the thread's last error:
// 126 when the library does not load, 127 when a symbol is missing.
class DynLib {
public:
    DynLib() = default;
    // Loads `name` from the folder of the calling module first, then by the loader's own search.
    // A name that holds a '/' is loaded as given.
    explicit DynLib(const std::string& name, std::span<const Ordinal> ordinals = {});
    DynLib(DynLib&& other) noexcept;
    DynLib& operator=(DynLib&& other) noexcept;
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;
    ~DynLib();

    bool Load(const std::string& name, std::span<const Ordinal> ordinals = {});
    void Unload() noexcept;
    bool IsLoaded() const noexcept { return handle_ != nullptr; }

    void* Symbol(const char* name) const noexcept;
    void* Symbol(std::uint16_t ordinal) const noexcept;

    template <class F>
    F Function(const char* name) const noexcept {
        return reinterpret_cast<F>(Symbol(name));
    }
    template <class F>
    F Function(std::uint16_t ordinal) const noexcept {
        return reinterpret_cast<F>(Symbol(ordinal));
    }

    // The name of `ordinal` in the table, or null.
    const char* NameOf(std::uint16_t ordinal) const noexcept;
    // What the loader said about the last failed load.
    const std::string& LoadError() const noexcept { return loadError_; }

private:
    void* handle_ = nullptr;
    std::span<const Ordinal> ordinals_;
    std::string loadError_;
};

}  // namespace platform
