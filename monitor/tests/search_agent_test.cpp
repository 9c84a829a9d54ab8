/*
 * Tests SearchAgent by handing it a Library of three recording functions instead of the linked
 * one. The global g_stub holds what those functions answer next: result, status, last error, the
 * selected record, the list and its count. It also records how they were called: owner, mode,
 * flag, and how many frees happened and on which pointer. StubGet serves GetSelected and Select,
 * StubList serves Search and NewSearch, and StubFree takes the list back. The fixture resets
 * g_stub before each test, because every test shares it.
 */
#include <gtest/gtest.h>

#include <optional>

#include <boost/exception/get_error_info.hpp>

#include "Tessel/Exceptions.h"
#include "Tessel/Utility/SearchAgent.h"
#include "Tessel/config/Config.h"
#include "platform/last_error.h"

namespace {

using Tessel::SearchAgent;
using Tessel::MonitoredEntry::MFP;

// What the stand-in library answers next, and what it was called with.
struct Recorder {
    // Answers
    std::int32_t result = 0;
    // In these tests, status 2 makes the agent throw communication_failure and status 4 makes it
    // throw SystemError with the last error. Other statuses, and a result of 1, throw nothing.
    std::int32_t status = 0;
    std::uint32_t lastError = 0;
    tagSCLMFPADDRW record{};
    std::vector<tagSCLMFPADDRW> list;
    bool nullList = false;
    // A set count overrides the list's size, so a test can report a count that disagrees with the
    // list.
    std::optional<std::int32_t> count;  // none: the list's size
    // Calls
    int getCalls = 0, listCalls = 0, frees = 0;
    // owner and freed start at 1 rather than null, so a recorded null can be told apart from no
    // call at all.
    void* owner = reinterpret_cast<void*>(1);
    std::int32_t mode = -1, reserved = -1, flag = -1;
    const tagSCLMFPADDRW* freed = reinterpret_cast<const tagSCLMFPADDRW*>(1);
    tagSCLMFPADDRW* handedOut = nullptr;
};
Recorder g_stub;

std::int32_t StubGet(void* owner, tagSCLMFPADDRW* record, std::int32_t mode, std::int32_t reserved,
                     std::int32_t* status) {
    ++g_stub.getCalls;
    g_stub.owner = owner;
    g_stub.mode = mode;
    g_stub.reserved = reserved;
    *record = g_stub.record;
    *status = g_stub.status;
    // The last error is set before returning, so the agent can read it when the status is 4.
    platform::SetLastError(g_stub.lastError);
    return g_stub.result;
}

tagSCLMFPADDRW* StubList(void* owner, std::int32_t flag, std::int32_t* count, std::int32_t* status) {
    ++g_stub.listCalls;
    g_stub.owner = owner;
    g_stub.flag = flag;
    *status = g_stub.status;
    *count = g_stub.count.value_or(static_cast<std::int32_t>(g_stub.list.size()));
    platform::SetLastError(g_stub.lastError);
    if (g_stub.nullList) return nullptr;
    // Each call hands out a fresh array; handedOut keeps it, so tests can check that the same
    // pointer comes back to StubFree.
    g_stub.handedOut = new tagSCLMFPADDRW[g_stub.list.size() + 1];
    std::copy(g_stub.list.begin(), g_stub.list.end(), g_stub.handedOut);
    return g_stub.handedOut;
}

void StubFree(tagSCLMFPADDRW* list) {
    ++g_stub.frees;
    g_stub.freed = list;
    delete[] list;
}

const SearchAgent::Library kStub{&StubGet, &StubList, &StubFree};

// The whole field is zero-filled first; the text is copied without a bound, so it must fit within
// capacity.
void SetText(char16_t* field, std::size_t capacity, std::u16string_view text) {
    std::fill(field, field + capacity, u'\0');
    std::copy(text.begin(), text.end(), field);
}

tagSCLMFPADDRW Record(std::u16string_view ipv4, std::u16string_view name, std::u16string_view netbios,
                      std::uint16_t http = 80, std::uint16_t https = 443) {
    tagSCLMFPADDRW record{};
    SetText(record.IPv4Address, 16, ipv4);
    SetText(record.MachineName, 44, name);
    SetText(record.NetBIOSName, 16, netbios);
    SetText(record.IPv6Address, 40, u"fe80::1");
    SetText(record.RomVersion, 20, u"1.00");
    record.HTTPPort = http;
    record.HTTPSPort = https;
    return record;
}

class SearchAgentTest : public ::testing::Test {
protected:
    // A new Recorder per test clears the answers and calls left by the previous test.
    SearchAgentTest() { g_stub = Recorder{}; }
};

TEST_F(SearchAgentTest, RecordsBecomeMachinesWithTheNameOrElseTheNetBiosName) {
    struct Case {
        tagSCLMFPADDRW record;
        bool ssl;
        MFP expected;
    };
    // Every field is filled to its end with no NUL, so the agent must bound each read by the
    // field's size. The expected machine therefore has exactly 44 name characters and 16 host
    // characters.
    tagSCLMFPADDRW full{};
    std::fill(std::begin(full.IPv4Address), std::end(full.IPv4Address), u'1');
    std::fill(std::begin(full.IPv6Address), std::end(full.IPv6Address), u'6');
    std::fill(std::begin(full.MachineName), std::end(full.MachineName), u'\xFF2E');
    std::fill(std::begin(full.NetBIOSName), std::end(full.NetBIOSName), u'b');
    std::fill(std::begin(full.RomVersion), std::end(full.RomVersion), u'r');
    full.HTTPPort = 65535;
    full.HTTPSPort = 1;
    // The machine name wins; an empty name falls back to the NetBIOS name, and if both are empty
    // there is no name. Ports are copied as given, and the SSL flag comes from the machine passed
    // to the constructor, not from the record.
    const Case cases[] = {
        {Record(u"10.0.0.1", u"MFP-1", u"NB1"), false,
         MFP(std::u16string(u"MFP-1"), u"10.0.0.1", 80, 443, false)},
        {Record(u"10.0.0.2", u"", u"NB2"), false, MFP(std::u16string(u"NB2"), u"10.0.0.2", 80, 443, false)},
        {Record(u"10.0.0.3", u"", u""), false, MFP(boost::none, u"10.0.0.3", 80, 443, false)},
        {Record(u"10.0.0.4", u"複合機", u"", 8080, 0), false,
         MFP(std::u16string(u"複合機"), u"10.0.0.4", 8080, 0, false)},
        {Record(u"10.0.0.5", u"S", u""), true, MFP(std::u16string(u"S"), u"10.0.0.5", 80, 443, true)},
        // Full-width texts without NUL are read within their fields only.
        {full, false, MFP(std::u16string(44, u'\xFF2E'), std::u16string(16, u'1'), 65535, 1, false)},
    };
    for (const Case& c : cases) {
        // The label narrows the first eight IPv4 characters to char.
        SCOPED_TRACE(std::string(c.record.IPv4Address, c.record.IPv4Address + 8));
        g_stub.result = 1;
        g_stub.record = c.record;
        SearchAgent agent(nullptr, MFP(std::u16string(u"default"), u"host", 1, 2, c.ssl), kStub);
        EXPECT_TRUE(agent.GetSelected() == c.expected);
    }
    // GetSelected asks with mode 1, and Select asks with mode 2.
    EXPECT_EQ(g_stub.mode, 1);
    EXPECT_EQ(g_stub.reserved, 0);
    EXPECT_EQ(g_stub.owner, nullptr);
}

TEST_F(SearchAgentTest, SelectTurnsFailureStatusesIntoExceptions) {
    // Any pointer serves as the owner here; it is only passed through as void*.
    QWidget* owner = reinterpret_cast<QWidget*>(&g_stub);
    SearchAgent agent(owner, SearchAgent::DefaultMachine(), kStub);

    g_stub.result = 1;
    EXPECT_TRUE(agent.Select());
    EXPECT_EQ(g_stub.owner, static_cast<void*>(owner));
    EXPECT_EQ(g_stub.mode, 2);
    EXPECT_EQ(g_stub.reserved, 0);

    g_stub.result = 0;
    // With result 0, statuses 0, 1, 3 and -1 return false without throwing.
    for (std::int32_t status : {0, 1, 3, -1}) {
        g_stub.status = status;
        EXPECT_FALSE(agent.Select()) << status;
    }

    g_stub.status = 2;
    try {
        agent.Select();
        ADD_FAILURE() << "status 2 must throw";
    } catch (const vantrel::communication_failure& failure) {
        // The exception carries the fixed file text "Utility/SearchAgent" and a line number.
        const char* const* file = boost::get_error_info<boost::throw_file>(failure);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(*file, "Utility/SearchAgent");
        EXPECT_NE(boost::get_error_info<boost::throw_line>(failure), nullptr);
    }

    g_stub.status = 4;
    g_stub.lastError = 5;
    try {
        agent.Select();
        ADD_FAILURE() << "status 4 must throw";
    } catch (const Tessel::SystemError& failure) {
        EXPECT_EQ(failure.code().value(), 5);
        const char* const* file = boost::get_error_info<boost::throw_file>(failure);
        ASSERT_NE(file, nullptr);
        EXPECT_STREQ(*file, "Utility/SearchAgent");
    }
}

TEST_F(SearchAgentTest, NothingSelectedGivesTheEmptyRecordsMachine) {
    g_stub.result = 0;
    g_stub.status = 0;
    // With result 0 the record is not read, so none of these values reach the machine.
    g_stub.record = Record(u"10.9.9.9", u"garbage", u"garbage", 1, 2);  // written, yet not to be read
    SearchAgent agent(nullptr, SearchAgent::DefaultMachine(), kStub);
    EXPECT_TRUE(agent.GetSelected() == MFP(boost::none, u"", 0, 0, false));

    g_stub.status = 2;
    // A status of 2 makes GetSelected throw even though the result is 0.
    EXPECT_THROW(agent.GetSelected(), vantrel::communication_failure);
}

TEST_F(SearchAgentTest, SearchConvertsTheListInOrderAndReleasesItOnce) {
    SearchAgent agent(nullptr, SearchAgent::DefaultMachine(), kStub);
    g_stub.list = {Record(u"10.0.0.3", u"C", u""), Record(u"10.0.0.1", u"", u"A"),
                   Record(u"10.0.0.2", u"", u"")};
    // found refers to the list held inside the agent.
    const std::vector<MFP>& found = agent.Search();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].GetHost(), u"10.0.0.3");
    EXPECT_TRUE(found[1].GetName() == std::u16string(u"A"));
    EXPECT_FALSE(found[2].GetName());
    EXPECT_EQ(g_stub.flag, 1);
    EXPECT_EQ(g_stub.owner, nullptr);
    EXPECT_EQ(g_stub.frees, 1);
    // Search converts the list in order and releases it once, with the same pointer it received.
    EXPECT_EQ(g_stub.freed, g_stub.handedOut);

    // A second search replaces the list, in copies of the agent too.
    SearchAgent copy = agent;
    g_stub.list = {Record(u"10.0.0.9", u"Z", u"")};
    agent.Search();
    // The copy's own Search asks the library again and gets the new one-element list.
    ASSERT_EQ(copy.Search().size(), 1u);
    EXPECT_EQ(copy.Search()[0].GetHost(), u"10.0.0.9");

    // A negative count converts nothing.
    g_stub.frees = 0;
    g_stub.list = {Record(u"10.0.0.1", u"A", u"")};
    // A count of -5 gives an empty result, and the list is still released once.
    g_stub.count = -5;
    EXPECT_TRUE(agent.Search().empty());
    EXPECT_EQ(g_stub.frees, 1);
}

TEST_F(SearchAgentTest, ANullListIsEmptyWhateverTheCountAndIsReleasedToo) {
    SearchAgent agent(nullptr, SearchAgent::DefaultMachine(), kStub);
    g_stub.list = {Record(u"10.0.0.1", u"A", u"")};
    ASSERT_EQ(agent.Search().size(), 1u);

    g_stub.nullList = true;
    // With a null list, even a count of 5 gives nothing, and free is still called once, with null.
    g_stub.count = 5;
    g_stub.status = 1;
    g_stub.frees = 0;
    EXPECT_TRUE(agent.Search().empty());
    EXPECT_EQ(g_stub.frees, 1);
    EXPECT_EQ(g_stub.freed, nullptr);

    g_stub.status = 2;
    g_stub.frees = 0;
    EXPECT_THROW(agent.Search(), vantrel::communication_failure);
    // The release happens before the exception leaves Search.
    EXPECT_EQ(g_stub.frees, 1) << "released on the way out of the exception too";

    g_stub.status = 4;
    g_stub.lastError = 126;
    g_stub.frees = 0;
    try {
        agent.Search();
        ADD_FAILURE() << "status 4 must throw";
    } catch (const Tessel::SystemError& failure) {
        EXPECT_EQ(failure.code().value(), 126);
    }
    EXPECT_EQ(g_stub.frees, 1);
}

TEST_F(SearchAgentTest, NewSearchAsksForASearchAndReleasesTheListUnread) {
    int owner = 0;
    SearchAgent agent(reinterpret_cast<QWidget*>(&owner), SearchAgent::DefaultMachine(), kStub);
    g_stub.list = {Record(u"10.0.0.1", u"A", u"")};
    // NewSearch asks with flag 0 and releases the list without converting it.
    agent.NewSearch();
    EXPECT_EQ(g_stub.flag, 0);
    EXPECT_EQ(g_stub.owner, &owner);
    EXPECT_EQ(g_stub.frees, 1);
    EXPECT_EQ(g_stub.freed, g_stub.handedOut);

    // A null list: statuses 0, 1 and others are no error; 2 and 4 throw; nothing is released.
    g_stub.nullList = true;
    g_stub.frees = 0;
    for (const std::int32_t status : {0, 1, 3}) {
        g_stub.status = status;
        EXPECT_NO_THROW(agent.NewSearch()) << status;
    }
    g_stub.status = 2;
    EXPECT_THROW(agent.NewSearch(), vantrel::communication_failure);
    g_stub.status = 4;
    EXPECT_THROW(agent.NewSearch(), Tessel::SystemError);
    // Unlike Search, NewSearch does not call free on a null list.
    EXPECT_EQ(g_stub.frees, 0);
}

TEST_F(SearchAgentTest, DefaultsAreTheLinkedLibraryAndTheConfiguredMachine) {
    // The default machine is the configured default entry's machine, and Linked points at the
    // three SCL functions.
    EXPECT_TRUE(SearchAgent::DefaultMachine() ==
                Tessel::Config::GetInstance().GetDefaultEntryProperty().GetMFP());
    const SearchAgent::Library& linked = SearchAgent::Linked();
    EXPECT_EQ(linked.GetMfpAddr, &SCLGetMfpAddrW);
    EXPECT_EQ(linked.GetMfpAddrList, &SCLGetMfpAddrListW);
    EXPECT_EQ(linked.FreeMfpAddrList, &SCLFreeMfpAddrListW);
}

}  // namespace
