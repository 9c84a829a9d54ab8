#pragma once

// The search-agent library obxscoutagent.so: the device search as a shared library, with a dialog
// in which the user picks a machine. The device record is the one that obxscout fills.

#include <cstddef>
#include <cstdint>

#define SCOUTAGENT_API extern "C" __attribute__((visibility("default")))

// One machine found: UTF-16 texts, each ended by a NUL within its field, then two ports.
struct tagSCLMFPADDRW {
    char16_t IPv4Address[16];
    char16_t IPv6Address[40];
    char16_t MachineName[44];
    char16_t NetBIOSName[16];
    char16_t RomVersion[20];
    std::uint16_t HTTPPort;
    std::uint16_t HTTPSPort;
};

static_assert(sizeof(tagSCLMFPADDRW) == 276, "the device record is 276 bytes on every side");
static_assert(offsetof(tagSCLMFPADDRW, IPv4Address) == 0);
static_assert(offsetof(tagSCLMFPADDRW, IPv6Address) == 32);
static_assert(offsetof(tagSCLMFPADDRW, MachineName) == 112);
static_assert(offsetof(tagSCLMFPADDRW, NetBIOSName) == 200);
static_assert(offsetof(tagSCLMFPADDRW, RomVersion) == 232);
static_assert(offsetof(tagSCLMFPADDRW, HTTPPort) == 272);
static_assert(offsetof(tagSCLMFPADDRW, HTTPSPort) == 274);

// Ordinal 2. `owner` holds a QWidget* or null. Mode 2 lets the user pick a machine in a
// window-modal dialog (GUI thread of a QApplication only); mode 1 copies the machine picked last,
// by any process of this user, into `record`. `reserved` is 0. On FALSE, `status` tells why:
// 0 cancelled, 1 nothing picked yet, 2 the search failed, 4 a system failure (the thread's last
// error says which).
SCOUTAGENT_API std::int32_t SCLGetMfpAddrW(void* owner, tagSCLMFPADDRW* record, std::int32_t mode,
                                           std::int32_t reserved, std::int32_t* status) noexcept;

// Ordinal 4. Flag 0 searches now; flag 1 gives the last search of this process (searching first
// when there was none). Returns an array of `count` records that only SCLFreeMfpAddrListW
// releases, or null with `status` 1 (none found), 2 (the search failed) or 4 (system failure).
SCOUTAGENT_API tagSCLMFPADDRW* SCLGetMfpAddrListW(void* owner, std::int32_t flag, std::int32_t* count,
                                                  std::int32_t* status) noexcept;

// Ordinal 6. Releases an array of ordinal 4; null does nothing.
SCOUTAGENT_API void SCLFreeMfpAddrListW(tagSCLMFPADDRW* list) noexcept;
