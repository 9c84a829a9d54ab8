#include "EntryArchive.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <typeinfo>
#include <unordered_map>
#include <utility>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_woarchive.hpp>
#include <boost/serialization/access.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/optional.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "Tessel/MonitoredEntry/Entry.h"
#include "Tessel/MonitoredEntry/EntryProperty.h"
#include "Tessel/MonitoredEntry/EventLog.h"
#include "Tessel/RSS/EventTime.h"
#include "Tessel/RSS/RSSFeed.h"
#include "Tessel/Serialization/CheckedXmlWiarchive.h"
#include "Tessel/Serialization/Collections.h"
#include "Tessel/Serialization/NarrowText.h"
#include "Tessel/Serialization/Utf8.h"
#include "Tessel/config/Config.h"

// The archive mirrors the type graph of the files that earlier versions wrote: the reader resolves
// pointer class ids by the order in which it meets each C++ type, so every type below stands for
// exactly one class of those files, met in the same order. One wide-text class, one optional port
// type, one identifier class; entries through shared pointers, event properties and times through
// raw pointers in construct data.

namespace Tessel {
namespace MonitoredEntry {

using OutArchive = boost::archive::xml_woarchive;
using InArchive = Serialization::CheckedXmlWiarchive;
using boost::serialization::make_nvp;

namespace {

// Far beyond what the program keeps; larger counts mark a damaged file.
constexpr std::size_t kMaxEntries = 100000;
constexpr std::size_t kMaxEvents = 1000000;
constexpr std::size_t kMaxPasswordBytes = 4096;

constexpr char kClosingTag[] = "</boost_serialization>";

std::atomic<bool> gLegacyRead{false};

[[noreturn]] void ThrowDamaged(const char* what) {
    boost::serialization::throw_exception(
        boost::archive::archive_exception(boost::archive::archive_exception::other_exception, what));
}

// The objects that the reader makes for pointers. The library keeps their addresses for later
// references and never frees what a failed read leaves behind, so they all live here until the
// archive ends; entries leave when the database takes them.
class LoadArena {
public:
    LoadArena() = default;
    LoadArena(const LoadArena&) = delete;
    LoadArena& operator=(const LoadArena&) = delete;

    ~LoadArena() {
        for (auto& [address, slot] : slots_) {
            if (slot.constructed) {
                slot.destroy(address);
            } else {
                ::operator delete(address);
            }
        }
    }

    // Storage that the library allocated for a T, not constructed yet.
    template <class T>
    void Allocated(T* object) {
        slots_[object] = Slot{&typeid(T), false, [](void* p) { delete static_cast<T*>(p); }};
    }

    template <class T>
    void Constructed(T* object) {
        slots_.at(object).constructed = true;
    }

    // The object that a pointer of the file names: a T that this read has made. A null pointer or
    // a reference to anything else marks a damaged file.
    template <class T>
    const T& Get(const T* object) const {
        const auto found = slots_.find(const_cast<T*>(object));
        if (found == slots_.end() || found->second.type != &typeid(T) || !found->second.constructed)
            ThrowDamaged("pointer to no object of its type");
        return *object;
    }

    // Hands the object over; a second claim of the same object marks a damaged file.
    template <class T>
    std::unique_ptr<T> Adopt(T* object) {
        Get(object);
        slots_.erase(object);
        return std::unique_ptr<T>(object);
    }

private:
    struct Slot {
        const std::type_info* type;
        bool constructed;
        void (*destroy)(void*);
    };
    std::unordered_map<void*, Slot> slots_;
};

char gArenaKey;

LoadArena& ArenaOf(InArchive& archive) {
    return archive.get_helper<LoadArena>(&gArenaKey);
}

// UTF-16 and the archive's wide text (UTF-32): pairs join into one code point; a lone surrogate
// passes unit for unit, as older files stored characters outside the BMP as two surrogates.
std::wstring ToWide(const std::u16string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            wide.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            wide.push_back(static_cast<wchar_t>(unit));
        }
    }
    return wide;
}

std::u16string FromWide(const std::wstring& wide) {
    std::u16string text;
    text.reserve(wide.size());
    for (const wchar_t w : wide) {
        const auto c = static_cast<std::uint32_t>(w);
        if (c > 0x10FFFF) {
            text.push_back(u'\xFFFD');
        } else if (c > 0xFFFF) {
            text.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(c));
        }
    }
    return text;
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Files without their closing tag read normally; the input archive reads it when it ends.
void SupplyClosingTag(std::string& document) {
    std::size_t end = document.size();
    while (end > 0 && IsXmlSpace(document[end - 1]))
        --end;
    const std::size_t tag = sizeof kClosingTag - 1;
    if (end >= tag && document.compare(end - tag, tag, kClosingTag) == 0) return;
    document += '\n';
    document += kClosingTag;
    document += '\n';
}

}  // namespace

// The model's classes, found by the library through argument-dependent lookup; declared here so
// that every use below sees them.
template <class Archive>
void serialize(Archive& archive, MFP& mfp, unsigned int version);
template <class Archive>
void serialize(Archive& archive, Password& password, unsigned int version);
template <class Archive>
void serialize(Archive& archive, User& user, unsigned int version);
template <class Archive>
void serialize(Archive& archive, Config& config, unsigned int version);
template <class Archive>
void serialize(Archive& archive, EntryProperty& property, unsigned int version);
template <class Archive>
void serialize(Archive& archive, EventProperty& property, unsigned int version);
template <class Archive>
void serialize(Archive& archive, Event& event, unsigned int version);
template <class Archive>
void serialize(Archive& archive, EventLog& log, unsigned int version);
template <class Archive>
void serialize(Archive& archive, Entry& entry, unsigned int version);
static void save(OutArchive& archive, const MFP& mfp, unsigned int);
static void load(InArchive& archive, MFP& mfp, unsigned int);
static void save(OutArchive& archive, const Password& password, unsigned int);
static void load(InArchive& archive, Password& password, unsigned int);
static void save(OutArchive& archive, const User& user, unsigned int);
static void load(InArchive& archive, User& user, unsigned int);
static void save(OutArchive& archive, const Config& config, unsigned int);
static void load(InArchive& archive, Config& config, unsigned int);
static void save(OutArchive& archive, const EntryProperty& property, unsigned int);
static void load(InArchive& archive, EntryProperty& property, unsigned int);
static void save_construct_data(OutArchive& archive, const EventProperty* property, unsigned int);
static void load_construct_data(InArchive& archive, EventProperty* property, unsigned int);
static void save(OutArchive& archive, const Event& event, unsigned int);
static void load(InArchive& archive, Event& event, unsigned int);
static void save(OutArchive& archive, const EventLog& log, unsigned int);
static void load(InArchive& archive, EventLog& log, unsigned int);
static void save_construct_data(OutArchive& archive, const Entry* entry, unsigned int);
static void load_construct_data(InArchive& archive, Entry* entry, unsigned int);
static void save(OutArchive& archive, const Entry& entry, unsigned int);
static void load(InArchive& archive, Entry& entry, unsigned int);

}  // namespace MonitoredEntry

namespace RSS {
static void load_construct_data(Serialization::CheckedXmlWiarchive& archive, EventTime* time, unsigned int);
}  // namespace RSS

namespace MonitoredEntry {

// The classes of the archive that are not the model's own.
namespace ArchiveForms {

// The model's UTF-16 texts: one element "string".
class WideText {
public:
    WideText() = default;
    explicit WideText(const std::u16string& text) : text_(ToWide(text)) {}
    std::u16string Text() const { return FromWide(text_); }

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& archive, unsigned int) {
        archive& make_nvp("string", text_);
    }
    std::wstring text_;
};

using OptionalWideText = boost::optional<WideText>;

OptionalWideText ToForm(const OptionalText& text) {
    return text ? OptionalWideText(WideText(*text)) : OptionalWideText();
}

OptionalText FromForm(const OptionalWideText& text) {
    return text ? OptionalText(text->Text()) : OptionalText();
}

// BasicID<long>: one element "value".
class IDForm {
public:
    IDForm() = default;
    explicit IDForm(BasicID<long> id) : value_(id.Value()) {}
    BasicID<long> ID() const { return BasicID<long>(value_); }

private:
    friend class boost::serialization::access;
    template <class Archive>
    void serialize(Archive& archive, unsigned int) {
        archive& make_nvp("value", value_);
    }
    std::int32_t value_ = 0;
};

// One element of the entry list: a shared pointer to an entry ("px").
class EntryPtrForm {
public:
    explicit EntryPtrForm(const Entry* source) : source_(source) {}
    explicit EntryPtrForm(EntryPtr* target) : target_(target) {}

private:
    friend class boost::serialization::access;
    void save(OutArchive& archive, unsigned int) const {
        // The stored entry itself: the writer tracks objects by their address.
        archive << make_nvp("px", source_);
    }
    void load(InArchive& archive, unsigned int) {
        Entry* entry = nullptr;
        archive >> make_nvp("px", entry);
        *target_ = EntryPtr(ArenaOf(archive).Adopt(entry));
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const Entry* source_ = nullptr;
    EntryPtr* target_ = nullptr;
};

}  // namespace ArchiveForms
}  // namespace MonitoredEntry
}  // namespace Tessel

// A shared pointer's class: version 1, never tracked.
BOOST_CLASS_VERSION(Tessel::MonitoredEntry::ArchiveForms::EntryPtrForm, 1)
BOOST_CLASS_TRACKING(Tessel::MonitoredEntry::ArchiveForms::EntryPtrForm, boost::serialization::track_never)

namespace Tessel {
namespace MonitoredEntry {
namespace ArchiveForms {

class EntryListForm {
public:
    explicit EntryListForm(const EntryListType& source) : source_(&source) {}
    explicit EntryListForm(EntryListType* target) : target_(target) {}

private:
    friend class boost::serialization::access;
    void save(OutArchive& archive, unsigned int) const {
        Serialization::SaveCollectionHeader(archive, source_->size(), kMaxEntries,
                                            boost::serialization::version<EntryPtrForm>::value);
        for (const EntryPtr& entry : *source_) {
            const EntryPtrForm item(entry.get());
            archive << make_nvp("item", item);
        }
    }
    void load(InArchive& archive, unsigned int) {
        const std::size_t count = Serialization::LoadCollectionHeader(archive, kMaxEntries);
        EntryListType list;
        list.reserve(std::min(count, Serialization::kReserveAhead));
        for (std::size_t i = 0; i < count; ++i) {
            EntryPtr entry;
            EntryPtrForm item(&entry);
            archive >> make_nvp("item", item);
            // Lookups rely on strictly ascending identifiers.
            if (!list.empty() && !(list.back()->GetID() < entry->GetID()))
                ThrowDamaged("entry identifiers out of order");
            list.push_back(std::move(entry));
        }
        target_->swap(list);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const EntryListType* source_ = nullptr;
    EntryListType* target_ = nullptr;
};

class DBForm {
public:
    explicit DBForm(const EntryDB& source) : source_(&source) {}
    explicit DBForm(EntryDB::State* target) : target_(target) {}

private:
    friend class boost::serialization::access;
    void save(OutArchive& archive, unsigned int) const {
        const IDForm next(source_->GetNextID());
        archive << make_nvp("NextID", next);
        const EntryListForm list(source_->GetEntryList());
        archive << make_nvp("EntryList", list);
    }
    void load(InArchive& archive, unsigned int) {
        IDForm next;
        archive >> make_nvp("NextID", next);
        target_->NextID = next.ID();
        EntryListForm list(&target_->EntryList);
        archive >> make_nvp("EntryList", list);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const EntryDB* source_ = nullptr;
    EntryDB::State* target_ = nullptr;
};

// The entry manager: element "EntryDB".
class ManagerForm {
public:
    explicit ManagerForm(const EntryDB& source) : source_(&source) {}
    explicit ManagerForm(EntryDB::State* target) : target_(target) {}

private:
    friend class boost::serialization::access;
    void save(OutArchive& archive, unsigned int) const {
        const DBForm db(*source_);
        archive << make_nvp("EntryDB", db);
    }
    void load(InArchive& archive, unsigned int) {
        DBForm db(target_);
        archive >> make_nvp("EntryDB", db);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const EntryDB* source_ = nullptr;
    EntryDB::State* target_ = nullptr;
};

// An event log's events, each written as its construct data ("ID", "Property") and an "item".
class EventListForm {
public:
    explicit EventListForm(const EventLog::EventListType& source) : source_(&source) {}
    explicit EventListForm(EventLog::EventListType* target) : target_(target) {}

private:
    friend class boost::serialization::access;
    void save(OutArchive& archive, unsigned int) const {
        Serialization::SaveCollectionHeader(archive, source_->size(), kMaxEvents,
                                            boost::serialization::version<Event>::value);
        for (const Event& event : *source_) {
            const IDForm id(event.GetID());
            archive << make_nvp("ID", id);
            // The stored property itself: a copy's reused address would be written as a
            // reference to the first one.
            const EventProperty* property = &event.GetProperty();
            archive << make_nvp("Property", property);
            archive << make_nvp("item", event);
        }
    }
    void load(InArchive& archive, unsigned int) {
        const std::size_t count = Serialization::LoadCollectionHeader(archive, kMaxEvents);
        EventLog::EventListType events;
        events.reserve(std::min(count, Serialization::kReserveAhead));
        for (std::size_t i = 0; i < count; ++i) {
            IDForm id;
            archive >> make_nvp("ID", id);
            EventProperty* property = nullptr;
            archive >> make_nvp("Property", property);
            Event event(id.ID(), ArenaOf(archive).Get(property));
            archive >> make_nvp("item", event);
            events.push_back(std::move(event));
        }
        target_->swap(events);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

    const EventLog::EventListType* source_ = nullptr;
    EventLog::EventListType* target_ = nullptr;
};

}  // namespace ArchiveForms

using namespace ArchiveForms;

template <class Archive>
void serialize(Archive& archive, MFP& mfp, const unsigned int version) {
    boost::serialization::split_free(archive, mfp, version);
}

static void save(OutArchive& archive, const MFP& mfp, unsigned int) {
    const OptionalWideText name = ToForm(mfp.GetName());
    archive << make_nvp("Name", name);
    const WideText host(mfp.GetHost());
    archive << make_nvp("Host", host);
    archive << make_nvp("HTTP", mfp.GetHTTP());
    archive << make_nvp("HTTPS", mfp.GetHTTPS());
    const bool ssl = mfp.GetSSL();
    archive << make_nvp("SSL", ssl);
}

static void load(InArchive& archive, MFP& mfp, unsigned int) {
    OptionalWideText name;
    WideText host;
    OptionalPort http;
    OptionalPort https;
    bool ssl = false;
    archive >> make_nvp("Name", name);
    archive >> make_nvp("Host", host);
    archive >> make_nvp("HTTP", http);
    archive >> make_nvp("HTTPS", https);
    archive >> make_nvp("SSL", ssl);
    mfp = MFP(FromForm(name), host.Text(), http, https, ssl);
}

template <class Archive>
void serialize(Archive& archive, Password& password, const unsigned int version) {
    boost::serialization::split_free(archive, password, version);
}

static void save(OutArchive& archive, const Password& password, unsigned int) {
    const Serialization::BoundedVector<unsigned char> data(password.GetData(), kMaxPasswordBytes);
    archive << make_nvp("Data", data);
}

static void load(InArchive& archive, Password& password, unsigned int) {
    std::vector<unsigned char> bytes;
    Serialization::BoundedVector<unsigned char> data(bytes, kMaxPasswordBytes);
    archive >> make_nvp("Data", data);
    password = Password::FromData(std::move(bytes));
}

template <class Archive>
void serialize(Archive& archive, User& user, const unsigned int version) {
    boost::serialization::split_free(archive, user, version);
}

static void save(OutArchive& archive, const User& user, unsigned int) {
    const OptionalWideText name = ToForm(user.GetName());
    archive << make_nvp("Name", name);
    const WideText id(user.GetID());
    archive << make_nvp("ID", id);
    archive << make_nvp("Password", user.GetPassword());
}

static void load(InArchive& archive, User& user, unsigned int) {
    OptionalWideText name;
    WideText id;
    Password password;
    archive >> make_nvp("Name", name);
    archive >> make_nvp("ID", id);
    archive >> make_nvp("Password", password);
    user = User(FromForm(name), id.Text(), password);
}

template <class Archive>
void serialize(Archive& archive, Config& config, const unsigned int version) {
    boost::serialization::split_free(archive, config, version);
}

static void save(OutArchive& archive, const Config& config, unsigned int) {
    archive << make_nvp("LogMax", config.LogMax);
    archive << make_nvp("Interval", config.Interval);
    archive << make_nvp("Notice", config.Notice);
    archive << make_nvp("NoticeVoice", config.NoticeVoice);
    archive << make_nvp("EraseTime", config.EraseTime);
    archive << make_nvp("EventRead", config.EventRead);
    archive << make_nvp("DeleteMsg", config.DeleteMsg);
}

// Files written before the last three settings existed lack them: the first read fails on them
// and leaves the legacy switch set, and a second read takes them from the configuration.
static void load(InArchive& archive, Config& config, unsigned int) {
    archive >> make_nvp("LogMax", config.LogMax);
    archive >> make_nvp("Interval", config.Interval);
    archive >> make_nvp("Notice", config.Notice);
    archive >> make_nvp("NoticeVoice", config.NoticeVoice);
    if (gLegacyRead) {
        const ::Tessel::Config& settings = ::Tessel::Config::GetInstance();
        config.EraseTime = settings.GetPopupEventEraseInterval();
        config.EventRead = settings.GetDefaultEventRead();
        config.DeleteMsg = settings.GetDefaultDeleteMsg();
        return;
    }
    gLegacyRead = true;
    archive >> make_nvp("EraseTime", config.EraseTime);
    archive >> make_nvp("EventRead", config.EventRead);
    archive >> make_nvp("DeleteMsg", config.DeleteMsg);
    gLegacyRead = false;
}

template <class Archive>
void serialize(Archive& archive, EntryProperty& property, const unsigned int version) {
    boost::serialization::split_free(archive, property, version);
}

static void save(OutArchive& archive, const EntryProperty& property, unsigned int) {
    const bool monitoring = property.GetMonitoring();
    archive << make_nvp("Monitoring", monitoring);
    archive << make_nvp("MFP", property.GetMFP());
    archive << make_nvp("User", property.GetUser());
    archive << make_nvp("Config", property.GetConfig());
}

// The run-time status words are not stored: they start at 0.
static void load(InArchive& archive, EntryProperty& property, unsigned int) {
    bool monitoring = false;
    MFP mfp;
    User user;
    Config config;
    archive >> make_nvp("Monitoring", monitoring);
    archive >> make_nvp("MFP", mfp);
    archive >> make_nvp("User", user);
    archive >> make_nvp("Config", config);
    property = EntryProperty(monitoring, mfp, user, config);
}

// EventProperty: everything is construct data; the body is empty.
template <class Archive>
void serialize(Archive&, EventProperty&, const unsigned int) {}

static void save_construct_data(OutArchive& archive, const EventProperty* property, unsigned int) {
    const WideText category(property->GetCategory());
    archive << make_nvp("Category", category);
    const WideText categoryid(property->GetCategoryid());
    archive << make_nvp("Categoryid", categoryid);
    Serialization::SaveNarrow(archive, "Categorytype", property->GetCategorytype());
    const WideText categorynotice(property->GetCategorynotice());
    archive << make_nvp("Categorynotice", categorynotice);
    const WideText info(property->GetInfo());
    archive << make_nvp("Info", info);
    const OptionalWideText thumbNailURL = ToForm(property->GetThumbNailURL());
    archive << make_nvp("ThumbNailURL", thumbNailURL);
    const OptionalWideText voiceURL = ToForm(property->GetVoiceURL());
    archive << make_nvp("VoiceURL", voiceURL);
    const OptionalWideText detailList = ToForm(property->GetDetailList());
    archive << make_nvp("DetailList", detailList);
    Serialization::SaveNarrow(archive, "Descriptionview", property->GetDescriptionview());
    const OptionalWideText docID = ToForm(property->GetDocID());
    archive << make_nvp("DocID", docID);
    // The stored time itself, for the writer's tracking.
    const RSS::EventTime* time = &property->GetTime();
    archive << make_nvp("Time", time);
}

static void load_construct_data(InArchive& archive, EventProperty* property, unsigned int) {
    LoadArena& arena = ArenaOf(archive);
    arena.Allocated(property);
    WideText category, categoryid, categorynotice, info;
    std::string categorytype, descriptionview;
    OptionalWideText thumbNailURL, voiceURL, detailList, docID;
    archive >> make_nvp("Category", category);
    archive >> make_nvp("Categoryid", categoryid);
    Serialization::LoadNarrow(archive, "Categorytype", categorytype);
    archive >> make_nvp("Categorynotice", categorynotice);
    archive >> make_nvp("Info", info);
    archive >> make_nvp("ThumbNailURL", thumbNailURL);
    archive >> make_nvp("VoiceURL", voiceURL);
    archive >> make_nvp("DetailList", detailList);
    Serialization::LoadNarrow(archive, "Descriptionview", descriptionview);
    archive >> make_nvp("DocID", docID);
    RSS::EventTime* time = nullptr;
    archive >> make_nvp("Time", time);
    ::new (property) EventProperty(category.Text(), categoryid.Text(), categorytype, categorynotice.Text(),
                                   info.Text(), FromForm(thumbNailURL), FromForm(voiceURL),
                                   FromForm(detailList), descriptionview, FromForm(docID), arena.Get(time));
    arena.Constructed(property);
}

// Event: construct data are written by the event list; the body is the read flag.
template <class Archive>
void serialize(Archive& archive, Event& event, const unsigned int version) {
    boost::serialization::split_free(archive, event, version);
}

static void save(OutArchive& archive, const Event& event, unsigned int) {
    const bool read = event.GetRead();
    archive << make_nvp("Read", read);
}

static void load(InArchive& archive, Event& event, unsigned int) {
    bool read = false;
    archive >> make_nvp("Read", read);
    event.SetRead(read);
}

template <class Archive>
void serialize(Archive& archive, EventLog& log, const unsigned int version) {
    boost::serialization::split_free(archive, log, version);
}

static void save(OutArchive& archive, const EventLog& log, unsigned int) {
    const EventListForm events(log.GetEventList());
    archive << make_nvp("EventList", events);
    const IDForm next(log.GetNextID());
    archive << make_nvp("NextID", next);
    const std::int32_t max = log.GetMax();
    archive << make_nvp("Max", max);
}

static void load(InArchive& archive, EventLog& log, unsigned int) {
    EventLog::EventListType events;
    EventListForm list(&events);
    archive >> make_nvp("EventList", list);
    IDForm next;
    archive >> make_nvp("NextID", next);
    std::int32_t max = 0;
    archive >> make_nvp("Max", max);
    if (max < 0) ThrowDamaged("negative event log maximum");
    log = EventLog(events, next.ID(), max);
}

// Entry: construct data "ID" and "Property", then the body.
template <class Archive>
void serialize(Archive& archive, Entry& entry, const unsigned int version) {
    boost::serialization::split_free(archive, entry, version);
}

static void save_construct_data(OutArchive& archive, const Entry* entry, unsigned int) {
    const IDForm id(entry->GetID());
    archive << make_nvp("ID", id);
    archive << make_nvp("Property", entry->GetProperty());
}

static void load_construct_data(InArchive& archive, Entry* entry, unsigned int) {
    LoadArena& arena = ArenaOf(archive);
    arena.Allocated(entry);
    IDForm id;
    EntryProperty property;
    archive >> make_nvp("ID", id);
    archive >> make_nvp("Property", property);
    // A new, empty log whose maximum is the property's LogMax; the body replaces it.
    ::new (entry) Entry(id.ID(), property);
    arena.Constructed(entry);
}

static void save(OutArchive& archive, const Entry& entry, unsigned int) {
    archive << make_nvp("EventLog", entry.ReadEventLog());
    archive << make_nvp("LatestRSSFeed", entry.GetLatestRSSFeed());
}

static void load(InArchive& archive, Entry& entry, unsigned int) {
    auto log = std::make_shared<EventLog>(0);
    archive >> make_nvp("EventLog", *log);
    entry.SetEventLog(log);
    boost::optional<RSS::RSSFeed> feed;
    archive >> make_nvp("LatestRSSFeed", feed);
    entry.SetLatestRSSFeed(feed);
}

namespace EntryArchive {

std::string Write(const EntryDB& db) {
    std::wostringstream stream;
    stream.imbue(std::locale::classic());
    {
        // Its destruction writes the closing tag; an exception skips it.
        OutArchive archive(stream);
        const ManagerForm manager(db);
        archive << make_nvp("Tessel", manager);
    }
    stream.flush();
    if (!stream) {
        boost::serialization::throw_exception(
            boost::archive::archive_exception(boost::archive::archive_exception::output_stream_error));
    }
    return Serialization::EncodeUtf8(stream.str());
}

EntryDB::State Read(std::string document) {
    SupplyClosingTag(document);
    const std::wstring text = Serialization::DecodeUtf8(document);
    std::string().swap(document);
    std::wistringstream stream(text);
    stream.imbue(std::locale::classic());
    EntryDB::State state;
    {
        InArchive archive(stream);
        ManagerForm manager(&state);
        archive >> make_nvp("Tessel", manager);
        // The archive's destructor reads the closing tag, and aborts the process when the stream
        // ends first, which it does when a damaged file's last tag closed "Tessel". An exception
        // thrown here destroys the archive without that read.
        const std::streamoff at = stream.tellg();
        if (at < 0 || text.find(L'>', static_cast<std::size_t>(at)) == std::wstring::npos)
            ThrowDamaged("no closing tag");
    }
    return state;
}

bool IsLegacyRead() {
    return gLegacyRead;
}

void SetLegacyRead(bool legacy) {
    gLegacyRead = legacy;
}

}  // namespace EntryArchive

}  // namespace MonitoredEntry

namespace RSS {

// Times are read through pointers; the storage the library allocates for one is tracked from the
// start, so that a text that does not parse leaves nothing behind.
static void load_construct_data(MonitoredEntry::InArchive& archive, EventTime* time, unsigned int) {
    MonitoredEntry::LoadArena& arena = MonitoredEntry::ArenaOf(archive);
    arena.Allocated(time);
    boost::serialization::access::construct(time);
    arena.Constructed(time);
}

}  // namespace RSS
}  // namespace Tessel
