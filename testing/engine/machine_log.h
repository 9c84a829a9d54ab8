#pragma once

// Reading a fake machine's request log in engine tests: which route, which user, which host, and
// waits for a number of requests. Needs the fakemachine library.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fakemachine/machine.h"
#include "fakemachine/utilities.h"
#include "testkit/testkit.h"

namespace enginefakes {

inline std::optional<std::string> ParamOf(const fakemachine::LogEntry& entry, const std::string& name) {
    for (const auto& [key, value] : entry.params)
        if (key == name) return value;
    return std::nullopt;
}

// The user a request was made for: a command's USERNAME, else the Basic user of a feed or query;
// empty for a machine-wide command.
inline std::string UserOf(const fakemachine::LogEntry& entry) {
    if (const auto name = ParamOf(entry, "USERNAME")) return *name;
    for (const auto& [key, value] : entry.headers)
        if (key == "Authorization")
            if (const auto credentials = fakemachine::DecodeBasic(value)) return credentials->first;
    return {};
}

// The Host header's name, without the port.
inline std::string HostOf(const fakemachine::LogEntry& entry) {
    for (const auto& [key, value] : entry.headers)
        if (key == "Host") return value.substr(0, value.rfind(':'));
    return {};
}

// The requests of a route ("FEED", a command name), of one user when `user` is not empty, in
// arrival order.
inline std::vector<fakemachine::LogEntry> Requests(const fakemachine::Machine& machine,
                                                   const std::string& route, const std::string& user = {}) {
    std::vector<fakemachine::LogEntry> found;
    for (auto& entry : machine.Log())
        if (entry.route == route && (user.empty() || UserOf(entry) == user))
            found.push_back(std::move(entry));
    return found;
}

inline std::size_t Count(const fakemachine::Machine& machine, const std::string& route,
                         const std::string& user = {}) {
    return Requests(machine, route, user).size();
}

// False when fewer than `count` requests came within the bound.
inline bool WaitCount(const fakemachine::Machine& machine, const std::string& route, std::size_t count,
                      const std::string& user = {},
                      std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    return testkit::WaitUntil([&] { return Count(machine, route, user) >= count; }, bound);
}

// The position in the log of the n-th request (from 0) of a route and user; none when absent.
inline std::optional<std::size_t> IndexOf(const fakemachine::Machine& machine, const std::string& route,
                                          std::size_t n, const std::string& user = {}) {
    const auto log = machine.Log();
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].route == route && (user.empty() || UserOf(log[i]) == user) && n-- == 0) return i;
    return std::nullopt;
}

}  // namespace enginefakes
