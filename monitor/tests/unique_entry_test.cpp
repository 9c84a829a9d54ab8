/*
 * Tests vantrel's unique-entry creation. create_unique_directory names a new folder from a prefix,
 * a stamp from the library's clock and an eight-digit counter. It tries counters in order until an
 * unused name is made, and it builds missing parents with mode 0700. The fixture fixes the clock
 * so expected names are exact, and the last two tests drive unique_entry_creator through custom
 * traits and through the real clock.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>

#include "Tessel/filesystem/unique_entry.h"
#include "model_test_support.h"
#include "vantrel/exception.h"

namespace {

namespace vfs = vantrel::filesystem;

class UniqueDirectoryTest : public ::testing::Test {
protected:
    modeltest::TempFolder root;

    void SetUp() override {
        // With one fixed instant, every name in a test shares the same stamp, and only the counter
        // tells the names apart.
        vfs::set_clock([] {
            return boost::posix_time::ptime(boost::gregorian::date(2009, 1, 5),
                                            boost::posix_time::hours(10) + boost::posix_time::minutes(2) +
                                                boost::posix_time::seconds(3) +
                                                boost::posix_time::microseconds(45));
        });
    }
    // Clearing the clock restores the library's default clock for later tests.
    void TearDown() override { vfs::set_clock({}); }
};

TEST_F(UniqueDirectoryTest, CountersRunWithinOneInstantAndSkipTakenNames) {
    const std::string parent = root.Str() + "/a/b";
    const auto first = vfs::create_unique_directory(parent, "prev");
    EXPECT_EQ(first->string(), parent + "/prev2009010510234500000000");
    const auto second = vfs::create_unique_directory(parent, "prev");
    EXPECT_EQ(second->string(), parent + "/prev2009010510234500000001");

    // A folder made beforehand under counter 00000000 makes the next name move on to 00000001.
    std::filesystem::create_directory(parent + "/doc2009010510234500000000");
    EXPECT_EQ(vfs::create_unique_directory(parent, "doc")->string(), parent + "/doc2009010510234500000001");

    // Missing parents are made, and everything made is private.
    for (const std::string& path : {root.Str() + "/a", parent, first->string(), second->string()})
        EXPECT_EQ(modeltest::Mode(path), 0700u) << path;
}

TEST_F(UniqueDirectoryTest, AFileInTheWayIsTheFileSystemsError) {
    // A plain file at the first name is not skipped the way a folder is: creation fails with the
    // file system's error.
    modeltest::WriteFile(root.Path() / "x2009010510234500000000", "");
    EXPECT_THROW(vfs::create_unique_directory(root.Str(), "x"), boost::filesystem::filesystem_error);
    // A parent path that runs through a file fails the same way.
    modeltest::WriteFile(root.Path() / "file", "");
    EXPECT_THROW(vfs::create_unique_directory(root.Str() + "/file/sub", "x"),
                 boost::filesystem::filesystem_error);
}

TEST_F(UniqueDirectoryTest, AParentOfAnotherUserIsRefused) {
    if (!modeltest::IsRoot()) GTEST_SKIP() << "only root can give a folder to another user";
    const std::string parent = root.Str() + "/theirs";
    std::filesystem::create_directory(parent);
    // Giving the parent to uid 65534 makes it another user's folder. Creation there is refused,
    // and nothing is made inside it.
    ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0);
    EXPECT_THROW(vfs::create_unique_directory(parent, "x"), boost::filesystem::filesystem_error);
    EXPECT_TRUE(std::filesystem::is_empty(parent));
}

TEST(UniqueEntryCreator, EveryCounterTakenIsARuntimeError) {
    struct Taken : vfs::entry_traits<std::string> {
        // Records every path tried. Because create returns false each time, every name counts as
        // taken.
        mutable std::vector<std::string> tried;
        std::string name(const std::string& counter) const override { return "n" + counter; }
        bool create(const std::string& path) const override {
            tried.push_back(path);
            return false;
        }
    } taken;
    // With a limit of 3 the creator tries counters 0, 1 and 2, each zero-padded to eight digits,
    // and then throws.
    EXPECT_THROW(vfs::unique_entry_creator<std::string>(taken, 3).create(), vantrel::runtime_error);
    EXPECT_EQ(taken.tried, (std::vector<std::string>{"n00000000", "n00000001", "n00000002"}));
}

TEST(UniqueEntryCreator, TheRealClockGivesDigitsOnly) {
    modeltest::TempFolder root;
    const auto path = vfs::create_unique_directory(root.Str(), "p");
    const std::string name = path->filename().string();
    // The name holds the one-letter prefix plus at least sixteen more characters. The real stamp
    // may contain the hex letters A to F.
    ASSERT_GT(name.size(), 1u + 8 + 8);
    for (char c : name.substr(1))
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << name;
    EXPECT_TRUE(std::filesystem::is_directory(path->string()));
}

}  // namespace
