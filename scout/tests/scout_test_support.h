#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "debuglog/SearchLog.h"
#include "testkit/testkit.h"

namespace scout_test {

using testkit::Lines;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;
std::string WithoutStamps(const std::string& text);  // "[s.mmm] " stamps removed
bool IsRoot();

// Sets an environment variable for a scope, and restores it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Points the search's log at an empty obxscout.log in a folder of its own.
class TestLog {
public:
    TestLog();
    ~TestLog();
    std::string Text() const { return ReadFile(folder_ / "obxscout.log"); }

private:
    TempDir folder_;
    std::unique_ptr<debuglog::SearchLog> log_;
};

// A child process with extra environment variables ("NAME=value", replacing inherited ones).
class Child {
public:
    Child(const std::filesystem::path& program, const std::vector<std::string>& arguments,
          const std::vector<std::string>& environment = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();
    // The exit code (-1 for a signal) once it has ended, and what it wrote to standard output.
    int Wait();
    const std::string& Output() const noexcept { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::optional<int> exitCode_;
    std::string output_;
};

// The folder of this test program, where the built programs and libraries are.
std::filesystem::path BinFolder();
// Copies (or links) the named files of the build folder into `folder`.
void Install(const std::filesystem::path& folder, const std::vector<std::string>& names);

}  // namespace scout_test
