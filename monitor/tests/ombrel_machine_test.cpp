// The device service client against the fake machine's own service: what a user does from adding
// an entry to deleting a document, each step answered by the machine's state rather than a script.

#include <dirent.h>
#include <unistd.h>

#include <functional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <QImage>

#include <gtest/gtest.h>

#include "Tessel/Exceptions.h"
#include "Tessel/OB/Ombrel.h"
#include "fakemachine/machine.h"
#include "testkit/testkit.h"

namespace {

using namespace Tessel;

const HTTP::Timeout kTimeout{2000, 0, 2000, 2000};

std::u16string Wide(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

MonitoredEntry::User UserOf(const char16_t* id, const char16_t* password) {
    return MonitoredEntry::User{boost::none, id, MonitoredEntry::Password(password)};
}

// The entries of a /proc/self folder that `keep` accepts.
template <class Keep>
std::size_t CountEntries(const char* folder, Keep keep) {
    std::size_t count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.' && keep(std::string(folder) + "/" + entry->d_name)) ++count;
        ::closedir(dir);
    }
    return count;
}

std::size_t Threads() {
    return CountEntries("/proc/self/task", [](const std::string&) { return true; });
}

// Both ends of every connection between the client and the fake are sockets of this process.
std::size_t Sockets() {
    return CountEntries("/proc/self/fd", [](const std::string& link) {
        char target[64] = {};
        return ::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
               std::string(target).rfind("socket:", 0) == 0;
    });
}

TEST(OmbrelAgainstMachine, FromMachineSettingsToDeletingTheDocument) {
    fakemachine::Machine machine;
    machine.SetMachineName("Lobby MFP");
    machine.AddUser({"alice", "Alice", "s3cret", true});
    machine.AddUser({"bob", "Bob", "hunter2", false});
    fakemachine::ItemSpec spec;
    spec.voice = true;
    const std::string guid = machine.AddItem("alice", spec);

    const MonitoredEntry::MFP mfp{boost::none, u"127.0.0.1", static_cast<std::int32_t>(machine.HttpPort()),
                                  boost::none, false};
    const OB::Ombrel ombrel(mfp);
    const MonitoredEntry::User alice = UserOf(u"alice", u"s3cret");

    EXPECT_EQ(ombrel.GetMachineSettings(kTimeout)->MachineName, "Lobby MFP");
    const auto users = ombrel.GetUserList(kTimeout);
    ASSERT_EQ(users->size(), 2u);
    EXPECT_EQ(users->at(0).UserName, "alice");
    EXPECT_EQ(ombrel.GetUserInfo(alice, kTimeout)->DisplayName, "Alice");

    // The machine unscrambles the password keyed by the request's own Date.
    EXPECT_TRUE(ombrel.Authenticate(alice, kTimeout));
    EXPECT_FALSE(ombrel.Authenticate(UserOf(u"alice", u"wrong"), kTimeout));

    boost::asio::io_context io;
    boost::asio::ip::udp::socket listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::u16string feedPath =
        ombrel.SubscribeToRSSFeed(listener.local_endpoint().port(), alice, kTimeout);
    const auto subscription = machine.Subscription("alice");
    ASSERT_TRUE(subscription);
    EXPECT_EQ(subscription->first, listener.local_endpoint().port());
    EXPECT_EQ(feedPath, Wide(subscription->second));

    const auto feed = ombrel.GetRSSFeed(alice, feedPath, kTimeout);
    ASSERT_EQ(feed->ItemList().size(), 1u);
    const RSS::Item& item = feed->ItemList().front();
    EXPECT_EQ(item.Guid(), guid);
    EXPECT_TRUE(feed->IsValid());

    const auto thumbnail = ombrel.GetThumbnail(alice, Wide(item.Description()), kTimeout);
    ASSERT_NE(thumbnail->GetBitmap(), nullptr);
    EXPECT_FALSE(thumbnail->GetBitmap()->isNull());
    EXPECT_FALSE(ombrel.GetImage(alice, Wide(item.Enclosure()), kTimeout)->empty());

    testkit::TempDir folder;
    std::u16string path = (folder.Path() / "prev").u16string();
    ASSERT_FALSE(ombrel.DownloadImage(alice, path, Wide(guid), u"0102030405", 7, kTimeout));
    EXPECT_EQ(testkit::ReadFile(path).rfind("%PDF", 0), 0u) << "saved as " << std::filesystem::path(path);

    ombrel.Print(alice, Wide(guid), kTimeout);
    ASSERT_EQ(machine.Prints().size(), 1u);
    EXPECT_EQ(machine.Prints().front().document, guid);

    ombrel.Delete(alice, Wide(guid), kTimeout);
    EXPECT_FALSE(machine.HasItem("alice", guid));
    EXPECT_TRUE(ombrel.GetRSSFeed(alice, feedPath, kTimeout)->ItemList().empty());

    ombrel.UnsubscribeToRSSFeed(alice, kTimeout);
    EXPECT_FALSE(machine.Subscription("alice"));
}

TEST(OmbrelAgainstMachine, TheMachinesRefusalsArriveAsTheirExceptions) {
    fakemachine::Machine machine;
    machine.AddUser({"bob", "Bob", "hunter2", false});
    const std::string guid = machine.AddItem("bob", {});
    const OB::Ombrel ombrel(MonitoredEntry::MFP{
        boost::none, u"127.0.0.1", static_cast<std::int32_t>(machine.HttpPort()), boost::none, false});
    const MonitoredEntry::User bob = UserOf(u"bob", u"hunter2");

    EXPECT_THROW(ombrel.GetUserInfo(UserOf(u"nobody", u"x"), kTimeout), OB::MissingUser);
    EXPECT_THROW(ombrel.UnsubscribeToRSSFeed(bob, kTimeout), OB::MissingRSSFeed);
    EXPECT_THROW(ombrel.Delete(bob, Wide(guid), kTimeout), HTTP::NoAuthority);  // bob may not delete
    EXPECT_TRUE(machine.HasItem("bob", guid));
    fakemachine::Script busy;
    busy.result = "FAIL_MACHINE_BUSY";
    machine.SetScript("GETMACHINESETTINGS", busy);
    EXPECT_THROW(ombrel.GetMachineSettings(kTimeout), OB::MachineBusy);
}

// A refused request closes its connection on the way out: the library's watchdog thread ends with
// it, and the fake, which keeps its end until the client closes, drops it too. Left open, both
// would last until the receive time-out, far beyond any wait here.
TEST(OmbrelAgainstMachine, ARefusedRequestClosesItsConnectionAtOnce) {
    const HTTP::Timeout patient{2000, 0, 600000, 600000};
    fakemachine::Machine machine({.holdLimit = std::chrono::minutes(10)});
    machine.AddUser({"alice", "Alice", "s3cret", true});
    const std::string guid = machine.AddItem("alice", {});
    const std::u16string feedPath = Wide(machine.Subscribe("alice", 9));
    const OB::Ombrel ombrel(MonitoredEntry::MFP{
        boost::none, u"127.0.0.1", static_cast<std::int32_t>(machine.HttpPort()), boost::none, false});
    const MonitoredEntry::User alice = UserOf(u"alice", u"s3cret");
    testkit::TempDir folder;

    fakemachine::Script html, forbidden, failing;
    html.contentType = "text/html";
    forbidden.statusLine = "HTTP/1.0 403 Forbidden";
    failing.statusLine = "HTTP/1.0 503 Service Unavailable";
    struct Case {
        const char* route;
        fakemachine::Script refusal;
        std::function<void()> refused;  // the request, expecting its exception
    };
    const Case cases[] = {
        {"GETUSERINFO", html,
         [&] { EXPECT_THROW(ombrel.GetUserInfo(alice, patient), HTTP::InvalidResponse); }},
        {"FEED", forbidden,
         [&] { EXPECT_THROW(ombrel.GetRSSFeed(alice, feedPath, patient), HTTP::NoAuthority); }},
        {"KVD=1", failing,
         [&] {
             std::u16string path = (folder.Path() / "doc").u16string();
             EXPECT_THROW(ombrel.DownloadImage(alice, path, Wide(guid), u"0102030405", 7, patient),
                          HTTP::ServerError);
         }},
        // The document that RequestImage leaves open goes with a save that fails.
        {"",
         {},
         [&] {
             ASSERT_FALSE(ombrel.RequestImage(alice, Wide(guid), u"0102030405", 7));
             EXPECT_THROW(ombrel.SaveImage((folder.Path() / "missing" / "doc.pdf").u16string()), HTTP::Error);
         }},
    };

    // A request that went through leaves the process as it will be after each refused one.
    ASSERT_EQ(ombrel.GetUserInfo(alice, patient)->DisplayName, "Alice");
    const std::size_t threads = Threads();
    const std::size_t sockets = Sockets();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        if (*c.route) machine.SetScript(c.route, c.refusal);
        c.refused();
        EXPECT_TRUE(testkit::WaitUntil([&] { return Threads() <= threads; }))
            << Threads() << " threads, " << threads << " before";
        EXPECT_TRUE(testkit::WaitUntil([&] { return Sockets() <= sockets; }))
            << Sockets() << " sockets, " << sockets << " before";
    }
    // Refused once each: the machine saw every request, and the client is still usable.
    EXPECT_EQ(machine.Log().size(), 5u);
    EXPECT_EQ(ombrel.GetRSSFeed(alice, feedPath, patient)->ItemList().size(), 1u);
}

}  // namespace
