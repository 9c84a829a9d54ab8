#include <gtest/gtest.h>

#include <string>

#include "Tessel/Exceptions.h"
#include "Tessel/HTTP/Query.h"
#include "obxxpars_test_support.h"

namespace {

using Tessel::HTTP::Query;

TEST(Query, ToStringEncodesTheFieldsInOrder) {
    if (!testsupport::BodyFunctionsWork()) {
        // Meanwhile the failure path: the body cannot be built, and no text comes out.
        Query query;
        query.Add("KVD", "3");
        try {
            (void)query.ToString();
            ADD_FAILURE() << "ToString returned a text";
        } catch (const Tessel::HTTP::SystemError& e) {
            EXPECT_EQ(e.code().value(), testsupport::kInvalidData);
        }
        GTEST_SKIP() << "obxxpars' request-body functions are still stubs (last error 13)";
    }
    EXPECT_EQ(Query().ToString(), "");

    Query query;
    query.Add("KVD", "3").Add("UN", "user name");
    EXPECT_EQ(query.ToString(), "KVD=3&UN=user+name");
    // Each call builds the text afresh; later fields follow in call order.
    query.Add("a&b", "c=d/e").Add("JP", "\xE5\xB1\xB1").Add("e", "");
    EXPECT_EQ(query.ToString(), "KVD=3&UN=user+name&a%26b=c%3Dd%2Fe&JP=%E5%B1%B1&e=");

    // Copies share the fields.
    Query copy = query;
    copy.Add("z", "1");
    EXPECT_EQ(copy.Handle(), query.Handle());
    EXPECT_EQ(query.ToString(), "KVD=3&UN=user+name&a%26b=c%3Dd%2Fe&JP=%E5%B1%B1&e=&z=1");
}

}  // namespace
