/*
 * Tests the per-thread last-error cell, the mapping from errno values to Win32-style codes, their
 * messages, and a Boost error category that describes those codes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/error_category.h"
#include "platform/error_codes.h"
#include "platform/last_error.h"

namespace {

TEST(LastError, EachThreadHasItsOwnCell) {
    platform::SetLastError(87);
    // The other thread reads its own cell, which starts at zero. Its write never reaches this
    // thread's cell, which keeps 87.
    std::uint32_t seenByOther = 1;
    std::thread([&] {
        seenByOther = platform::GetLastError();
        platform::SetLastError(12002);
    }).join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(platform::GetLastError(), 87u);
}

TEST(ErrorCodes, ErrnoMapsToWin32Numbering) {
    // EACCES and EPERM share one code, and errno 0 maps to 0.
    const std::pair<int, std::uint32_t> cases[] = {
        {0, 0},        {ENOENT, 2},         {ENOTDIR, 3},          {EACCES, 5},
        {EPERM, 5},    {ENOMEM, 8},         {EEXIST, 183},         {EINVAL, 87},
        {ENOSPC, 112}, {ETIMEDOUT, 1460},   {ECONNREFUSED, 12029}, {ECONNRESET, 12031},
        {EPROTO, 13},  {EADDRINUSE, 10048},
    };
    for (const auto& [e, code] : cases)
        EXPECT_EQ(platform::error::FromErrno(e), code) << "errno " << e;
}

TEST(ErrorCodes, SocketCallersKeepErrnoValuesTheMappingDoesNotKnow) {
    // FromErrno turns EPROTO into 13 above, but FromErrnoOrSelf hands EPROTO back unchanged.
    // Values the table knows, such as EADDRINUSE and ENOENT, are still mapped.
    EXPECT_EQ(platform::error::FromErrnoOrSelf(EADDRINUSE), 10048u);
    EXPECT_EQ(platform::error::FromErrnoOrSelf(ENOENT), 2u);
    EXPECT_EQ(platform::error::FromErrnoOrSelf(EPROTO), static_cast<std::uint32_t>(EPROTO));
}

TEST(ErrorCodes, MessagesNameKnownCodesAndNumberOthers) {
    EXPECT_EQ(platform::error::Message(12002), "The operation timed out.");
    EXPECT_EQ(platform::error::Message(4242), "error 4242");
}

TEST(ErrorCodes, Win32CategoryDescribesCodesAsMessageDoes) {
    const boost::system::error_category& category = platform::error::Win32Category();
    EXPECT_STREQ(category.name(), "win32");
    EXPECT_EQ(category.message(12002), platform::error::Message(12002));
    EXPECT_EQ(category.message(4242), "error 4242");
    // The category must differ from the system one because the same number means different things
    // in errno and Win32 numbering. Code 0 counts as success and any other as failure.
    EXPECT_NE(category, boost::system::system_category()) << "errno numbering would misname the codes";
    EXPECT_FALSE(boost::system::error_code(0, category).failed());
    EXPECT_TRUE(boost::system::error_code(5, category).failed());
}

}  // namespace
