/*
 * Checks the XML tag table: every name sits at its fixed index, lookups by name match only
 * exactly, and out-of-range indexes give null. The parser, given tags in other letter cases, still
 * finds them by the table's upper-case names.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tessel/HTTP/Parser.h"
#include "Tessel/HTTP/TagTable.h"
#include "obxxpars/obxxpars.h"

namespace {

using Tessel::HTTP::XML::TagTable;

// The protocol's vocabulary, by tag number.
const char* const kExpected[] = {
    "A",          "CATEGORY",    "CHANNEL",     "COMMAND",  "COUNT",          "DESCRIPTION",
    "DETAILS",    "DISPLAYNAME", "ENCLOSURE",   "FEEDATOM", "FEEDRSS",        "GENERATOR",
    "GUESTLOGIN", "GUID",        "IMG",         "ITEM",     "LANGUAGE",       "LASTBUILDDATE",
    "LINK",       "LISTENPORT",  "MACHINENAME", "MFPID",    "PARAM",          "PASSWORD",
    "PUBDATE",    "REQUEST",     "RESPONSE",    "RESULT",   "SECURITYPOLICY", "TABLE",
    "TBODY",      "TD",          "TITLE",       "TR",       "USER",           "USERGROUP",
    "USERID",     "USERNAME",    "USER_NAME",
};

TEST(TagTable, EveryNameAtItsIndex) {
    // Ties the length of the expected list to kCount at compile time.
    static_assert(std::size(kExpected) == TagTable::kCount);
    const char* const* names = TagTable::Names();
    for (std::int32_t i = 0; i < TagTable::kCount; ++i) {
        ASSERT_NE(names[i], nullptr) << i;
        EXPECT_STREQ(names[i], kExpected[i]) << i;
        EXPECT_STREQ(TagTable::Name(i), kExpected[i]) << i;
        EXPECT_EQ(TagTable::Index(kExpected[i]), i) << kExpected[i];
    }
    // The name array ends with a null entry one past kCount.
    EXPECT_EQ(names[TagTable::kCount], nullptr);
    EXPECT_EQ(TagTable::Names(), names);  // one table for the whole process

    // Other letter cases, surrounding spaces and near-miss names all give kCount, the not-found
    // value.
    for (const char* outside : {"title", "Title", "TITLE ", " TITLE", "", "USER-NAME", "FOO", "TITLEX"}) {
        EXPECT_EQ(TagTable::Index(outside), TagTable::kCount) << '"' << outside << '"';
    }
    // Six characters with a trailing NUL do not match "TITLE", so the full length counts.
    EXPECT_EQ(TagTable::Index(std::string("TITLE\0", 6)), TagTable::kCount);
    EXPECT_EQ(TagTable::Name(-1), nullptr);
    EXPECT_EQ(TagTable::Name(TagTable::kCount), nullptr);
}

// The library looks parsed names up ignoring case, so a reply in lower case still walks by the
// table's names.
TEST(TagTable, LowerCaseRepliesMatchTheTable) {
    Tessel::HTTP::XML::Parser parser;
    // Mixed and lower case tags in the reply.
    ASSERT_TRUE(parser.Load("<response><Result>OK</Result><user><username>u1</username></user></response>"));
    const auto user = parser.FindFirst("USER");
    ASSERT_FALSE(user.IsEnd());
    // The found element reports the table's upper-case name, not the text of the reply.
    EXPECT_STREQ(user.Name(), "USER");
    const auto name = Tessel::HTTP::XML::Find(user, {"USERNAME"});
    ASSERT_FALSE(name.IsEnd());
    EXPECT_EQ((*name).GetString(), "u1");
    EXPECT_EQ((*parser.FindFirst("RESULT")).GetString(), "OK");
    // A name outside the table is never found, in either case.
    EXPECT_TRUE(parser.FindFirst("response").IsEnd());
}

}  // namespace
