#pragma once

// The values that describe one monitored entry: its machine, the user account on it with the
// stored password, its notification settings, and the whole description. Value types: copies
// are deep.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/optional.hpp>

#include "vantrel/cloner.h"

namespace Tessel {
namespace MonitoredEntry {

using OptionalText = boost::optional<std::u16string>;
using OptionalPort = boost::optional<std::int32_t>;

// The machine. With SSL set it is reached by HTTPS on the HTTPS port, else by HTTP on the HTTP port.
class MFP {
public:
    struct Pimpl;

    // No name, an empty host, no ports, SSL off.
    MFP();
    MFP(const OptionalText& name, const std::u16string& host, const OptionalPort& http,
        const OptionalPort& https, bool ssl);

    // Absent until the machine has told it.
    const OptionalText& GetName() const;
    void SetName(const OptionalText& name);
    const std::u16string& GetHost() const;
    void SetHost(const std::u16string& host);
    const OptionalPort& GetHTTP() const;
    void SetHTTP(const OptionalPort& port);
    const OptionalPort& GetHTTPS() const;
    void SetHTTPS(const OptionalPort& port);
    bool GetSSL() const;
    void SetSSL(bool ssl);

    // A present name is not empty, the host is valid, the port that SSL selects is present, and
    // every present port is valid.
    bool IsValid() const;

    friend bool operator==(const MFP& a, const MFP& b);
    friend bool operator!=(const MFP& a, const MFP& b) { return !(a == b); }

private:
    vantrel::cloner<Pimpl> pimpl_;
};

// A stored password: encrypted bytes. The plain text exists only while GetText runs.
class Password {
public:
    // No bytes; reads back as the empty text.
    Password() = default;
    // Encrypts the text at once.
    explicit Password(const std::u16string& text);
    // Bytes as stored, for the entry database file.
    static Password FromData(std::vector<unsigned char> data);

    const std::vector<unsigned char>& GetData() const noexcept { return data_; }
    // Decrypts the bytes; throws what the codec throws.
    std::u16string GetText() const;

    // At most 28 units, all ASCII; empty is valid. Throws what the codec throws.
    bool IsValid() const;
    // The same rule for a plain text, before it is encrypted.
    static bool IsValidText(const std::u16string& text);

    friend bool operator==(const Password& a, const Password& b) { return a.data_ == b.data_; }
    friend bool operator!=(const Password& a, const Password& b) { return !(a == b); }

private:
    std::vector<unsigned char> data_;
};

// The account on the machine's service.
class User {
public:
    struct Pimpl;

    // No name, an empty ID, an empty password.
    User();
    User(const OptionalText& name, const std::u16string& id, const Password& password);

    // Absent until the machine has told it.
    const OptionalText& GetName() const;
    void SetName(const OptionalText& name);
    const std::u16string& GetID() const;
    void SetID(const std::u16string& id);
    const Password& GetPassword() const;
    void SetPassword(const Password& password);

    // A present name is not empty, the ID is not empty, and the password is valid. Throws what the
    // codec throws.
    bool IsValid() const;

    friend bool operator==(const User& a, const User& b);
    friend bool operator!=(const User& a, const User& b) { return !(a == b); }

private:
    vantrel::cloner<Pimpl> pimpl_;
};

// The entry's notification settings. Zero everywhere by default, which is invalid: new entries
// take theirs from the configuration's defaults.
struct Config {
    std::int32_t LogMax = 0;     // events the log keeps
    std::int32_t Interval = 0;   // ms between two regular fetches
    bool Notice = false;         // pop-up for new events
    bool NoticeVoice = false;    // voice message for new events
    std::int32_t EraseTime = 0;  // ms after which a pop-up closes itself
    bool EventRead = false;      // the machine marks a document read when it is opened
    bool DeleteMsg = false;      // deleting asks first

    // Checks LogMax, Interval and EraseTime, in that order, against the process-wide limits
    // (Tessel/config/Limits.h). A range that is reached and empty throws std::runtime_error
    // "boost::interval: empty interval created"; before the limits are set, the first one is.
    bool IsValid() const;
};

// Everything that describes an entry but its identifier and history.
class EntryProperty {
public:
    struct Pimpl;

    enum SubscriptionStates : std::int32_t { kNotYetKnown = 0, kSubscribed = 1, kSubscriptionFailed = 2 };
    enum FetchErrors : std::int32_t { kFetchSucceeded = 0, kFetchFailed = 1 };

    // Monitoring off, both status words 0, default machine, user and settings.
    EntryProperty();
    EntryProperty(bool monitoring, const MFP& mfp, const User& user, const Config& config);

    bool GetMonitoring() const;
    void SetMonitoring(bool monitoring);
    // Run-time status, never stored: 0 not yet known, 1 subscribed, 2 failed or ended.
    std::int32_t GetSubscriptionState() const;
    void SetSubscriptionState(std::int32_t state);
    // Run-time status, never stored: 1 when the last request for the entry failed.
    std::int32_t GetFetchError() const;
    void SetFetchError(std::int32_t error);
    const MFP& GetMFP() const;
    void SetMFP(const MFP& mfp);
    const User& GetUser() const;
    void SetUser(const User& user);
    const Config& GetConfig() const;
    void SetConfig(const Config& config);

private:
    vantrel::cloner<Pimpl> pimpl_;
};

// Which machine an entry's monitors talk to, and as whom.
class Distinction {
public:
    struct Pimpl;

    Distinction();
    explicit Distinction(const EntryProperty& property);

    const MFP& GetMFP() const;
    const User& GetUser() const;

private:
    vantrel::cloner<Pimpl> pimpl_;
};

}  // namespace MonitoredEntry
}  // namespace Tessel
