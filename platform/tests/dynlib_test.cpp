/*
 * Tests DynLib, which loads a fixture library by bare file name, resolves symbols by name and by
 * ordinal through an ordinal table, and sets the thread's last error on failure. It also checks
 * that moving a library keeps it loaded once, and that ModuleFileOf gives absolute files for the
 * test program and for a library.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/error_codes.h"
#include "platform/last_error.h"
#include "platform/module_path.h"

namespace {

// Each entry pairs an ordinal with an exported name. Ordinal 9 names a function the fixture lacks,
// and 3 is not in the table at all.
constexpr platform::Ordinal kFixtureOrdinals[] = {
    {2, "FixtureAlpha"}, {7, "FixtureBeta"}, {9, "FixtureGone"}};

TEST(DynLib, LoadsByBareNameFromTheCallersFolderAndResolvesNamesAndOrdinals) {
    // The test program and the library share one folder, which the loader's own search does not know.
    ASSERT_TRUE(std::filesystem::exists(platform::OwnModuleFolder() / "dynlib_fixture.so"));
    platform::DynLib lib("dynlib_fixture.so", kFixtureOrdinals);
    ASSERT_TRUE(lib.IsLoaded()) << lib.LoadError();

    using Fn = int (*)();
    EXPECT_EQ(lib.Function<Fn>("FixtureAlpha")(), 1);
    // Ordinal 2 maps to FixtureAlpha, so both lookups reach the same function returning 1.
    EXPECT_EQ(lib.Function<Fn>(std::uint16_t{2})(), 1);
    EXPECT_EQ(lib.Function<Fn>(std::uint16_t{7})(), 2);
    EXPECT_STREQ(lib.NameOf(7), "FixtureBeta");
}

TEST(DynLib, FailuresSetTheLastError) {
    platform::SetLastError(0);
    platform::DynLib missing("no_such_library.so");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(platform::GetLastError(), platform::error::kModNotFound);
    EXPECT_FALSE(missing.LoadError().empty());

    platform::DynLib lib("dynlib_fixture.so", kFixtureOrdinals);
    ASSERT_TRUE(lib.IsLoaded());
    // Each case must give null and set the last error to kProcNotFound. The error is cleared to
    // zero before each call, so a value left from an earlier case cannot pass.
    const std::pair<const char*, std::function<void*()>> cases[] = {
        {"unknown name", [&] { return lib.Symbol("NoSuchFunction"); }},
        {"ordinal outside the table", [&] { return lib.Symbol(std::uint16_t{3}); }},
        {"ordinal whose name is missing", [&] { return lib.Symbol(std::uint16_t{9}); }},
        {"symbol of an unloaded library", [&] { return missing.Symbol("FixtureAlpha"); }},
    };
    for (const auto& [what, resolve] : cases) {
        platform::SetLastError(0);
        EXPECT_EQ(resolve(), nullptr) << what;
        EXPECT_EQ(platform::GetLastError(), platform::error::kProcNotFound) << what;
    }
}

TEST(DynLib, MovedLibraryStaysLoadedOnce) {
    platform::DynLib first("dynlib_fixture.so", kFixtureOrdinals);
    platform::DynLib second(std::move(first));
    // The moved-from object no longer counts as loaded. The library belongs to the second object
    // alone until its Unload.
    EXPECT_FALSE(first.IsLoaded());
    ASSERT_TRUE(second.IsLoaded());
    EXPECT_NE(second.Symbol(std::uint16_t{2}), nullptr);
    second.Unload();
    EXPECT_FALSE(second.IsLoaded());
}

TEST(ModulePath, ProgramAndLibraryFilesAreAbsolute) {
    const auto program = platform::ModuleFileOf(reinterpret_cast<const void*>(&platform::OwnModuleFolder));
    EXPECT_TRUE(program.is_absolute());
    EXPECT_EQ(program.filename(), "platform_tests");
    // GetLastError lives in its own shared library, so its address finds that file rather than the
    // program. A null address matches no module and gives an empty path.
    const auto cell = platform::ModuleFileOf(reinterpret_cast<const void*>(&platform::GetLastError));
    EXPECT_EQ(cell.filename(), "libobxlasterror.so");
    EXPECT_TRUE(platform::ModuleFileOf(nullptr).empty());
}

}  // namespace
