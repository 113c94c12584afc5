#include <gtest/gtest.h>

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

}  // namespace
