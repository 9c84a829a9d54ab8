/*
 * Holds the value types that describe a monitored entry: the device address and ports, the user
 * with a password kept only in encrypted form, and the numeric settings. A property bundles these
 * with the monitoring flag and the subscription and fetch states. Each type keeps its fields
 * behind a Pimpl, and the IsValid methods carry the rules that EntryDB::Append checks before
 * storing anything. Distinction keeps just the device and user of a property.
 */
#include "Tessel/MonitoredEntry/EntryProperty.h"

#include "Tessel/MonitoredEntry/PasswordCodec.h"
#include "Tessel/MonitoredEntry/Validators.h"
#include "Tessel/config/Limits.h"
#include "Tessel/config/Range.h"

namespace Tessel {
namespace MonitoredEntry {
namespace {

// An optional name may be missing, but a present one must not be empty.
bool IsAbsentOrNotEmpty(const OptionalText& text) {
    return !text || IsNotEmpty(*text);
}

// Limit in UTF-16 units on the decrypted text, checked by Password::IsValidText.
constexpr std::size_t kMaxPasswordLength = 28;

}  // namespace

// MFP

struct MFP::Pimpl {
    OptionalText name;
    std::u16string host;
    OptionalPort http;
    OptionalPort https;
    bool ssl = false;
};

MFP::MFP() : pimpl_(new Pimpl) {}

MFP::MFP(const OptionalText& name, const std::u16string& host, const OptionalPort& http,
         const OptionalPort& https, bool ssl)
    : pimpl_(new Pimpl{name, host, http, https, ssl}) {}

const OptionalText& MFP::GetName() const {
    return pimpl_->name;
}
void MFP::SetName(const OptionalText& name) {
    pimpl_->name = name;
}
const std::u16string& MFP::GetHost() const {
    return pimpl_->host;
}
void MFP::SetHost(const std::u16string& host) {
    pimpl_->host = host;
}
const OptionalPort& MFP::GetHTTP() const {
    return pimpl_->http;
}
void MFP::SetHTTP(const OptionalPort& port) {
    pimpl_->http = port;
}
const OptionalPort& MFP::GetHTTPS() const {
    return pimpl_->https;
}
void MFP::SetHTTPS(const OptionalPort& port) {
    pimpl_->https = port;
}
bool MFP::GetSSL() const {
    return pimpl_->ssl;
}
void MFP::SetSSL(bool ssl) {
    pimpl_->ssl = ssl;
}

bool MFP::IsValid() const {
    const Pimpl& p = *pimpl_;
    if (!IsAbsentOrNotEmpty(p.name) || !IsValidHost(p.host)) return false;
    // The port of the chosen scheme is required and the other is optional; with ssl set and only
    // http given, the device is invalid.
    if (!(p.ssl ? p.https : p.http)) return false;
    // Any port that is present must pass IsValidPort, even the one the scheme does not use.
    return (!p.http || IsValidPort(*p.http)) && (!p.https || IsValidPort(*p.https));
}

bool operator==(const MFP& a, const MFP& b) {
    const MFP::Pimpl& x = *a.pimpl_;
    const MFP::Pimpl& y = *b.pimpl_;
    return x.name == y.name && x.host == y.host && x.http == y.http && x.https == y.https && x.ssl == y.ssl;
}

// Password

Password::Password(const std::u16string& text) : data_(PasswordCodec::Encrypt(text)) {}

// Takes stored ciphertext as it is, without decrypting or checking it; validity is only known once
// IsValid decrypts it.
Password Password::FromData(std::vector<unsigned char> data) {
    Password password;
    password.data_ = std::move(data);
    return password;
}

std::u16string Password::GetText() const {
    return PasswordCodec::Decrypt(data_);
}

// Decrypts on every call, which binds the cipher library and reads the key unless the data is
// empty, and throws what they throw.
bool Password::IsValid() const {
    return IsValidText(GetText());
}

// Example: 28 ASCII characters pass, while 29 characters or any non-ASCII unit fail.
bool Password::IsValidText(const std::u16string& text) {
    return IsAscii(text) && text.size() <= kMaxPasswordLength;
}

// User

struct User::Pimpl {
    OptionalText name;
    std::u16string id;
    Password password;
};

User::User() : pimpl_(new Pimpl) {}

User::User(const OptionalText& name, const std::u16string& id, const Password& password)
    : pimpl_(new Pimpl{name, id, password}) {}

const OptionalText& User::GetName() const {
    return pimpl_->name;
}
void User::SetName(const OptionalText& name) {
    pimpl_->name = name;
}
const std::u16string& User::GetID() const {
    return pimpl_->id;
}
void User::SetID(const std::u16string& id) {
    pimpl_->id = id;
}
const Password& User::GetPassword() const {
    return pimpl_->password;
}
void User::SetPassword(const Password& password) {
    pimpl_->password = password;
}

bool User::IsValid() const {
    // The user name is optional, but the identifier must not be empty and the password must
    // decrypt to valid text.
    return IsAbsentOrNotEmpty(pimpl_->name) && IsNotEmpty(pimpl_->id) && pimpl_->password.IsValid();
}

bool operator==(const User& a, const User& b) {
    const User::Pimpl& x = *a.pimpl_;
    const User::Pimpl& y = *b.pimpl_;
    return x.name == y.name && x.id == y.id && x.password == y.password;
}

// Config

bool Config::IsValid() const {
    using namespace Limits;
    // Each range is built only when the checks before it passed, so that a later empty range is
    // not reached.
    if (!boost::numeric::in(LogMax, Range(1, EVENT_LOG_MAX_LIMIT.load()))) return false;
    if (!boost::numeric::in(
            Interval, Range(REGULAR_CHECK_INTERVAL_MS_MIN.load(), REGULAR_CHECK_INTERVAL_MS_MAX.load())))
        return false;
    return boost::numeric::in(
        EraseTime, Range(POPUP_EVENT_ERASE_INTERVAL_MS_MIN.load(), POPUP_EVENT_ERASE_INTERVAL_MS_MAX.load()));
}

// EntryProperty

struct EntryProperty::Pimpl {
    bool monitoring = false;
    // New properties start with the subscription state unknown, which WaitForSubscriptionResult
    // waits to see change.
    std::int32_t subscriptionState = kNotYetKnown;
    std::int32_t fetchError = kFetchSucceeded;
    MFP mfp;
    User user;
    Config config;
};

EntryProperty::EntryProperty() : pimpl_(new Pimpl) {}

EntryProperty::EntryProperty(bool monitoring, const MFP& mfp, const User& user, const Config& config)
    : pimpl_(new Pimpl{monitoring, kNotYetKnown, kFetchSucceeded, mfp, user, config}) {}

bool EntryProperty::GetMonitoring() const {
    return pimpl_->monitoring;
}
void EntryProperty::SetMonitoring(bool monitoring) {
    pimpl_->monitoring = monitoring;
}
std::int32_t EntryProperty::GetSubscriptionState() const {
    return pimpl_->subscriptionState;
}
void EntryProperty::SetSubscriptionState(std::int32_t state) {
    pimpl_->subscriptionState = state;
}
std::int32_t EntryProperty::GetFetchError() const {
    return pimpl_->fetchError;
}
void EntryProperty::SetFetchError(std::int32_t error) {
    pimpl_->fetchError = error;
}
const MFP& EntryProperty::GetMFP() const {
    return pimpl_->mfp;
}
void EntryProperty::SetMFP(const MFP& mfp) {
    pimpl_->mfp = mfp;
}
const User& EntryProperty::GetUser() const {
    return pimpl_->user;
}
void EntryProperty::SetUser(const User& user) {
    pimpl_->user = user;
}
const Config& EntryProperty::GetConfig() const {
    return pimpl_->config;
}
void EntryProperty::SetConfig(const Config& config) {
    pimpl_->config = config;
}

// Distinction

struct Distinction::Pimpl {
    MFP mfp;
    User user;
};

Distinction::Distinction() : pimpl_(new Pimpl) {}

// Copies only the device and user; monitoring, the states and the settings are not part of it.
Distinction::Distinction(const EntryProperty& property)
    : pimpl_(new Pimpl{property.GetMFP(), property.GetUser()}) {}

const MFP& Distinction::GetMFP() const {
    return pimpl_->mfp;
}

const User& Distinction::GetUser() const {
    return pimpl_->user;
}

}  // namespace MonitoredEntry
}  // namespace Tessel
