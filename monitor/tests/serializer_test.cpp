// data.dat in a temporary XDG_DATA_HOME. Passwords use the real obxcodec.so with the test key of
// TESSEL2_CONF.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <locale>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/MonitoredEntry/Serializer.h"
#include "Tessel/RSS/RSSFeed.h"
#include "Tessel/config/Config.h"
#include "entry_test_support.h"
#include "model_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace Tessel::MonitoredEntry;
using Tessel::Serializer;
using ID = Tessel::BasicID<long>;
using modeltest::ReadFile;
using modeltest::WriteFile;
using namespace std::chrono_literals;

// A file of archive version 5, as earlier versions wrote it: optionals of class version 0 with
// "item_version", class information on each class's first object, references for later pointers,
// and a character outside the BMP as two 3-byte sequences (U+1F600 in the user ID).
const std::string kCesuGrin = "\xED\xA0\xBD\xED\xB8\x80";

// The archive header and the start of the entry database: NextID 7 lies above both stored IDs (2
// and 5), and the list count of 2 must match the two items that kEntryA and kEntryB supply. Class
// IDs 0 to 3 are handed out here in order of first appearance, so the first new class in kEntryA
// must be 4.
const std::string kHead = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>
<!DOCTYPE boost_serialization>
<boost_serialization signature="serialization::archive" version="5">
<Tessel class_id="0" tracking_level="0" version="0">
<EntryDB class_id="1" tracking_level="0" version="0">
<NextID class_id="2" tracking_level="0" version="0"><value>7</value></NextID>
<EntryList class_id="3" tracking_level="0" version="0">
<count>2</count>
<item_version>1</item_version>
)";

// The first entry carries full class information for every class it meets (IDs 4 to 23), and its
// pointer px is tracked as object _0. Its two events show both pointer forms: the first property
// declares class 17 as object _1 with its time as _2, and the second only refers to classes 17 and
// 18 while taking the new objects _3 and _4. The password is four raw bytes, and &amp; and &lt;
// are the XML escapes that a load must undo.
const std::string kEntryA = R"(<item class_id="4" tracking_level="0" version="1">
<px class_id="5" tracking_level="1" version="0" object_id="_0">
<ID><value>2</value></ID>
<Property class_id="6" tracking_level="0" version="0">
<Monitoring>1</Monitoring>
<MFP class_id="7" tracking_level="0" version="0">
<Name class_id="8" tracking_level="0" version="0"><initialized>1</initialized><item_version>0</item_version>
<value class_id="9" tracking_level="0" version="0"><string>プリンタ</string></value></Name>
<Host><string>192.168.0.10</string></Host>
<HTTP class_id="10" tracking_level="0" version="0"><initialized>1</initialized><item_version>0</item_version><value>80</value></HTTP>
<HTTPS><initialized>0</initialized></HTTPS>
<SSL>0</SSL>
</MFP>
<User class_id="11" tracking_level="0" version="0">
<Name><initialized>0</initialized></Name>
<ID><string>user)" + kCesuGrin +
                            R"(</string></ID>
<Password class_id="12" tracking_level="0" version="0">
<Data class_id="13" tracking_level="0" version="0"><count>4</count><item_version>0</item_version>
<item>1</item><item>2</item><item>3</item><item>250</item></Data>
</Password>
</User>
<Config class_id="14" tracking_level="0" version="0">
<LogMax>30</LogMax><Interval>600000</Interval><Notice>1</Notice><NoticeVoice>1</NoticeVoice>
<EraseTime>5000</EraseTime><EventRead>1</EventRead><DeleteMsg>0</DeleteMsg>
</Config>
</Property>
<EventLog class_id="15" tracking_level="0" version="0">
<EventList class_id="16" tracking_level="0" version="0">
<count>2</count>
<item_version>0</item_version>
<ID><value>10</value></ID>
<Property class_id="17" tracking_level="1" version="0" object_id="_1">
<Category><string>スキャン</string></Category>
<Categoryid><string>3</string></Categoryid>
<Categorytype>scan</Categorytype>
<Categorynotice><string>5</string></Categorynotice>
<Info><string>Doc &amp; &lt;1&gt;</string></Info>
<ThumbNailURL><initialized>1</initialized><item_version>0</item_version><value><string>http://h/t?a=1&amp;b=2</string></value></ThumbNailURL>
<VoiceURL><initialized>0</initialized></VoiceURL>
<DetailList><initialized>1</initialized><item_version>0</item_version><value><string></string></value></DetailList>
<Descriptionview>pdf</Descriptionview>
<DocID><initialized>1</initialized><item_version>0</item_version><value><string>D1</string></value></DocID>
<Time class_id="18" tracking_level="1" version="0" object_id="_2"><string>Mon, 05 Jan 2009 10:20:30 +0900</string></Time>
</Property>
<item class_id="19" tracking_level="0" version="0"><Read>1</Read></item>
<ID><value>11</value></ID>
<Property class_id_reference="17" object_id="_3">
<Category><string>Fax</string></Category>
<Categoryid><string>4</string></Categoryid>
<Categorytype>fax</Categorytype>
<Categorynotice><string>1</string></Categorynotice>
<Info><string>Second</string></Info>
<ThumbNailURL><initialized>0</initialized></ThumbNailURL>
<VoiceURL><initialized>1</initialized><item_version>0</item_version><value><string>http://h/v</string></value></VoiceURL>
<DetailList><initialized>0</initialized></DetailList>
<Descriptionview>tiff</Descriptionview>
<DocID><initialized>0</initialized></DocID>
<Time class_id_reference="18" object_id="_4"><string>5 Jan 2009 10:21 GMT</string></Time>
</Property>
<item><Read>0</Read></item>
</EventList>
<NextID><value>12</value></NextID>
<Max>30</Max>
</EventLog>
<LatestRSSFeed class_id="20" tracking_level="0" version="0"><initialized>1</initialized><item_version>0</item_version>
<value class_id="21" tracking_level="0" version="0">
<Title>Box</Title><Link>http://h/</Link><Date>Mon, 05 Jan 2009 10:21:00 +0900</Date>
<ItemList class_id="22" tracking_level="0" version="0"><count>1</count><item_version>0</item_version>
<item class_id="23" tracking_level="0" version="0">
<title>t</title><description>d</description><descriptionview>dv</descriptionview><descriptiontype>dt</descriptiontype>
<category>c</category><categoryid>ci</categoryid><categorytype>ct</categorytype><categorynotice>1</categorynotice>
<guid>g1</guid><enclosure>http://h/e</enclosure><enclosuretype>image/jpeg</enclosuretype><enclosurelength>42</enclosurelength>
<pub>Mon, 05 Jan 2009 10:21:00 +0900</pub>
</item>
</ItemList>
</value>
</LatestRSSFeed>
</px>
</item>
)";

// The second entry only parses after kEntryA: it refers to pointer class 5 as object _5, and every
// nested class appears bare because kEntryA already described it. It covers the opposite cases to
// the first entry: no name, an HTTPS port with SSL on, an empty password, an empty event log and
// no feed.
const std::string kEntryB = R"(<item>
<px class_id_reference="5" object_id="_5">
<ID><value>5</value></ID>
<Property>
<Monitoring>0</Monitoring>
<MFP>
<Name><initialized>0</initialized></Name>
<Host><string>printer-02.office</string></Host>
<HTTP><initialized>0</initialized></HTTP>
<HTTPS><initialized>1</initialized><item_version>0</item_version><value>443</value></HTTPS>
<SSL>1</SSL>
</MFP>
<User>
<Name><initialized>1</initialized><item_version>0</item_version><value><string>山田</string></value></Name>
<ID><string>yamada</string></ID>
<Password><Data><count>0</count><item_version>0</item_version></Data></Password>
</User>
<Config>
<LogMax>25</LogMax><Interval>1800000</Interval><Notice>0</Notice><NoticeVoice>0</NoticeVoice>
<EraseTime>20000</EraseTime><EventRead>0</EventRead><DeleteMsg>1</DeleteMsg>
</Config>
</Property>
<EventLog>
<EventList><count>0</count><item_version>0</item_version></EventList>
<NextID><value>0</value></NextID>
<Max>25</Max>
</EventLog>
<LatestRSSFeed><initialized>0</initialized></LatestRSSFeed>
</px>
</item>
)";

// Closes the entry list, the database, the Tessel root and the archive, in that order.
const std::string kTail = R"(</EntryList>
</EntryDB>
</Tessel>
</boost_serialization>
)";

// The damaged and variant files below are built by editing copies of this complete, valid archive.
const std::string kVersion5 = kHead + kEntryA + kEntryB + kTail;

// Replaces only the first occurrence. A missing anchor throws, so a variant whose anchor text no
// longer exists fails loudly instead of quietly testing the unedited file.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::logic_error("no " + from);
    text.replace(at, from.size(), to);
    return text;
}

// One left-to-right pass in which the search resumes after the inserted text, so nothing a
// replacement creates is matched again. With "\n\n" to "\n", a run of three newlines becomes two,
// and a run of two becomes one.
std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Gathers entry IDs in the order SearchAll returns them, under the manager's lock. The tests
// compare this list against {2, 5} to show that both entries, and no others, are in the model.
std::vector<std::int32_t> IDs(const EntryManager& manager) {
    std::vector<std::int32_t> ids;
    Tessel::ScopedLock lock(manager);
    const auto all = manager.SearchAll();
    for (const Entry& entry : *all)
        ids.push_back(entry.GetID().Value());
    return ids;
}

// Every test runs against its own temporary XDG_DATA_HOME. home_ is declared before env_, so it is
// built first and env_ can use its path.
class DataFile : public ::testing::Test {
protected:
    // Loads the configuration and applies the limits before each test. The "above the limit"
    // counts in DamagedFiles are checked against whatever limits are in force after these calls.
    void SetUp() override {
        Tessel::Config::GetInstance().Load();
        Tessel::CopyLimits(Tessel::Config::GetInstance());
        entrytest::SetLimits();
    }

    // DataFilePath follows XDG_DATA_HOME, so it points inside home_ while env_ is alive. Folder is
    // the data folder that holds data.dat, its backup and any file that was set aside.
    fs::path Path() const { return Serializer::DataFilePath(); }
    fs::path Folder() const { return Path().parent_path(); }

    // A fresh home has no data folder, so the folder is created before the file is written.
    void WriteDataFile(const std::string& bytes) {
        fs::create_directories(Folder());
        WriteFile(Path(), bytes);
    }

    // Lists the files that recovery has set aside, recognised by the "data.dat.broken-" prefix, in
    // the data folder only.
    std::vector<fs::path> BrokenFiles() const {
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(Folder())) {
            if (item.path().filename().string().rfind("data.dat.broken-", 0) == 0)
                files.push_back(item.path());
        }
        return files;
    }

    modeltest::TempFolder home_;
    modeltest::ScopedEnv env_{"XDG_DATA_HOME", home_.Str()};
};

// Checks each value stored in kVersion5 after a plain Load, field by field.
TEST_F(DataFile, AVersion5FileLoadsWithEveryValue) {
    WriteDataFile(kVersion5);
    Serializer serializer;
    serializer.Load();
    const EntryManager& manager = serializer.GetEntryManager();
    Tessel::ScopedLock lock(manager);
    const EntryDB& db = manager.GetEntryDB();
    EXPECT_EQ(db.GetNextID(), ID(7));
    ASSERT_EQ(IDs(manager), (std::vector<std::int32_t>{2, 5}));

    const Entry& a = db.GetEntry(ID(2));
    const EntryProperty& pa = a.GetProperty();
    EXPECT_TRUE(pa.GetMonitoring());
    // Subscription state and fetch error are not in the file, and both read back as 0.
    EXPECT_EQ(pa.GetSubscriptionState(), 0);
    EXPECT_EQ(pa.GetFetchError(), 0);
    EXPECT_EQ(pa.GetMFP(), MFP(std::u16string(u"プリンタ"), u"192.168.0.10", 80, boost::none, false));
    EXPECT_TRUE(pa.GetUser().GetName() == boost::none);
    // The two 3-byte sequences of kCesuGrin are joined into the single code point U+1F600.
    EXPECT_EQ(pa.GetUser().GetID(), u"user\U0001F600");
    // The password is kept as the stored bytes; none of them is dropped or changed on the way in.
    EXPECT_EQ(pa.GetUser().GetPassword().GetData(), (std::vector<unsigned char>{1, 2, 3, 250}));
    const Config& ca = pa.GetConfig();
    EXPECT_EQ(ca.LogMax, 30);
    EXPECT_EQ(ca.Interval, 600000);
    EXPECT_TRUE(ca.Notice);
    EXPECT_TRUE(ca.NoticeVoice);
    EXPECT_EQ(ca.EraseTime, 5000);
    EXPECT_TRUE(ca.EventRead);
    EXPECT_FALSE(ca.DeleteMsg);

    const EventLog& log = a.ReadEventLog();
    EXPECT_EQ(log.GetNextID(), ID(12));
    EXPECT_EQ(log.GetMax(), 30);
    ASSERT_EQ(log.GetEventList().size(), 2u);
    const Event& e1 = log.GetEventList()[0];
    EXPECT_EQ(e1.GetID(), ID(10));
    EXPECT_TRUE(e1.GetRead());
    const EventProperty& p1 = e1.GetProperty();
    EXPECT_EQ(p1.GetCategory(), u"スキャン");
    EXPECT_EQ(p1.GetCategoryid(), u"3");
    EXPECT_EQ(p1.GetCategorytype(), "scan");
    EXPECT_EQ(p1.GetCategorynotice(), u"5");
    // The &amp;, &lt; and &gt; escapes in the file come back as the plain characters.
    EXPECT_EQ(p1.GetInfo(), u"Doc & <1>");
    EXPECT_TRUE(p1.GetThumbNailURL() == std::u16string(u"http://h/t?a=1&b=2"));
    EXPECT_TRUE(p1.GetVoiceURL() == boost::none);
    // An optional that is present but holds an empty string stays an empty string and does not
    // become none.
    EXPECT_TRUE(p1.GetDetailList() == std::u16string());
    EXPECT_EQ(p1.GetDescriptionview(), "pdf");
    EXPECT_TRUE(p1.GetDocID() == std::u16string(u"D1"));
    EXPECT_EQ(p1.GetTime().Text(), "Mon, 05 Jan 2009 10:20:30 +0900");
    const Event& e2 = log.GetEventList()[1];
    EXPECT_EQ(e2.GetID(), ID(11));
    EXPECT_FALSE(e2.GetRead());
    EXPECT_EQ(e2.GetProperty().GetCategory(), u"Fax");
    EXPECT_TRUE(e2.GetProperty().GetVoiceURL() == std::u16string(u"http://h/v"));
    EXPECT_EQ(e2.GetProperty().GetDescriptionview(), "tiff");
    EXPECT_EQ(e2.GetProperty().GetTime().Text(), "5 Jan 2009 10:21 GMT");

    ASSERT_TRUE(a.GetLatestRSSFeed());
    const Tessel::RSS::RSSFeed& feed = *a.GetLatestRSSFeed();
    EXPECT_EQ(feed.Title(), "Box");
    EXPECT_EQ(feed.Link(), "http://h/");
    EXPECT_EQ(feed.Date(), "Mon, 05 Jan 2009 10:21:00 +0900");
    ASSERT_EQ(feed.ItemList().size(), 1u);
    const Tessel::RSS::Item& item = feed.ItemList()[0];
    EXPECT_EQ(item.Title(), "t");
    EXPECT_EQ(item.DescriptionView(), "dv");
    EXPECT_EQ(item.Guid(), "g1");
    EXPECT_EQ(item.Enclosure(), "http://h/e");
    EXPECT_EQ(item.EnclosureLength(), "42");
    EXPECT_EQ(item.Pub(), "Mon, 05 Jan 2009 10:21:00 +0900");

    const Entry& b = db.GetEntry(ID(5));
    const EntryProperty& pb = b.GetProperty();
    EXPECT_FALSE(pb.GetMonitoring());
    // Entry B has no HTTP port, HTTPS 443 and SSL on, which matches the MFP built in that argument
    // order.
    EXPECT_EQ(pb.GetMFP(), MFP(boost::none, u"printer-02.office", boost::none, 443, true));
    EXPECT_TRUE(pb.GetUser().GetName() == std::u16string(u"山田"));
    EXPECT_EQ(pb.GetUser().GetID(), u"yamada");
    EXPECT_TRUE(pb.GetUser().GetPassword().GetData().empty());
    EXPECT_EQ(pb.GetConfig().EraseTime, 20000);
    EXPECT_TRUE(b.ReadEventLog().GetEventList().empty());
    EXPECT_EQ(b.ReadEventLog().GetMax(), 25);
    EXPECT_FALSE(b.GetLatestRSSFeed());

    // The backup is a byte copy of what was read.
    EXPECT_EQ(ReadFile(Serializer::BackupFilePath()), kVersion5);
}

// Each variant must still load: a missing root end tag, trailing blank lines, or a second event
// that shares the first event's property object.
TEST_F(DataFile, Version5Variants) {
    // Removes only the archive's closing tag, so the data end right after the closing tag of
    // Tessel.
    const std::string noClosingTag = Replaced(kVersion5, "</boost_serialization>\n", "");
    // A later event that refers to the first one's property gets that property.
    const std::string sharedProperty =
        Replaced(kVersion5,
                 kVersion5.substr(kVersion5.find("<Property class_id_reference=\"17\""),
                                  kVersion5.find("</Property>\n<item><Read>0") + 11 -
                                      kVersion5.find("<Property class_id_reference=\"17\"")),
                 R"(<Property class_id_reference="17" object_id_reference="_1"></Property>)");
    // The second event's category tells the cases apart: the shared property yields the first
    // event's "スキャン", while every other variant keeps "Fax".
    for (const auto& [what, text] : std::vector<std::pair<const char*, std::string>>{
             {"no closing tag", noClosingTag},
             {"trailing white space", kVersion5 + "\n\n  \n"},
             {"shared property", sharedProperty},
         }) {
        WriteDataFile(text);
        Serializer serializer;
        ASSERT_NO_THROW(serializer.Load()) << what;
        const EntryManager& manager = serializer.GetEntryManager();
        EXPECT_EQ(IDs(manager), (std::vector<std::int32_t>{2, 5})) << what;
        const EventLog& log = manager.GetEntryDB().GetEntry(ID(2)).ReadEventLog();
        ASSERT_EQ(log.GetEventList().size(), 2u) << what;
        EXPECT_EQ(log.GetEventList()[1].GetProperty().GetCategory(),
                  text == sharedProperty ? u"スキャン" : u"Fax")
            << what;
    }
}

// A legacy file lacks EraseTime, EventRead and DeleteMsg in both entries' Config. Removing them
// leaves an empty line in each Config, which the outer ReplacedAll collapses.
TEST_F(DataFile, ALegacyFileTakesTheLaterSettingsFromTheConfiguration) {
    const std::string legacy = ReplacedAll(
        ReplacedAll(
            ReplacedAll(kVersion5,
                        "<EraseTime>5000</EraseTime><EventRead>1</EventRead><DeleteMsg>0</DeleteMsg>", ""),
            "<EraseTime>20000</EraseTime><EventRead>0</EventRead><DeleteMsg>1</DeleteMsg>", ""),
        "\n\n", "\n");
    WriteDataFile(legacy);
    Serializer serializer;
    // A plain Load rejects the legacy layout with the archive's exception, yet it also records
    // that a legacy read happened.
    EXPECT_THROW(serializer.Load(), boost::archive::archive_exception);
    EXPECT_TRUE(Serializer::IsLegacyRead());

    // Recovery succeeds where Load failed: it reports Legacy, raises no error and sets no file
    // aside.
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    EXPECT_TRUE(outcome.Loaded);
    EXPECT_TRUE(outcome.Legacy);
    EXPECT_FALSE(outcome.Error);
    EXPECT_TRUE(outcome.BrokenFile.empty());
    const Tessel::Config& settings = Tessel::Config::GetInstance();
    // The three missing fields take the global configuration's defaults, while a field that was in
    // the file, such as LogMax 30, keeps its stored value.
    for (const std::int32_t id : {2, 5}) {
        const Config& config =
            serializer.GetEntryManager().GetEntryDB().GetEntry(ID(id)).GetProperty().GetConfig();
        EXPECT_EQ(config.EraseTime, settings.GetPopupEventEraseInterval());
        EXPECT_EQ(config.EventRead, settings.GetDefaultEventRead());
        EXPECT_EQ(config.DeleteMsg, settings.GetDefaultDeleteMsg());
    }
    EXPECT_EQ(serializer.GetEntryManager().GetEntryDB().GetEntry(ID(2)).GetProperty().GetConfig().LogMax, 30);

    // The switch stays readable, and the next recovery run starts without it.
    EXPECT_TRUE(Serializer::IsLegacyRead());
    // Loading a current file through recovery clears the legacy flag, and its EraseTime of 5000
    // comes from the file again.
    WriteDataFile(kVersion5);
    EXPECT_TRUE(serializer.LoadWithRecovery().Loaded);
    EXPECT_FALSE(Serializer::IsLegacyRead());
    EXPECT_EQ(serializer.GetEntryManager().GetEntryDB().GetEntry(ID(2)).GetProperty().GetConfig().EraseTime,
              5000);
    EXPECT_TRUE(BrokenFiles().empty());
}

// A model with texts outside the BMP, Japanese and narrow UTF-8, absent and empty optionals, read
// flags, an encrypted password and a feed; set straight into the database, as a load does.
EntryDB::State RichModel() {
    // Every Config field is set away from its default, so a field that was dropped or swapped on
    // save would show up as a mismatch.
    Config settings = entrytest::ValidConfig();
    settings.LogMax = 20;
    settings.Interval = 1234567;
    settings.Notice = false;
    settings.NoticeVoice = true;
    settings.EraseTime = 7654321;
    settings.EventRead = true;
    settings.DeleteMsg = false;
    EntryProperty property(true, MFP(std::u16string(u"複合機 \U0001F5A8 <&>"), u"10.0.0.1", 8080, 8443, true),
                           User(std::u16string(), u"ユーザー\U00020BB7", Password(u"s3cret")), settings);
    // Subscription state and fetch error are set to nonzero values here. ExpectSameEntries expects
    // 0 after the round trip, so these two values are not carried through a save and load.
    property.SetSubscriptionState(EntryProperty::kSubscribed);
    property.SetFetchError(EntryProperty::kFetchFailed);
    auto first = std::make_shared<Entry>(ID(3), property);

    // Escapes that straddle the archive's internal buffers.
    const std::string ampersands(100, '&');
    // An empty event list, next event ID 7 and a maximum of 20; both Append calls below draw their
    // IDs from it.
    auto log = std::make_shared<EventLog>(EventLog::EventListType{}, ID(7), 20);
    // The narrow literal is split as "ab\xFF" "cd" because a hex escape consumes every hex digit
    // that follows, and c and d are hex digits.
    const ID a =
        log->Append(EventProperty(u"カテゴリ", u"7", "種別", u"3", u"lone \xD800 unit and \U0001F600",
                                  boost::none, std::u16string(u"http://v"), std::u16string(),
                                  "ab\xFF"
                                  "cd",
                                  std::u16string(), Tessel::RSS::EventTime("Tue, 06 Jan 2009 01:02:03 GMT")));
    log->Append(EventProperty(u"c2", u"", "", u"", u"" + std::u16string(u"\"'<>&"),
                              std::u16string(u"http://t"), boost::none, boost::none, ampersands, boost::none,
                              Tessel::RSS::EventTime("6 Jan 2009 01:03 Z")));
    // GetEvent returns a copy, so the read flag only reaches the log through SetEvent.
    Event read = log->GetEvent(a);
    read.SetRead(true);
    log->SetEvent(read);
    first->SetEventLog(log);
    // The feed's second item is default-constructed, which covers an item whose fields are all
    // empty.
    first->SetLatestRSSFeed(Tessel::RSS::RSSFeed(
        "フィード & <box>", "http://10.0.0.1/rss?a=1&b=2", "Tue, 06 Jan 2009 01:03:00 GMT",
        {Tessel::RSS::Item("題名", ampersands, "dv", "dt", "c", "ci", "ct", "1", "http://e", "image/png", "9",
                           "guid-1", "Tue, 06 Jan 2009 01:02:03 GMT"),
         Tessel::RSS::Item()}));

    // The second entry has a default User and Config and no event log set, so the save must also
    // handle an entry with nothing filled in.
    auto second = std::make_shared<Entry>(
        ID(8),
        EntryProperty(false, MFP(boost::none, u"h", boost::none, boost::none, false), User(), Config()));
    // Next entry ID 9, above both IDs 3 and 8.
    return EntryDB::State{ID(9), {first, second}};
}

// Compares entries by position and checks every field that a save and load carry. Subscription
// state and fetch error are checked against 0 and not against the expected entry, because a load
// starts them at 0.
void ExpectSameEntries(const EntryDB& expected, const EntryDB& actual) {
    EXPECT_EQ(actual.GetNextID(), expected.GetNextID());
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Entry& x = *expected.GetEntryList()[i];
        const Entry& y = *actual.GetEntryList()[i];
        SCOPED_TRACE(x.GetID().Value());
        EXPECT_EQ(y.GetID(), x.GetID());
        const EntryProperty& px = x.GetProperty();
        const EntryProperty& py = y.GetProperty();
        EXPECT_EQ(py.GetMonitoring(), px.GetMonitoring());
        EXPECT_EQ(py.GetSubscriptionState(), 0);
        EXPECT_EQ(py.GetFetchError(), 0);
        EXPECT_EQ(py.GetMFP(), px.GetMFP());
        EXPECT_EQ(py.GetUser(), px.GetUser());
        // Besides comparing User as a whole, the password bytes are compared on their own.
        EXPECT_EQ(py.GetUser().GetPassword().GetData(), px.GetUser().GetPassword().GetData());
        const Config& cx = px.GetConfig();
        const Config& cy = py.GetConfig();
        // std::tie compares all seven Config fields as one tuple, so a failure prints both full
        // sets side by side.
        EXPECT_EQ(std::tie(cy.LogMax, cy.Interval, cy.Notice, cy.NoticeVoice, cy.EraseTime, cy.EventRead,
                           cy.DeleteMsg),
                  std::tie(cx.LogMax, cx.Interval, cx.Notice, cx.NoticeVoice, cx.EraseTime, cx.EventRead,
                           cx.DeleteMsg));

        const EventLog& lx = x.ReadEventLog();
        const EventLog& ly = y.ReadEventLog();
        EXPECT_EQ(ly.GetNextID(), lx.GetNextID());
        EXPECT_EQ(ly.GetMax(), lx.GetMax());
        ASSERT_EQ(ly.GetEventList().size(), lx.GetEventList().size());
        for (std::size_t e = 0; e < lx.GetEventList().size(); ++e) {
            const Event& ex = lx.GetEventList()[e];
            const Event& ey = ly.GetEventList()[e];
            EXPECT_EQ(ey.GetID(), ex.GetID());
            EXPECT_EQ(ey.GetRead(), ex.GetRead());
            const EventProperty& qx = ex.GetProperty();
            const EventProperty& qy = ey.GetProperty();
            EXPECT_EQ(qy.GetCategory(), qx.GetCategory());
            EXPECT_EQ(qy.GetCategoryid(), qx.GetCategoryid());
            EXPECT_EQ(qy.GetCategorytype(), qx.GetCategorytype());
            EXPECT_EQ(qy.GetCategorynotice(), qx.GetCategorynotice());
            EXPECT_EQ(qy.GetInfo(), qx.GetInfo());
            EXPECT_TRUE(qy.GetThumbNailURL() == qx.GetThumbNailURL());
            EXPECT_TRUE(qy.GetVoiceURL() == qx.GetVoiceURL());
            EXPECT_TRUE(qy.GetDetailList() == qx.GetDetailList());
            EXPECT_TRUE(qy.GetDocID() == qx.GetDocID());
            EXPECT_EQ(qy.GetTime().Text(), qx.GetTime().Text());
        }
        // Both entries must either have a feed or both lack one; the items are compared only when
        // the expected entry has one.
        ASSERT_EQ(bool(y.GetLatestRSSFeed()), bool(x.GetLatestRSSFeed()));
        if (x.GetLatestRSSFeed()) {
            const Tessel::RSS::RSSFeed& fx = *x.GetLatestRSSFeed();
            const Tessel::RSS::RSSFeed& fy = *y.GetLatestRSSFeed();
            EXPECT_EQ(fy.Title(), fx.Title());
            EXPECT_EQ(fy.Link(), fx.Link());
            EXPECT_EQ(fy.Date(), fx.Date());
            ASSERT_EQ(fy.ItemList().size(), fx.ItemList().size());
            for (std::size_t n = 0; n < fx.ItemList().size(); ++n) {
                EXPECT_EQ(fy.ItemList()[n].Title(), fx.ItemList()[n].Title());
                EXPECT_EQ(fy.ItemList()[n].Description(), fx.ItemList()[n].Description());
                EXPECT_EQ(fy.ItemList()[n].Guid(), fx.ItemList()[n].Guid());
                EXPECT_EQ(fy.ItemList()[n].Pub(), fx.ItemList()[n].Pub());
                EXPECT_EQ(fy.ItemList()[n].EnclosureType(), fx.ItemList()[n].EnclosureType());
            }
        }
    }
}

TEST_F(DataFile, ARoundTripKeepsEverything) {
    Serializer serializer;
    EntryDB::State state = RichModel();
    // SwapState puts the model straight into the database, skipping transactions, as a load does.
    serializer.GetEntryManager().GetEntryDB().SwapState(state);
    serializer.Save();

    Serializer loaded;
    loaded.Load();
    ExpectSameEntries(serializer.GetEntryManager().GetEntryDB(), loaded.GetEntryManager().GetEntryDB());
    const EntryDB& db = loaded.GetEntryManager().GetEntryDB();
    const Entry& first = db.GetEntry(ID(3));
    // The saved bytes decrypt back to the original text through the codec.
    EXPECT_EQ(first.GetProperty().GetUser().GetPassword().GetText(), u"s3cret");
    const EventProperty& property = first.ReadEventLog().GetEventList()[0].GetProperty();
    // Invalid narrow text is repaired, not cut; a lone surrogate passes through.
    EXPECT_EQ(property.GetDescriptionview(),
              "ab\xEF\xBF\xBD"
              "cd");
    EXPECT_EQ(property.GetInfo(), u"lone \xD800 unit and \U0001F600");
    EXPECT_EQ(property.GetCategorytype(), "種別");
    EXPECT_EQ(first.GetLatestRSSFeed()->Title(), "フィード & <box>");

    // Saving what was loaded gives the same bytes.
    const std::string bytes = ReadFile(Path());
    loaded.Save();
    EXPECT_EQ(ReadFile(Path()), bytes);
}

TEST_F(DataFile, ASavedFileIsCompleteAndPrivate) {
    Serializer serializer;
    EntryDB::State state = RichModel();
    serializer.GetEntryManager().GetEntryDB().SwapState(state);
    serializer.Save();
    const std::string bytes = ReadFile(Path());
    // The file must begin with the XML declaration at offset 0.
    EXPECT_EQ(bytes.rfind(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>)", 0), 0u);
    const std::string tail = "</boost_serialization>";
    // Trailing white space is skipped before checking that the archive's closing tag is the last
    // text in the file.
    const auto end = bytes.find_last_not_of(" \t\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(bytes.substr(end + 1 - tail.size(), tail.size()), tail);
    // No temporary file may be left behind after a successful save.
    EXPECT_FALSE(fs::exists(Path().string() + ".tmp"));
    EXPECT_EQ(modeltest::Mode(Path()), 0600u);
    EXPECT_EQ(modeltest::Mode(Folder()), 0700u);
    // Its own version, and the passwords' bytes, never their text.
    EXPECT_EQ(bytes.find("version=\"5\""), std::string::npos);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
}

// Groups thousands with a comma, as many users' locales do.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
};
struct WideGrouping : std::numpunct<wchar_t> {
    wchar_t do_thousands_sep() const override { return L','; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(DataFile, NumbersAreNeverGrouped) {
    // Both the narrow and the wide numeric facets group digits, so neither kind of stream the
    // archive might use writes plain digits by default.
    const std::locale grouping(std::locale(std::locale::classic(), new Grouping), new WideGrouping);
    // The global locale is switched around both the save and the load, and restored before the
    // checks so later tests run under the previous locale.
    const std::locale previous = std::locale::global(grouping);
    Serializer serializer;
    EntryDB::State state = RichModel();
    serializer.GetEntryManager().GetEntryDB().SwapState(state);
    serializer.Save();
    Serializer loaded;
    loaded.Load();
    std::locale::global(previous);

    const std::string bytes = ReadFile(Path());
    // Under the grouping locale these would read 1,234,567 and 7,654,321 if the archive took the
    // global locale.
    EXPECT_NE(bytes.find("<Interval>1234567</Interval>"), std::string::npos);
    EXPECT_NE(bytes.find("<EraseTime>7654321</EraseTime>"), std::string::npos);
    EXPECT_EQ(loaded.GetEntryManager().GetEntryDB().GetEntry(ID(3)).GetProperty().GetConfig().EraseTime,
              7654321);
}

TEST_F(DataFile, NoFileGivesAnEmptyModelAndLeavesTheBackup) {
    fs::create_directories(Folder());
    // A backup already exists while data.dat does not.
    WriteFile(Serializer::BackupFilePath(), "old backup");
    Serializer serializer;
    // The model is filled first, so the test can show that a load with no file empties it.
    EntryDB::State state = RichModel();
    serializer.GetEntryManager().GetEntryDB().SwapState(state);
    serializer.Load();
    // A missing data file empties the model and leaves the existing backup untouched.
    EXPECT_EQ(serializer.GetEntryManager().GetEntryDB().size(), 0u);
    EXPECT_EQ(ReadFile(Serializer::BackupFilePath()), "old backup");
    // A missing file counts as a successful load for recovery, and nothing is set aside.
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    EXPECT_TRUE(outcome.Loaded);
    EXPECT_TRUE(outcome.BrokenFile.empty());
}

// Damage that no load may survive into the model, nor crash on.
std::vector<std::pair<const char*, std::string>> DamagedFiles() {
    // The second event's whole Property element, from its class reference through "</Property>";
    // the 11 added to the end position is the length of that closing tag.
    const std::string secondProperty =
        kEntryA.substr(kEntryA.find("<Property class_id_reference=\"17\""),
                       kEntryA.find("</Property>\n<item><Read>0") + 11 -
                           kEntryA.find("<Property class_id_reference=\"17\""));
    const std::string secondTime =
        R"(<Time class_id_reference="18" object_id="_4"><string>5 Jan 2009 10:21 GMT</string></Time>)";
    // The count cases depend on the limits set in SetUp. "Entry count beyond the entries" claims
    // three entries where only two follow. Out of order means ID 1 after ID 2. In the pointer
    // cases, class 2 is NextID's value class, 99 lies beyond the table and -7 is negative. "Out of
    // step" gives px class 6 where the next new class is 5. The last two cases drop the end tag of
    // Tessel, leaving only the archive's closing tag or no tag at all.
    return {
        {"garbage", "this is not a data file\n"},
        {"empty", ""},
        {"truncated", kVersion5.substr(0, kVersion5.size() / 2)},
        {"truncated in the header", kVersion5.substr(0, 60)},
        {"signature", Replaced(kVersion5, "serialization::archive", "serialization::archivX")},
        {"unknown element", Replaced(kVersion5, "<Monitoring>1</Monitoring>", "<Watching>1</Watching>")},
        {"missing element", Replaced(kVersion5, "<SSL>0</SSL>", "")},
        {"bad number", Replaced(kVersion5, "<LogMax>30</LogMax>", "<LogMax>thirty</LogMax>")},
        {"invalid UTF-8", Replaced(kVersion5, "<Title>Box</Title>", "<Title>B\xFF\xFEx</Title>")},
        {"entry count above the limit", Replaced(kVersion5, "<count>2</count>\n<item_version>1",
                                                 "<count>4000000000</count>\n<item_version>1")},
        {"event count above the limit", Replaced(kVersion5, "<count>2</count>\n<item_version>0",
                                                 "<count>99999999</count>\n<item_version>0")},
        {"byte count above the limit", Replaced(kVersion5, "<count>4</count>", "<count>1000000000</count>")},
        {"item count above the limit", Replaced(kVersion5, "<count>1</count>", "<count>200000000</count>")},
        {"entry count beyond the entries",
         Replaced(kVersion5, "<count>2</count>\n<item_version>1", "<count>3</count>\n<item_version>1")},
        {"identifiers out of order",
         Replaced(kVersion5, "<ID><value>5</value></ID>", "<ID><value>1</value></ID>")},
        {"identifier repeated",
         Replaced(kVersion5, "<ID><value>5</value></ID>", "<ID><value>2</value></ID>")},
        {"null entry", kHead + kEntryA + R"(<item><px class_id="-1"></px></item>)" + kTail},
        {"null event property",
         Replaced(kVersion5, secondProperty, R"(<Property class_id="-1"></Property>)")},
        {"null time", Replaced(kVersion5, secondTime, R"(<Time class_id="-1"></Time>)")},
        {"negative log maximum", Replaced(kVersion5, "<Max>30</Max>", "<Max>-1</Max>")},
        {"time text that does not parse", Replaced(kVersion5, "5 Jan 2009 10:21 GMT", "yesterday")},
        {"entry claimed twice",
         kHead + kEntryA + R"(<item><px class_id_reference="5" object_id_reference="_0"></px></item>)" +
             kTail},
        {"property refers to an entry",
         Replaced(kVersion5, secondProperty,
                  R"(<Property class_id_reference="17" object_id_reference="_0"></Property>)")},
        {"pointer class of a value class",
         Replaced(kVersion5, "<Property class_id_reference=\"17\"", "<Property class_id_reference=\"2\"")},
        {"pointer class beyond the table",
         Replaced(kVersion5, "<Property class_id_reference=\"17\"", "<Property class_id_reference=\"99\"")},
        {"negative pointer class",
         Replaced(kVersion5, "<Property class_id_reference=\"17\"", "<Property class_id_reference=\"-7\"")},
        {"entry pointer of the property class",
         Replaced(kVersion5, "<px class_id_reference=\"5\"", "<px class_id_reference=\"17\"")},
        {"first pointer class out of step", Replaced(kVersion5, "<px class_id=\"5\"", "<px class_id=\"6\"")},
        {"closing tag of the root closes the manager",
         Replaced(kVersion5, "</Tessel>\n</boost_serialization>\n", "</boost_serialization>\n")},
        {"nothing after the manager", Replaced(kVersion5, "</Tessel>\n</boost_serialization>\n", "")},
    };
}

// Each damaged file is tried twice: once as a reload over a good model, and once as a fresh start
// through recovery.
TEST_F(DataFile, ADamagedFileKeepsTheModelAndIsSetAside) {
    for (const auto& [what, bytes] : DamagedFiles()) {
        SCOPED_TRACE(what);
        // The folder is cleared for each case, so no backup or set-aside file from an earlier case
        // is counted.
        fs::remove_all(Folder());
        Serializer serializer;
        WriteDataFile(kVersion5);
        // A good load first, so there is a model that the failed reload must leave in place.
        serializer.Load();
        const EntryManager* before = &serializer.GetEntryManager();

        WriteDataFile(bytes);
        // The failed load keeps the same manager object with entries 2 and 5 in it.
        EXPECT_ANY_THROW(serializer.Load());
        EXPECT_EQ(&serializer.GetEntryManager(), before);
        EXPECT_EQ(IDs(serializer.GetEntryManager()), (std::vector<std::int32_t>{2, 5}));
        // The backup is written even for a file that then fails to load, and holds its bytes
        // unchanged.
        EXPECT_EQ(ReadFile(Serializer::BackupFilePath()), bytes);

        Serializer starting;
        // Recovery on a fresh serializer moves the damaged file aside, reports the error and
        // starts with an empty model.
        const Serializer::LoadOutcome outcome = starting.LoadWithRecovery();
        EXPECT_FALSE(outcome.Loaded);
        EXPECT_TRUE(outcome.Error);
        ASSERT_FALSE(outcome.BrokenFile.empty());
        EXPECT_EQ(ReadFile(outcome.BrokenFile), bytes);
        EXPECT_FALSE(fs::exists(Path()));
        EXPECT_EQ(starting.GetEntryManager().GetEntryDB().size(), 0u);

        // The program goes on empty; its saves never touch what was set aside.
        starting.Save();
        EXPECT_EQ(ReadFile(outcome.BrokenFile), bytes);
        // The save writes a new data.dat, and the damaged copy stays the only file that was set
        // aside.
        EXPECT_EQ(BrokenFiles().size(), 1u);
    }
}

// The archive reads the end tag that the file has in the place of the one it expects: the closing
// tag supplied for a file cut inside an element, or a tag far longer than any name. Both fail the
// load with the archive's exception, without reading past the expected name.
TEST_F(DataFile, AnEndTagOtherThanTheExpectedOneIsRefused) {
    // "<LogMax>30" is 10 characters long, so the cut falls right after the value, inside the
    // element before its end tag.
    const std::string cut = kVersion5.substr(0, kVersion5.find("<LogMax>30") + 10);
    // 10 << 20 is 10,485,760 'L' characters for the tag name.
    const std::string hugeTag = Replaced(kVersion5, "</LogMax>", "</" + std::string(10 << 20, 'L') + ">");
    const std::vector<std::pair<const char*, std::string>> files = {
        {"cut inside an element", cut},
        {"end tag of 10 MB", hugeTag},
        {"end tag of the same length", Replaced(kVersion5, "</LogMax>", "</LogMaX>")},
    };
    for (const auto& [what, bytes] : files) {
        SCOPED_TRACE(what);
        fs::remove_all(Folder());
        WriteDataFile(bytes);
        Serializer serializer;
        const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
        EXPECT_FALSE(outcome.Loaded);
        ASSERT_TRUE(outcome.Error);
        // The failure comes back inside the outcome as an exception_ptr, and rethrowing it yields
        // the archive's exception type.
        EXPECT_THROW(std::rethrow_exception(outcome.Error), boost::archive::archive_exception);
        ASSERT_FALSE(outcome.BrokenFile.empty());
        EXPECT_TRUE(ReadFile(outcome.BrokenFile) == bytes);
        EXPECT_FALSE(fs::exists(Path()));
    }
}

TEST_F(DataFile, AFileSetAsideIsPrivate) {
    WriteDataFile("damaged");
    // The damaged file starts out readable by group and others (0644).
    fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    Serializer serializer;
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    ASSERT_FALSE(outcome.BrokenFile.empty());
    // The file set aside is 0600 no matter what mode the original file had.
    EXPECT_EQ(modeltest::Mode(outcome.BrokenFile), 0600u);
}

TEST_F(DataFile, AFileThatCannotBeReadFailsAndIsSetAside) {
    fs::create_directories(Path());  // a folder in the file's place: open works, reading fails
    Serializer serializer;
    EXPECT_ANY_THROW(serializer.Load());
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    EXPECT_FALSE(outcome.Loaded);
    ASSERT_FALSE(outcome.BrokenFile.empty());
    // The folder itself is moved aside as the broken file.
    EXPECT_TRUE(fs::is_directory(outcome.BrokenFile));
    // With the folder gone, the save can write a regular data file in its place.
    serializer.Save();
    EXPECT_TRUE(fs::is_regular_file(Path()));
}

TEST_F(DataFile, AFileWithoutReadPermissionFailsAndIsSetAside) {
    // root can read a file with no permissions, so the failure could not happen.
    if (modeltest::IsRoot()) GTEST_SKIP() << "root reads every file";
    WriteDataFile(kVersion5);
    // A valid file that cannot be opened for reading.
    fs::permissions(Path(), fs::perms::none);
    Serializer serializer;
    EXPECT_ANY_THROW(serializer.Load());
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    EXPECT_FALSE(outcome.Loaded);
    EXPECT_FALSE(outcome.BrokenFile.empty());
}

TEST_F(DataFile, WhenTheFileCannotBeSetAsideSaveRefusesToReplaceIt) {
    if (modeltest::IsRoot()) GTEST_SKIP() << "root writes into every folder";
    WriteDataFile("damaged");
    // Read and execute only: the file can be read, but it cannot be renamed within the folder.
    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
    Serializer serializer;
    const Serializer::LoadOutcome outcome = serializer.LoadWithRecovery();
    // Write access is restored before the checks, so the save below and the cleanup of the folder
    // can run.
    fs::permissions(Folder(), fs::perms::owner_all);
    EXPECT_FALSE(outcome.Loaded);
    // Setting the file aside failed, so no broken file is reported.
    EXPECT_TRUE(outcome.BrokenFile.empty());
    // Save refuses because the damaged file could not be set aside, and its bytes stay as they
    // were.
    EXPECT_ANY_THROW(serializer.Save());
    EXPECT_EQ(ReadFile(Path()), "damaged");
}

TEST_F(DataFile, AFailedSaveKeepsTheFileAndReleasesTheLock) {
    Serializer serializer;
    EntryDB::State state = RichModel();
    serializer.GetEntryManager().GetEntryDB().SwapState(state);
    WriteDataFile("previous bytes");
    const std::string temporary = Path().string() + ".tmp";
    fs::create_directories(temporary);  // the temporary file cannot be made

    // The save fails on the temporary path, and the previous bytes of data.dat stay in place.
    EXPECT_ANY_THROW(serializer.Save());
    EXPECT_EQ(ReadFile(Path()), "previous bytes");
    EntryManager& manager = serializer.GetEntryManager();
    // Another thread takes and releases the manager's lock; this only finishes within the bound if
    // the failed save gave the lock back.
    auto other = std::async(std::launch::async, [&] {
        manager.Lock();
        manager.Unlock();
    });
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
    fs::remove(temporary);

    // A data folder that cannot be made.
    fs::remove_all(home_.Path() / "Velkor");
    // A regular file where the Velkor folder must be, so creating the data folder fails.
    WriteFile(home_.Path() / "Velkor", "a file in the folder's place");
    EXPECT_ANY_THROW(serializer.Save());
}

TEST_F(DataFile, SaveIntoAnUnwritableFolderFails) {
    if (modeltest::IsRoot()) GTEST_SKIP() << "root writes into every folder";
    WriteDataFile("previous bytes");
    // Read and execute only, so neither a temporary file nor a new data file can be created in the
    // folder.
    fs::permissions(Folder(), fs::perms::owner_read | fs::perms::owner_exec);
    Serializer serializer;
    EXPECT_ANY_THROW(serializer.Save());
    // Write access is restored before the checks, so the temporary folder can be cleaned up.
    fs::permissions(Folder(), fs::perms::owner_all);
    EXPECT_EQ(ReadFile(Path()), "previous bytes");
    // The failed save changed nothing and left no temporary file.
    EXPECT_FALSE(fs::exists(Path().string() + ".tmp"));
}

TEST_F(DataFile, SaveWaitsForATransactionOfAnotherThread) {
    Serializer serializer;
    EntryManager& manager = serializer.GetEntryManager();
    // holding opens once the writer has appended inside its transaction; finish lets the writer
    // end.
    entrytest::Latch holding;
    entrytest::Latch finish;
    // The writer keeps an uncommitted transaction open until finish opens, then lets it go out of
    // scope without Commit.
    std::thread writer([&] {
        EntryManager::Transaction transaction(manager);
        transaction.Append(entrytest::Property(u"uncommitted"));
        holding.Open();
        finish.Wait();
        // Rolled back: a save that did not wait would have written the entry.
    });
    ASSERT_TRUE(holding.Wait());
    auto save = std::async(std::launch::async, [&] { serializer.Save(); });
    // After 200 ms the save is still waiting on the open transaction.
    EXPECT_EQ(save.wait_for(200ms), std::future_status::timeout);
    finish.Open();
    writer.join();
    save.get();
    // The entry never committed, so it is neither in the saved bytes nor in a fresh load.
    EXPECT_EQ(ReadFile(Path()).find("uncommitted"), std::string::npos);
    Serializer loaded;
    loaded.Load();
    EXPECT_EQ(loaded.GetEntryManager().GetEntryDB().size(), 0u);
}

}  // namespace
