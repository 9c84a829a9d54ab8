/*
 * Wraps a dlopen handle together with a caller-owned table that maps ordinal numbers to symbol
 * names. Load replaces any library already held, looks for a bare name in the running module's
 * folder first, and records the loader's text on failure. Lookups by name or by ordinal set a
 * last-error code when they find nothing.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <utility>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/module_path.h"

namespace platform {

DynLib::DynLib(const std::string& name, std::span<const Ordinal> ordinals) {
    Load(name, ordinals);
}

// The ordinal table is a span and is not copied, so the caller's table must outlive every DynLib
// that uses it.
DynLib::DynLib(DynLib&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      ordinals_(other.ordinals_),
      loadError_(std::move(other.loadError_)) {}

DynLib& DynLib::operator=(DynLib&& other) noexcept {
    if (this != &other) {
        Unload();
        // The source loses its handle, so only this object closes it.
        handle_ = std::exchange(other.handle_, nullptr);
        ordinals_ = other.ordinals_;
        loadError_ = std::move(other.loadError_);
    }
    return *this;
}

DynLib::~DynLib() {
    Unload();
}

bool DynLib::Load(const std::string& name, std::span<const Ordinal> ordinals) {
    Unload();
    loadError_.clear();
    ordinals_ = ordinals;
    // A bare name is tried beside this module first; a name containing a slash goes straight to
    // dlopen as a path.
    if (name.find('/') == std::string::npos) {
        std::error_code ec;
        const std::filesystem::path beside = OwnModuleFolder() / name;
        if (std::filesystem::exists(beside, ec)) handle_ = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // Falls back to dlopen's own search when no file sits beside the module or that file fails to
    // load.
    if (!handle_) handle_ = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        // Stores dlerror's text when there is any, else the name that failed.
        loadError_ = why ? why : name;
        SetLastError(error::kModNotFound);
        return false;
    }
    return true;
}

void DynLib::Unload() noexcept {
    if (handle_) dlclose(std::exchange(handle_, nullptr));
}

void* DynLib::Symbol(const char* name) const noexcept {
    void* address = (handle_ && name) ? dlsym(handle_, name) : nullptr;
    if (!address) SetLastError(error::kProcNotFound);
    return address;
}

void* DynLib::Symbol(std::uint16_t ordinal) const noexcept {
    const char* name = NameOf(ordinal);
    // An ordinal that is not in the table fails the same way as a missing symbol.
    if (!name) {
        SetLastError(error::kProcNotFound);
        return nullptr;
    }
    return Symbol(name);
}

const char* DynLib::NameOf(std::uint16_t ordinal) const noexcept {
    // A linear scan in which the first row with that ordinal wins.
    for (const Ordinal& row : ordinals_)
        if (row.ordinal == ordinal) return row.name;
    return nullptr;
}

}  // namespace platform
