#pragma once

#include "platform/dynlib.h"
#include "scoutagent.h"

namespace scoutagent {

using SCLGetMfpAddrWFn = decltype(&SCLGetMfpAddrW);
using SCLGetMfpAddrListWFn = decltype(&SCLGetMfpAddrListW);
using SCLFreeMfpAddrListWFn = decltype(&SCLFreeMfpAddrListW);

inline constexpr const char* kLibraryName = "obxscoutagent.so";

// ELF has no ordinals: the library's ordinals by name.
inline constexpr platform::Ordinal kOrdinals[] = {
    {2, "SCLGetMfpAddrW"},
    {4, "SCLGetMfpAddrListW"},
    {6, "SCLFreeMfpAddrListW"},
};

}  // namespace scoutagent
