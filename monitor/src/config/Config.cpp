/*
 * Keeps the program's settings in one file through vantrel::config, with kKeys naming every key,
 * its default text and whether it is a number or a 0/1 switch. Load reads the file, resets each
 * value that does not convert or is unusable to its default, and saves the file if anything was
 * reset or the base reported it defective. It then builds the cached ranges, per-request time-out
 * records, UI switches and default entry that the reference getters return. Scalar getters parse
 * the stored text on each call, so they and the cached values assume Load has succeeded first.
 */
#include "Tessel/config/Config.h"

#include <array>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>

#include "Tessel/config/Limits.h"
#include "vantrel/config.h"

namespace Tessel {
namespace {

enum class Type { Int, Switch };

// One setting: its key in the file, the text written when the stored value is missing or bad, and
// how Load validates it.
struct Key {
    const char* name;
    const char* defaultValue;
    Type type;
};

// In order of declaration.
constexpr std::array kKeys = {
    Key{"PORT", "61000", Type::Int},
    Key{"ENTRY_MAX", "3", Type::Int},
    Key{"EVENT_LOG_MAX_LIMIT", "50", Type::Int},
    Key{"REGULAR_CHECK_INTERVAL_MS_MIN", "60000", Type::Int},
    Key{"REGULAR_CHECK_INTERVAL_MS_MAX", "3600000", Type::Int},
    Key{"DETECTED_EVENT_QUEUE_SIZE", "50", Type::Int},
    Key{"REGULAR_SERIALIZE_INTERVAL_MS", "300000", Type::Int},
    Key{"SUBSCRIBE_INTERVAL_MS", "1800000", Type::Int},
    Key{"RETRY_SUBSCRIBE_INTERVAL_MS", "300000", Type::Int},
    Key{"MACHINE_MONITOR_INTERVAL_MS", "600000", Type::Int},
    Key{"POPUP_EVENT_ERASE_INTERVAL_MS", "10000", Type::Int},
    Key{"HTTP_CONNECT_TIMEOUT_MS", "30000", Type::Int},
    Key{"HTTP_CONNECT_TIMEOUT_SUB_MS", "3000", Type::Int},
    Key{"HTTP_RETRY", "1", Type::Int},
    Key{"HTTP_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"HTTP_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_MACHINE_SETTINGS_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_MACHINE_SETTINGS_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_USER_INFO_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_USER_INFO_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_USER_LIST_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_USER_LIST_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_DOWNLOAD_IMAGE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_DOWNLOAD_IMAGE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_CANCEL_DOWNLOAD_IMAGE_SEND_TIMEOUT_MS", "3000", Type::Int},
    Key{"OB_CANCEL_DOWNLOAD_IMAGE_RECV_TIMEOUT_MS", "3000", Type::Int},
    Key{"OB_GET_IMAGE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_IMAGE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_PRINT_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_PRINT_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_THUMBNAIL_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_GET_THUMBNAIL_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_SUBSCRIBE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_SUBSCRIBE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_UNSUBSCRIBE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_UNSUBSCRIBE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"ENTRY_DEFAULT_ENABLE_MONITORING", "1", Type::Switch},
    Key{"ENTRY_DEFAULT_HTTP", "80", Type::Int},
    Key{"ENTRY_DEFAULT_HTTPS", "443", Type::Int},
    Key{"ENTRY_DEFAULT_SSL", "0", Type::Switch},
    Key{"ENTRY_DEFAULT_LOG_MAX", "25", Type::Int},
    Key{"ENTRY_DEFAULT_REGULAR_CHECK_INTERVAL_MS", "1800000", Type::Int},
    Key{"ENTRY_DEFAULT_ENABLE_NOTICE", "1", Type::Switch},
    Key{"ENTRY_DEFAULT_ENABLE_NOTICE_VOICE", "0", Type::Switch},
    Key{"ENTRY_DEFAULT_ENABLE_EVENT_READ", "0", Type::Switch},
    Key{"ENTRY_DEFAULT_ENABLE_DELETE_MSG", "1", Type::Switch},
    Key{"POPUP_EVENT_ERASE_INTERVAL_MS_MIN", "0", Type::Int},
    Key{"POPUP_EVENT_ERASE_INTERVAL_MS_MAX", "100000000", Type::Int},
    Key{"OB_DELETE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_DELETE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_AUTHENTICATE_SEND_TIMEOUT_MS", "30000", Type::Int},
    Key{"OB_AUTHENTICATE_RECV_TIMEOUT_MS", "30000", Type::Int},
    Key{"UI_CHECK_CONNECT_NEW_ENTRY", "1", Type::Switch},
    Key{"UI_CHECK_AUTHENTICATE_NEW_ENTRY", "1", Type::Switch},
};
// Adding or removing a key needs this count changed too.
static_assert(kKeys.size() == 54);

// Handed to define_version as the file's version.
constexpr double kVersion = 1.0;

// Send and receive keys of each time-out record, in record order. Only the cancel record takes
// the short connect time-out.
struct RecordKeys {
    OB::RequestKind kind;
    const char* send;
    const char* receive;
};
// Load builds one OB record per entry, keyed by kind, from these key pairs.
constexpr std::array kRecords = {
    RecordKeys{OB::RequestKind::General, "HTTP_SEND_TIMEOUT_MS", "HTTP_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::MachineSettings, "OB_GET_MACHINE_SETTINGS_SEND_TIMEOUT_MS",
               "OB_GET_MACHINE_SETTINGS_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::UserInfo, "OB_GET_USER_INFO_SEND_TIMEOUT_MS",
               "OB_GET_USER_INFO_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::UserList, "OB_GET_USER_LIST_SEND_TIMEOUT_MS",
               "OB_GET_USER_LIST_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Authenticate, "OB_AUTHENTICATE_SEND_TIMEOUT_MS",
               "OB_AUTHENTICATE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::DownloadImage, "OB_DOWNLOAD_IMAGE_SEND_TIMEOUT_MS",
               "OB_DOWNLOAD_IMAGE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::CancelDownloadImage, "OB_CANCEL_DOWNLOAD_IMAGE_SEND_TIMEOUT_MS",
               "OB_CANCEL_DOWNLOAD_IMAGE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::GetImage, "OB_GET_IMAGE_SEND_TIMEOUT_MS", "OB_GET_IMAGE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Print, "OB_PRINT_SEND_TIMEOUT_MS", "OB_PRINT_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Thumbnail, "OB_GET_THUMBNAIL_SEND_TIMEOUT_MS",
               "OB_GET_THUMBNAIL_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Subscribe, "OB_SUBSCRIBE_SEND_TIMEOUT_MS", "OB_SUBSCRIBE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Unsubscribe, "OB_UNSUBSCRIBE_SEND_TIMEOUT_MS",
               "OB_UNSUBSCRIBE_RECV_TIMEOUT_MS"},
    RecordKeys{OB::RequestKind::Delete, "OB_DELETE_SEND_TIMEOUT_MS", "OB_DELETE_RECV_TIMEOUT_MS"},
};
// The count matches the number of request kinds, so a new kind fails to compile until it has a
// record.
static_assert(kRecords.size() == OB::kRequestKindCount);

// Leading blanks, an optional sign and decimal digits; reading stops at the first other
// character. No number, or one beyond 32 bits, does not convert.
std::optional<std::int32_t> ReadInt(const std::string& text) {
    std::istringstream in(text);
    // The classic locale keeps user digit grouping and other locale number rules out of the parse.
    in.imbue(std::locale::classic());
    long long value = 0;
    // Examples: "  42abc" gives 42, while "" and "abc" give nothing; a value beyond long long also
    // fails here.
    if (!(in >> value)) return std::nullopt;
    // Example: "3000000000" reads as a long long but exceeds 32 bits, so it is rejected.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<bool> ReadSwitch(const std::string& text) {
    const auto value = ReadInt(text);
    // Only exactly 0 or 1 counts; "2" or "-1" is rejected and Load resets the key.
    if (!value || (*value != 0 && *value != 1)) return std::nullopt;
    return *value == 1;
}

bool IsPositive(std::int32_t value) {
    return value > 0;
}

// Values that convert but would hang or busy-loop the program elsewhere.
bool IsUsable(const std::string& key, std::int32_t value) {
    // These intervals and the queue size must be above zero, so 0 or a negative value is reset to
    // the default.
    if (key == "DETECTED_EVENT_QUEUE_SIZE" || key == "REGULAR_SERIALIZE_INTERVAL_MS" ||
        key == "SUBSCRIBE_INTERVAL_MS" || key == "RETRY_SUBSCRIBE_INTERVAL_MS" ||
        key == "MACHINE_MONITOR_INTERVAL_MS" || key == "REGULAR_CHECK_INTERVAL_MS_MIN")
        return IsPositive(value);
    if (key == "PORT") return value >= 1 && value <= 65535;
    // Only an upper bound is checked here for ENTRY_MAX.
    if (key == "ENTRY_MAX") return value <= Limits::kLoginItemCeiling;
    // All other keys, REGULAR_CHECK_INTERVAL_MS_MAX included, accept any 32-bit value.
    return true;
}

}  // namespace

// Layers the key table and cached objects over vantrel::config, which supplies the load, get, set,
// save and remove calls used here.
class Config::Pimpl : public vantrel::config {
public:
    // Both ranges stay 0 to 0 until a Load gets past building its ranges.
    Range checkInterval{0, 0};
    Range eraseTime{0, 0};
    OB::Config ob;
    UI::Config ui;
    MonitoredEntry::EntryProperty defaultEntry;

    void Load() {
        bool rewrite = false;
        try {
            load();
        } catch (const vantrel::defective_config&) {
            rewrite = true;
        }
        // Keys are checked in table order, and each bad one is replaced by its default text, not
        // by a nearby valid number.
        for (const Key& key : kKeys) {
            const std::string& text = get(key.name);
            bool good = false;
            if (key.type == Type::Switch) {
                good = ReadSwitch(text).has_value();
            } else {
                const auto value = ReadInt(text);
                // Numbers must both parse and pass IsUsable; switches only have to be 0 or 1.
                good = value && IsUsable(key.name, *value);
            }
            if (!good) {
                set(key.name, key.defaultValue);
                rewrite = true;
            }
        }
        // An empty range stops the start and leaves the file as it is: built before anything is
        // written.
        const Range checkRange(Int("REGULAR_CHECK_INTERVAL_MS_MIN"), Int("REGULAR_CHECK_INTERVAL_MS_MAX"));
        const Range eraseRange(Int("POPUP_EVENT_ERASE_INTERVAL_MS_MIN"),
                               Int("POPUP_EVENT_ERASE_INTERVAL_MS_MAX"));
        // Saved only when something was reset or the file was defective, so a good file is left
        // untouched.
        if (rewrite) save(true);

        // The cached ranges change only after the save, so a Load that throws earlier leaves the
        // previous ones.
        checkInterval = checkRange;
        eraseTime = eraseRange;

        const std::int32_t connect = Int("HTTP_CONNECT_TIMEOUT_MS");
        const std::int32_t connectSub = Int("HTTP_CONNECT_TIMEOUT_SUB_MS");
        const std::int32_t retry = Int("HTTP_RETRY");
        OB::Config records;
        // Each record is {connect, retry, send, receive}, filled from the shared keys plus the
        // record's own pair.
        for (const RecordKeys& record : kRecords) {
            records.Set(record.kind,
                        {record.kind == OB::RequestKind::CancelDownloadImage ? connectSub : connect, retry,
                         Int(record.send), Int(record.receive)});
        }
        // Built locally and assigned whole, so ob never holds a half-filled set.
        ob = records;

        ui = UI::Config(Switch("UI_CHECK_CONNECT_NEW_ENTRY"), Switch("UI_CHECK_AUTHENTICATE_NEW_ENTRY"));

        using namespace MonitoredEntry;
        // The default machine takes boost::none and empty text for its first two fields, plus the
        // default ports and SSL switch; SearchAgent::Convert starts each record from a copy of it.
        const MFP mfp(boost::none, u"", Int("ENTRY_DEFAULT_HTTP"), Int("ENTRY_DEFAULT_HTTPS"),
                      Switch("ENTRY_DEFAULT_SSL"));
        MonitoredEntry::Config settings;
        settings.LogMax = Int("ENTRY_DEFAULT_LOG_MAX");
        settings.Interval = Int("ENTRY_DEFAULT_REGULAR_CHECK_INTERVAL_MS");
        settings.Notice = Switch("ENTRY_DEFAULT_ENABLE_NOTICE");
        settings.NoticeVoice = Switch("ENTRY_DEFAULT_ENABLE_NOTICE_VOICE");
        // The popup erase time comes from the global key, not from an ENTRY_DEFAULT_ one.
        settings.EraseTime = Int("POPUP_EVENT_ERASE_INTERVAL_MS");
        settings.EventRead = Switch("ENTRY_DEFAULT_ENABLE_EVENT_READ");
        settings.DeleteMsg = Switch("ENTRY_DEFAULT_ENABLE_DELETE_MSG");
        // The default entry has an empty User and takes its monitoring switch from the file.
        defaultEntry = EntryProperty(Switch("ENTRY_DEFAULT_ENABLE_MONITORING"), mfp, User(), settings);
    }

    // A successful Load has made every value convert.
    std::int32_t Int(const char* key) const { return ReadInt(get(key)).value(); }
    // Like Int, value() throws std::bad_optional_access when the stored text is not 0 or 1.
    bool Switch(const char* key) const { return ReadSwitch(get(key)).value(); }

protected:
    // Called by the base to register every key with its default, the version and the file path
    // under the app-data folder.
    void define() override {
        for (const Key& key : kKeys)
            define_key(key.name, key.defaultValue);
        define_version(kVersion);
        define_path(GetAppDataFolder() + "config.dat");
    }
};

// The cached objects keep their default construction until Load fills them.
Config::Config() : pimpl_(std::make_shared<Pimpl>()) {}

Config& Config::GetInstance() {
    // Never destroyed: threads may still read it while the process ends.
    static Config* const instance = new Config();
    return *instance;
}

void Config::Load() {
    pimpl_->Load();
}

void Config::Remove() {
    // Delegates to the base's remove; the cached objects are left as they are.
    pimpl_->remove();
}

std::int32_t Config::GetPort() const {
    // Each scalar getter re-parses the stored text on every call.
    return pimpl_->Int("PORT");
}
std::int32_t Config::GetEntryMax() const {
    return pimpl_->Int("ENTRY_MAX");
}
std::int32_t Config::GetEventLogMaxLimit() const {
    return pimpl_->Int("EVENT_LOG_MAX_LIMIT");
}
std::int32_t Config::GetDetectedEventQueueSize() const {
    return pimpl_->Int("DETECTED_EVENT_QUEUE_SIZE");
}
std::int32_t Config::GetRegularSerializeInterval() const {
    return pimpl_->Int("REGULAR_SERIALIZE_INTERVAL_MS");
}
std::int32_t Config::GetSubscribeInterval() const {
    return pimpl_->Int("SUBSCRIBE_INTERVAL_MS");
}
std::int32_t Config::GetRetrySubscribeInterval() const {
    return pimpl_->Int("RETRY_SUBSCRIBE_INTERVAL_MS");
}
std::int32_t Config::GetMachineMonitorInterval() const {
    return pimpl_->Int("MACHINE_MONITOR_INTERVAL_MS");
}
std::int32_t Config::GetPopupEventEraseInterval() const {
    return pimpl_->Int("POPUP_EVENT_ERASE_INTERVAL_MS");
}
bool Config::GetDefaultEventRead() const {
    return pimpl_->Switch("ENTRY_DEFAULT_ENABLE_EVENT_READ");
}
bool Config::GetDefaultDeleteMsg() const {
    return pimpl_->Switch("ENTRY_DEFAULT_ENABLE_DELETE_MSG");
}

std::int32_t Config::GetSubscriptionWait() const {
    // Large settings overflow 32 bits, and even 64.
    const __int128 sum = static_cast<__int128>(pimpl_->Int("HTTP_CONNECT_TIMEOUT_MS")) +
                         pimpl_->Int("OB_SUBSCRIBE_SEND_TIMEOUT_MS") +
                         pimpl_->Int("OB_SUBSCRIBE_RECV_TIMEOUT_MS");
    // Computes (connect + subscribe send + subscribe receive) * retry * 2, clamped to
    // 0..INT32_MAX; the defaults give (30000 + 30000 + 30000) * 1 * 2 = 180000.
    const __int128 wait = sum * pimpl_->Int("HTTP_RETRY") * 2;
    // Negative settings can make the product negative; the wait is then 0.
    if (wait < 0) return 0;
    if (wait > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(wait);
}

const Range& Config::GetCheckIntervalRange() const {
    // These references point into the Pimpl and are replaced on the next Load; the shared instance
    // is never destroyed, so they never dangle.
    return pimpl_->checkInterval;
}
const Range& Config::GetEraseTimeRange() const {
    return pimpl_->eraseTime;
}
const OB::Config& Config::GetOBConfig() const {
    return pimpl_->ob;
}
const UI::Config& Config::GetUIConfig() const {
    return pimpl_->ui;
}
const MonitoredEntry::EntryProperty& Config::GetDefaultEntryProperty() const {
    return pimpl_->defaultEntry;
}

}  // namespace Tessel
