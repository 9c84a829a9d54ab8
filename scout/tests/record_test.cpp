/*
 * Checks the fixed device record: its byte layout, what ResetMfpAddr leaves in it, how its text
 * fields are converted from UTF-8, cleaned and cut, and how lists of records are sorted and
 * searched by IPv4 address. Fresh fills the record with 0x5A before resetting, so any byte the
 * reset misses shows up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "mfpprofile.h"

namespace {

using scout::CMfpAddr;
using scout::MfpText;

CMfpAddr Fresh() {
    CMfpAddr record;
    std::memset(&record, 0x5A, sizeof record);
    scout::ResetMfpAddr(record);
    return record;
}

// The text capacities used below, 16, 40, 44, 16 and 20 UTF-16 units, come to 272 bytes. Two
// 16-bit ports bring the total to 276, with HTTPSPort at 274 as the last field.
TEST(DeviceRecord, IsTheSharedTwoHundredSeventySixByteLayout) {
    static_assert(std::is_same_v<CMfpAddr, tagSCLMFPADDRW>);
    static_assert(std::is_trivially_copyable_v<CMfpAddr> && std::is_standard_layout_v<CMfpAddr>);
    EXPECT_EQ(sizeof(CMfpAddr), 276u);
    EXPECT_EQ(offsetof(CMfpAddr, MachineName), 112u);
    EXPECT_EQ(offsetof(CMfpAddr, HTTPSPort), 274u);
}

TEST(DeviceRecord, StartsEmptyWithTheDefaultPorts) {
    const CMfpAddr record = Fresh();
    EXPECT_EQ(record.HTTPPort, 80);
    EXPECT_EQ(record.HTTPSPort, 443);
    for (MfpText which :
         {MfpText::IPv4, MfpText::IPv6, MfpText::MachineName, MfpText::NetBIOSName, MfpText::RomVersion})
        EXPECT_TRUE(scout::GetMfpText(record, which).empty());
    // Every byte before the ports must be zero, not only the first unit of each text.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (std::size_t i = 0; i < 272; ++i)
        ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

// Each text keeps at most its limit of units and clears the rest of its capacity: MachineName
// holds 40 of 44, RomVersion 16 of 20. A shorter text set afterwards must not leave the tail of
// the longer one behind.
TEST(DeviceRecord, TextsAreCutToTheirLimitsAndEndWithNul) {
    struct Case {
        MfpText which;
        std::size_t limit;
        const char16_t* field;
        std::size_t capacity;
    };
    CMfpAddr record = Fresh();
    const Case cases[] = {
        {MfpText::IPv4, 15, record.IPv4Address, 16},
        {MfpText::IPv6, 39, record.IPv6Address, 40},
        {MfpText::MachineName, 40, record.MachineName, 44},
        {MfpText::NetBIOSName, 15, record.NetBIOSName, 16},
        {MfpText::RomVersion, 16, record.RomVersion, 20},
    };
    for (const Case& c : cases) {
        scout::SetMfpText(record, c.which, std::string(50, 'x'));
        EXPECT_EQ(scout::GetMfpText(record, c.which), std::u16string(c.limit, u'x'));
        for (std::size_t i = c.limit; i < c.capacity; ++i)
            EXPECT_EQ(c.field[i], u'\0') << "unit " << i;
        scout::SetMfpText(record, c.which, "short");
        EXPECT_EQ(scout::GetMfpText(record, c.which), u"short");
    }
    EXPECT_EQ(record.HTTPPort, 80) << "texts never run into the ports";
}

// Control characters such as CR, LF, tab, DEL and 0x01 are dropped, and an invalid byte becomes
// U+FFFD. Under the 40-unit MachineName limit, 39 letters plus a two-unit surrogate pair would
// need 41 units, so the pair is dropped; with 38 letters it fits exactly.
TEST(DeviceRecord, TextsAreConvertedCleanedAndCutAtACharacterBoundary) {
    const std::pair<std::string, std::u16string> cases[] = {
        {"\xE8\xA4\x87\xE5\x90\x88\xE6\xA9\x9F", u"複合機"},
        {"A\r\n[Address1]\x7F\tB\x01", u"A[Address1]B"},
        {"bad\xFF", u"bad\uFFFD"},
        // A pair that the cut would split goes whole; one that fits stays.
        {std::string(39, 'a') + "\xF0\x9F\x98\x80", std::u16string(39, u'a')},
        {std::string(38, 'a') + "\xF0\x9F\x98\x80", std::u16string(38, u'a') + u"\U0001F600"},
    };
    for (const auto& [text, expected] : cases) {
        CMfpAddr record = Fresh();
        scout::SetMfpText(record, MfpText::MachineName, text);
        EXPECT_EQ(scout::GetMfpText(record, MfpText::MachineName), expected);
    }
}

std::vector<CMfpAddr> Records(std::initializer_list<std::pair<const char*, const char*>> rows) {
    std::vector<CMfpAddr> list;
    for (const auto& [ipv4, name] : rows) {
        CMfpAddr record = Fresh();
        scout::SetMfpText(record, MfpText::IPv4, ipv4);
        scout::SetMfpText(record, MfpText::MachineName, name);
        list.push_back(record);
    }
    return list;
}

std::vector<std::u16string> Names(const std::vector<CMfpAddr>& list) {
    std::vector<std::u16string> names;
    for (const CMfpAddr& record : list)
        names.emplace_back(scout::GetMfpText(record, MfpText::MachineName));
    return names;
}

TEST(DeviceRecord, SortingPutsShorterAddressesFirstAndKeepsEqualOnesInOrder) {
    std::vector<CMfpAddr> list = Records({{"192.168.0.2", "c"},
                                          {"10.0.0.10", "b"},
                                          {"10.0.0.9", "a"},
                                          {"10.0.0.10", "b2"},
                                          {"10.0.0.1", "a0"}});
    scout::SortMfpAddrs(list);
    EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"a0", u"a", u"b", u"b2", u"c"}));
}

TEST(DeviceRecord, FindingComparesWithoutCase) {
    const std::vector<CMfpAddr> list = Records({{"10.0.0.5", "a"}, {"fe.AB", "b"}, {"10.0.0.5", "c"}});
    EXPECT_EQ(scout::FindMfpAddr(list, u"10.0.0.5"), 0);
    EXPECT_EQ(scout::FindMfpAddr(list, u"FE.ab"), 1);
    EXPECT_EQ(scout::FindMfpAddr(list, u"10.0.0.50"), -1);
    EXPECT_EQ(scout::FindMfpAddr(list, u""), -1);
    EXPECT_EQ(scout::FindMfpAddr({}, u"10.0.0.5"), -1);
}

}  // namespace
