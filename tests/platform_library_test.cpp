#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/library.h"

namespace {

TEST(LibraryTest, LoadsBySearchFindsSymbolAndUnloads) {
    // libm is on every system search path: found by bare file name, as the module is.
    platform::LibraryHandle lib = platform::loadLibrary("libm.so.6");
    ASSERT_NE(lib, nullptr);
    EXPECT_NE(platform::findSymbol(lib, "cos"), nullptr);
    EXPECT_EQ(platform::findSymbol(lib, "no_such_symbol_here"), nullptr);
    EXPECT_TRUE(platform::freeLibrary(lib));
}

TEST(LibraryTest, MissingLibraryAndNullArgumentsFail) {
    EXPECT_EQ(platform::loadLibrary("libvedoro-no-such-module.so"), nullptr);
    EXPECT_EQ(platform::loadLibrary(nullptr), nullptr);
    EXPECT_EQ(platform::findSymbol(nullptr, "cos"), nullptr);
    EXPECT_FALSE(platform::freeLibrary(nullptr));
}

// The module's path is a full one however the library was loaded: registration writes it
// into the registry, and a relative one would name another file from another directory.
TEST(LibraryTest, ModulePathIsTheFullPathOfTheLibraryHoldingTheAddress) {
    const std::filesystem::path fixtures = std::filesystem::canonical(VEDORO_FIXTURE_DIR);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(fixtures);
    platform::LibraryHandle byRelativePath = platform::loadLibrary("./libtestplugin.so");
    std::filesystem::current_path(before);
    ASSERT_NE(byRelativePath, nullptr);
    const void* entry = platform::findSymbol(byRelativePath, "NP_GetEntryPoints");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(platform::modulePath(entry), (fixtures / "libtestplugin.so").string());
    EXPECT_TRUE(platform::freeLibrary(byRelativePath));

    platform::LibraryHandle bySearch = platform::loadLibrary("libm.so.6");
    ASSERT_NE(bySearch, nullptr);
    const std::string libm = platform::modulePath(platform::findSymbol(bySearch, "cos"));
    EXPECT_EQ(libm.rfind('/', 0), 0u) << libm;
    EXPECT_EQ(std::filesystem::path(libm).filename(), "libm.so.6");
    EXPECT_TRUE(platform::freeLibrary(bySearch));

    // Memory of no module: the heap.
    const auto block = std::make_unique<int>(0);
    EXPECT_EQ(platform::modulePath(block.get()), "");
}

}  // namespace
