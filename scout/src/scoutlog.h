#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "debuglog/SearchLog.h"

namespace scout {

// The debug log that the search writes to: the program's own unless a host (the agent library,
// a test) names another. Set it before the first search.
debuglog::SearchLog& Log() noexcept;
void SetLog(debuglog::SearchLog* log) noexcept;

// Where log lines come from.
namespace site {
inline constexpr debuglog::Site kExeMemory{"ScoutelEXE", 139};
inline constexpr debuglog::Site kExeFile{"ScoutelEXE", 144};
inline constexpr debuglog::Site kExeOther{"ScoutelEXE", 149};
inline constexpr debuglog::Site kProfileOpen{"mfpprofile", 111};
inline constexpr debuglog::Site kSocketOpen{"udpsock", 96};
inline constexpr debuglog::Site kSocketSend{"udpsock", 128};
inline constexpr debuglog::Site kLocalAddress{"udpsock", 160};
inline constexpr debuglog::Site kBroadcastAddress{"udpsock", 170};
inline constexpr debuglog::Site kOversized{"udpsock", 270};
inline constexpr debuglog::Site kReceiveThread{"udpsock", 282};
inline constexpr debuglog::Site kSearch{"udpxml", 200};
inline constexpr debuglog::Site kLoadLibrary{"udpxml", 227};
inline constexpr debuglog::Site kFindEntry{"udpxml", 232};
inline constexpr debuglog::Site kEntryTable{"udpxml", 236};
inline constexpr debuglog::Site kParse{"udpxml", 328};
inline constexpr debuglog::Site kNoCom{"udpxml", 336};
inline constexpr debuglog::Site kBadCom{"udpxml", 341};
inline constexpr debuglog::Site kNoDetails{"udpxml", 345};
inline constexpr debuglog::Site kForeignSender{"udpxml", 350};
}  // namespace site

// An exception line for `error`: its class name, and the code that the log shows for it (the
// socket error or kind, the file error, 14 for memory, 0 for the rest).
void LogException(debuglog::Site site, const std::exception& error) noexcept;

// ASCII text as UTF-16.
std::u16string Widen(std::string_view ascii);

}  // namespace scout
