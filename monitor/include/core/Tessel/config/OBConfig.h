#pragma once

// The time-out records of the device service client, one per kind of request.

#include <cstddef>
#include <cstdint>

#include "vantrel/cloner.h"

namespace Tessel {
namespace HTTP {

// Handed to the HTTP library as it is.
struct Timeout {
    std::int32_t Connect = 0;  // ms
    std::int32_t Retry = 0;    // count
    std::int32_t Send = 0;     // ms
    std::int32_t Receive = 0;  // ms

    friend bool operator==(const Timeout&, const Timeout&) = default;
};

}  // namespace HTTP

namespace OB {

// The records, in record order.
enum class RequestKind : std::size_t {
    General,  // the feed fetch
    MachineSettings,
    UserInfo,
    UserList,
    Authenticate,
    DownloadImage,
    CancelDownloadImage,
    GetImage,  // the voice file
    Print,
    Thumbnail,
    Subscribe,
    Unsubscribe,
    Delete,
};

inline constexpr std::size_t kRequestKindCount = 13;

class Config {
public:
    struct Pimpl;

    // Every record zero.
    Config();

    const HTTP::Timeout& Get(RequestKind kind) const;
    void Set(RequestKind kind, const HTTP::Timeout& timeout);

    // Installs a copy of this configuration as the process-wide current one; any thread may call it.
    void SetCurrent() const;
    // A copy of the current configuration's record (zero before the first SetCurrent).
    static HTTP::Timeout Current(RequestKind kind);

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace OB

namespace UI {

// The entry wizard's checks of a new entry.
class Config {
public:
    struct Pimpl;

    // Both checks off.
    Config();
    Config(bool checkConnect, bool checkAuthenticate);

    // A machine that cannot be reached is an error (else the wizard goes on with defaults).
    bool GetCheckConnect() const;
    // The user is authenticated on the machine before it is accepted.
    bool GetCheckAuthenticate() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace UI
}  // namespace Tessel
