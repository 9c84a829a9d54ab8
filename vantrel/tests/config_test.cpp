/*
 * Tests the configuration store by subclassing it as TestStore, which declares keys, defaults, a
 * version, a path and optional conversion ranges in define(). Each test writes a file into a
 * per-test temporary folder, builds a TestStore on it and calls load, save or remove. It then
 * checks the values from get, the bytes on disk, the presence of config.tmp and config.bak, and
 * the file modes. The tests expect load to fill in values even when it also throws a typed
 * exception. They also expect an existing file to be rewritten only by save.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/program_options/errors.hpp>

#include "testkit/testkit.h"
#include "vantrel/config.h"

namespace fs = boost::filesystem;

namespace {

// Registers five keys plus VERSION. PORT is defined twice, and kDefaults expects "61000", so the
// second definition of a key does not replace the first.
class TestStore : public vantrel::config {
public:
    // One define_conversion call. A file whose VERSION lies between min and max gets its steps
    // applied in vector order.
    struct Range {
        double min;
        double max;
        std::vector<conversion_step> steps;
    };

    // Ranges default to empty, so only the conversion test registers any.
    explicit TestStore(fs::path path, std::vector<Range> ranges = {})
        : path_(std::move(path)), ranges_(std::move(ranges)) {}

protected:
    void define() override {
        define_key("PORT", "61000");
        define_key("ALPHA", "a");
        define_key("beta", "b");
        define_key("net.host", "localhost");
        define_key("PORT", "ignored");
        // The version is written as "1.00". Files reading "1.0" or "1" are treated as the same
        // version, while "1.0x" is not.
        define_version(1.0);
        define_path(path_);
        for (const Range& r : ranges_)
            define_conversion(r.min, r.max, r.steps);
    }

private:
    fs::path path_;
    std::vector<Range> ranges_;
};

// The expected file holding only defaults. Keys are sorted by byte value, so the upper-case names
// come before "beta" and "net.host". Each line is "key = value" ending in LF, and VERSION is
// included.
const std::string kDefaults = "ALPHA = a\nPORT = 61000\nVERSION = 1.00\nbeta = b\nnet.host = localhost\n";

// Each test gets its own folder from testkit::TempDir, with the store file named config.dat inside
// it.
class ConfigStore : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = temp_.Path().string();
        file_ = folder_ / "config.dat";
    }
    // Gives write permission back to the folder even when ReadOnlyFolderAndUnreadableFile stops at
    // a failed ASSERT before its own chmod, so entries in the folder can be deleted again.
    void TearDown() override { ::chmod(folder_.c_str(), 0700); }

    static std::string Read(const fs::path& path) { return testkit::ReadFile(path.string()); }
    static void Write(const fs::path& path, const std::string& text) {
        testkit::WriteFile(path.string(), text);
    }
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits,
    // so results compare directly with 0600 or 0700. On a failed stat, the zeroed struct yields 0.
    static unsigned Mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // Names of the temporary and backup files the store is expected to use beside config.dat.
    fs::path Temporary() const { return folder_ / "config.tmp"; }
    fs::path Backup() const { return folder_ / "config.bak"; }

    testkit::TempDir temp_;
    fs::path folder_;
    fs::path file_;
};

// Load on a missing file creates both parent folders with mode 0700 and the file with mode 0600,
// then writes the defaults. Neither a backup nor a temporary file is left behind.
TEST_F(ConfigStore, MissingFileIsWrittenWithEveryDefaultInByteOrder) {
    const fs::path nested = folder_ / "one" / "two" / "config.dat";
    TestStore store(nested);
    EXPECT_NO_THROW(store.load());
    EXPECT_EQ(Read(nested), kDefaults);
    EXPECT_EQ(store.get("PORT"), "61000");
    EXPECT_EQ(store.get("VERSION"), "1.00");
    EXPECT_FALSE(fs::exists(nested.parent_path() / "config.bak"));
    EXPECT_FALSE(fs::exists(nested.parent_path() / "config.tmp"));
    EXPECT_EQ(Mode(folder_ / "one"), 0700u);
    EXPECT_EQ(Mode(folder_ / "one" / "two"), 0700u);
    EXPECT_EQ(Mode(nested), 0600u);
}

// An empty version string means the file has no VERSION line at all. In every case get("VERSION")
// reports the declared "1.00" rather than the file's text.
TEST_F(ConfigStore, VersionDecidesBetweenFileValuesAndDefaults) {
    const std::string keys = "ALPHA = x\nPORT = 1\nbeta = y\nnet.host = h\n";
    struct Case {
        std::string version;
        bool current;
    };
    const Case cases[] = {
        {"VERSION = 1.00\n", true},
        {"VERSION = 1.0\n", true},
        {"VERSION = 1\n", true},
        {"VERSION = 2.00\n", false},
        {"VERSION = one\n", false},
        {"VERSION = 1.0x\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string text = c.version + keys;
        Write(file_, text);
        TestStore store(file_);
        // A matching version takes values from the file. Any other version throws
        // nonsupport_version and keeps the defaults.
        if (c.current) {
            EXPECT_NO_THROW(store.load());
            EXPECT_EQ(store.get("PORT"), "1");
        } else {
            EXPECT_THROW(store.load(), vantrel::nonsupport_version);
            EXPECT_EQ(store.get("PORT"), "61000");
            EXPECT_EQ(store.get("ALPHA"), "a");
        }
        EXPECT_EQ(store.get("VERSION"), "1.00");
        // Load never rewrites an existing file, even when it refuses the file's version.
        EXPECT_EQ(Read(file_), text);
        EXPECT_FALSE(fs::exists(Temporary()));
    }
}

// The missing "beta" makes load throw defective_config, yet the values are still filled in: PORT
// comes from the file and beta gets its default. save(true) then moves the old text into
// config.bak and writes the full sorted set.
TEST_F(ConfigStore, MissingKeyIsDefectiveAndRepairKeepsOldFileAsBackup) {
    const std::string old = "VERSION = 1.00\nPORT = 7\nALPHA = x\nnet.host = h\n";
    Write(file_, old);
    TestStore store(file_);
    EXPECT_THROW(store.load(), vantrel::defective_config);
    EXPECT_EQ(store.get("PORT"), "7");
    EXPECT_EQ(store.get("beta"), "b");

    store.save(true);
    EXPECT_EQ(Read(Backup()), old);
    EXPECT_EQ(Read(file_), "ALPHA = x\nPORT = 7\nVERSION = 1.00\nbeta = b\nnet.host = h\n");
    EXPECT_EQ(Mode(file_), 0600u);
    EXPECT_FALSE(fs::exists(Temporary()));

    // A second repair replaces the earlier backup.
    store.save(true);
    // The second save backs up the first repair's output, which already matches the current file.
    EXPECT_EQ(Read(Backup()), Read(file_));
}

// The test expects these rules. A '#' line is skipped, and spaces around the key and value are
// trimmed. Undeclared keys are dropped, and a repeated key keeps its last value. Non-ASCII bytes
// pass through unchanged, and "[net]" prefixes the keys that follow, turning "host" into
// "net.host". CR LF endings give the same values as LF.
TEST_F(ConfigStore, LinesAreReadByTheConfigFileRules) {
    const std::string lines[] = {
        "VERSION = 1.00",        "# PORT = 99",   "  PORT=1",
        "UNDECLARED = dropped",  "ALPHA = first", "   ALPHA    =    second   ",
        "beta = \xff\xfe bytes", "[net]",         "host = example",
    };
    for (const std::string end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end == "\n" ? "LF" : "CR LF");
        std::string text;
        for (const std::string& line : lines)
            text += line + end;
        Write(file_, text);
        TestStore store(file_);
        EXPECT_NO_THROW(store.load());
        EXPECT_EQ(store.get("PORT"), "1");
        EXPECT_EQ(store.get("ALPHA"), "second");
        EXPECT_EQ(store.get("beta"), "\xff\xfe bytes");
        EXPECT_EQ(store.get("net.host"), "example");
        EXPECT_THROW(store.get("UNDECLARED"), std::out_of_range);

        // save(false) rewrites the file without making a backup.
        store.save(false);
        EXPECT_EQ(Read(file_),
                  "ALPHA = second\nPORT = 1\nVERSION = 1.00\nbeta = \xff\xfe bytes\nnet.host = example\n");
        EXPECT_FALSE(fs::exists(Backup()));
    }
}

// "PORT 2" has no '=', so load throws a boost::program_options error. A failed load keeps the
// values of the last good one and leaves the file untouched.
TEST_F(ConfigStore, MalformedLineChangesNothing) {
    const std::string good = "VERSION = 1.00\nALPHA = x\nPORT = 1\nbeta = y\nnet.host = h\n";
    const std::string bad = "VERSION = 1.00\nPORT 2\n";
    TestStore store(file_);

    Write(file_, bad);
    EXPECT_THROW(store.load(), boost::program_options::error);
    // After a first load that fails, not even the defaults are present.
    EXPECT_THROW(store.get("PORT"), std::out_of_range) << "still empty after a first load";

    Write(file_, good);
    store.load();
    Write(file_, bad);
    EXPECT_THROW(store.load(), boost::program_options::error);
    EXPECT_EQ(store.get("PORT"), "1");
    EXPECT_EQ(Read(file_), bad);
    EXPECT_FALSE(fs::exists(Temporary()));
    EXPECT_FALSE(fs::exists(Backup()));
}

// Version 0.70 lies only in the 0.5 to 0.9 range, so steps 1 and 2 run in order and step 0 never
// runs. The steps see every pair, including the undeclared OLD_PORT. Afterwards, the test expects
// undeclared keys to be dropped, beta to get its default and VERSION to become 1.00, while load
// throws convertible_version and the file stays as it was.
TEST_F(ConfigStore, ConvertibleVersionRunsStepsInOrderBeforeDefective) {
    std::vector<int> order;
    std::vector<TestStore::Range> ranges;
    ranges.push_back({0.1, 0.2, {[&](TestStore::values_type&) { order.push_back(0); }}});
    ranges.push_back({0.5,
                      0.9,
                      {[&](TestStore::values_type& pairs) {
                           order.push_back(1);
                           // Copies "5" from the old key, so PORT reads "5".
                           pairs["PORT"] = pairs["OLD_PORT"];
                       },
                       [&](TestStore::values_type& pairs) {
                           order.push_back(2);
                           pairs["ALPHA"] += "-converted";
                       }}});
    const std::string old = "VERSION = 0.70\nOLD_PORT = 5\nALPHA = x\n";
    Write(file_, old);
    TestStore store(file_, ranges);
    EXPECT_THROW(store.load(), vantrel::convertible_version);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_EQ(store.get("PORT"), "5");
    EXPECT_EQ(store.get("ALPHA"), "x-converted");
    EXPECT_EQ(store.get("beta"), "b");
    EXPECT_EQ(store.get("VERSION"), "1.00");
    EXPECT_THROW(store.get("OLD_PORT"), std::out_of_range);
    EXPECT_EQ(Read(file_), old);
}

// A folder named config.tmp blocks creating the temporary file. save then throws open_file_failure
// before it touches config.dat or makes a backup.
TEST_F(ConfigStore, TemporaryFileThatCannotBeMadeLeavesTargetIntact) {
    Write(file_, kDefaults);
    TestStore store(file_);
    store.load();
    fs::create_directory(Temporary());
    EXPECT_THROW(store.save(true), vantrel::open_file_failure);
    EXPECT_EQ(Read(file_), kDefaults);
    EXPECT_FALSE(fs::exists(Backup()));
}

TEST_F(ConfigStore, ReadOnlyFolderAndUnreadableFile) {
    // Root bypasses mode bits, so the denied opens this test depends on would succeed.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    Write(file_, kDefaults);
    TestStore store(file_);
    store.load();
    // Mode 0500 forbids creating entries in the folder, so save fails and the target file stays
    // intact.
    ASSERT_EQ(::chmod(folder_.c_str(), 0500), 0);
    EXPECT_THROW(store.save(true), vantrel::open_file_failure);
    EXPECT_EQ(Read(file_), kDefaults);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);

    // With mode 0, a fresh store cannot open the file. Load throws and leaves the store without
    // values.
    ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
    TestStore fresh(file_);
    EXPECT_THROW(fresh.load(), vantrel::open_file_failure);
    EXPECT_THROW(fresh.get("PORT"), std::out_of_range);
    ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
    EXPECT_EQ(Read(file_), kDefaults);
}

// Remove needs no prior load and deletes both files. Calling it again when neither file exists
// does not throw.
TEST_F(ConfigStore, RemoveWithoutLoadDeletesFileAndBackup) {
    Write(file_, kDefaults);
    Write(Backup(), kDefaults);
    TestStore store(file_);
    store.remove();
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_FALSE(fs::exists(Backup()));
    EXPECT_NO_THROW(store.remove()) << "nothing left to delete";
}

TEST_F(ConfigStore, GetBeforeLoadOrOfUndeclaredKeyIsAnError) {
    TestStore store(file_);
    EXPECT_THROW(store.get("PORT"), std::out_of_range);
    store.load();
    EXPECT_THROW(store.get("NOT_DECLARED"), std::out_of_range);
    // Repeating the failed lookup still throws, so get does not insert a key the way std::map's
    // operator[] would.
    EXPECT_THROW(store.get("NOT_DECLARED"), std::out_of_range) << "nothing was inserted";
}

}  // namespace
