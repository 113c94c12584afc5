// The registry-script interpreter over any script text, registered and unregistered against
// hives of the process's own. Each run starts from hives that a first script filled. Whatever
// a script did, both hives must load again: the store never writes what it cannot read.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registrar.h"
#include "platform/registry.h"
#include "scratch_dir.h"

namespace {

using namespace platform;

const std::vector<registrar::Replacement> kTable = {
    {"MODULE", "/usr/lib/mozilla/plugins/libvedoro.so"},
    {"APPID", "{0B5A1F53-7C2E-4B8D-9E61-3F0A2D4C5B17}"},
    {"Quote", "it's"},
};

constexpr char kBase[] =
    "HKCR { NoRemove AppID { '%APPID%' = s 'host' { val Count = d 3 } } "
    "ForceRemove Vedoro.Fuzz = s 'x' { Sub } }";

void loadsAgain() {
    for (registry::Root root : {registry::Root::ClassesRoot, registry::Root::CurrentUser}) {
        registry::Hive hive(root, registry::hivePath(root));
        if (hive.load() != platform::S_OK) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("XDG_CONFIG_HOME", fuzzsupport::scratchDir().c_str(), 1);
    setenv("VEDORO_MACHINE_REGISTRY", fuzzsupport::scratchFile("machine.reg").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool perUser = data[0] & 1;
    const std::string_view script(reinterpret_cast<const char*>(data + 1), size - 1);
    for (registry::Root root : {registry::Root::ClassesRoot, registry::Root::CurrentUser})
        unlink(registry::hivePath(root).c_str());
    if (registrar::runScript(kBase, kTable, true, perUser) != platform::S_OK) __builtin_trap();

    // Unregistering follows whatever registering did, also when it refused the script.
    registrar::runScript(script, kTable, true, perUser);
    loadsAgain();
    registrar::runScript(script, kTable, false, perUser);
    loadsAgain();
    return 0;
}
