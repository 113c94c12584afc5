// Registration runs with the system's locale and gives the caller's thread its own back.
#include "platform/text.h"
#include "plugin/registration.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The results of both calls are ignored: whether registration works or not, the thread must have
// Big5 again after each.
TEST(RegistrationLocale, TheCallersThreadCodePageComesBack) {
    vedoro_test::TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    setenv("VEDORO_MACHINE_REGISTRY", dir.file("machine.reg").c_str(), 1);
    platform::text::setThreadCodePage(platform::text::CP_BIG5);
    DllRegisterServer();
    EXPECT_EQ(platform::text::threadCodePage(), platform::text::CP_BIG5);
    DllInstall(0, u"user");
    EXPECT_EQ(platform::text::threadCodePage(), platform::text::CP_BIG5);
    // The code page belongs to the thread, so Big5 would otherwise stay for later tests run on it.
    platform::text::setThreadCodePage(0);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("VEDORO_MACHINE_REGISTRY");
}

}  // namespace
