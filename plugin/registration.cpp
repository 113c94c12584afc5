#include "plugin/registration.h"

#include "platform/ascii.h"
#include "platform/hresult.h"
#include "platform/library.h"
#include "platform/registrar.h"
#include "platform/text.h"
#include "platform/typelib.h"
#include "plugin/factory.h"
#include "plugin/identity.h"
#include "resources/resources.h"

#include <boost/pointer_cast.hpp>

#include <sys/auxv.h>

#include <string>
#include <vector>

namespace {

using platform::failed;
using platform::HRESULT;
using platform::S_OK;

// GetModuleFileNameW's buffer of 260 units was too small for the module's path.
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007A);
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002);
// The module's path has bytes that the process's code page cannot turn into text.
constexpr HRESULT kNoUnicodeTranslation = static_cast<HRESULT>(0x80070459);
constexpr HRESULT kResourceNotFound =
    static_cast<HRESULT>(0x80070716);  // ERROR_RESOURCE_NAME_NOT_FOUND
constexpr std::size_t kMaxPath = 260;

// Selects the user's registry part instead of the machine's. It outlives a call:
// choosePerUserRegistration can only turn it on, and DllInstall alone assigns it either way.
bool registerPerUser = false;

// The thread's locale is the system default while registration runs, whatever the caller set.
class SystemLocaleScope {
public:
    SystemLocaleScope() : saved_(platform::text::threadCodePage()) {
        platform::text::setThreadCodePage(0);
    }
    ~SystemLocaleScope() { platform::text::setThreadCodePage(saved_); }
    SystemLocaleScope(const SystemLocaleScope&) = delete;
    SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

private:
    unsigned saved_;
};

// The executable's path as the process was started: the file name given to exec, with a
// link to the program left as it was named (as Windows names a process's first module).
// Not argv[0], which the starter may set to any text.
std::string executablePath() {
    const auto* started = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    return started != nullptr ? std::string(started) : std::string();
}

// Per user everywhere but in a process started as a file whose name ends in "heat.exe"
// (case counts); there the flag keeps what DllInstall set.
void choosePerUserRegistration() {
    constexpr std::string_view kMachineWideRunner = "heat.exe";
    const std::string exe = executablePath();
    if (exe.size() < kMachineWideRunner.size() ||
        exe.compare(exe.size() - kMachineWideRunner.size(), std::string::npos,
                    kMachineWideRunner) != 0)
        registerPerUser = true;
}

// A file name is bytes. A locale whose codeset is plain ASCII (the C and POSIX locales) does
// not say what the bytes above 0x7F mean; they are taken as UTF-8 then, as desktops do.
unsigned fileNameCodePage() {
    using namespace platform::text;
    const std::string codeset = codesetOf(CP_THREAD_ACP);
    for (const char* ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"})
        if (platform::ascii::equalNoCase(codeset, ascii)) return CP_UTF8;
    return CP_THREAD_ACP;
}

// The module's path as the system names the loaded library, in UTF-8.
HRESULT modulePath(std::string& path) {
    const std::string raw = platform::modulePath(reinterpret_cast<const void*>(&modulePath));
    if (raw.empty()) return kFileNotFound;
    // The registry holds text: bytes that do not read as text in the file names' code page fail.
    using namespace platform::text;
    const unsigned codePage = fileNameCodePage();
    const std::u16string wide = toWide(codePage, raw);
    if (wide.size() >= kMaxPath) return kInsufficientBuffer;
    if (toMultiByte(codePage, wide) != raw) return kNoUnicodeTranslation;
    path = toMultiByte(CP_UTF8, wide);
    return S_OK;
}

// Applied to script replacements only, turning /opt/it's into /opt/it''s. The type library's keys
// receive the path unchanged.
std::string doubledQuotes(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// Runs one script in either direction. The control's script gets two replacements more than the
// AppID script, and both use the same module path.
HRESULT runRegistryScript(int id, bool install, bool control) {
    std::string path;
    if (HRESULT hr = modulePath(path); failed(hr)) return hr;
    const std::string module = doubledQuotes(path);
    std::vector<platform::registrar::Replacement> table{
        {"APPID", platform::text::toMultiByte(platform::text::CP_UTF8, PLUGIN_APPID)},
        {"Module", module},
        {"Module_Raw", module}};
    if (control) {
        table.push_back({"LIBID", LIBID_vexaLib});
        table.push_back({"THREADING", "Apartment"});
    }
    const std::string_view script = resources::find("REGISTRY", id);
    if (script.empty()) return kResourceNotFound;
    return platform::registrar::runScript(script, table, install, registerPerUser);
}

HRESULT registerTypeLibrary() {
    std::string path;
    if (HRESULT hr = modulePath(path); failed(hr)) return hr;
    platform::typelib::TypeLib lib;
    if (HRESULT hr = platform::typelib::loadFromModule(path, lib); failed(hr)) return hr;
    const auto slash = path.rfind('/');
    const std::string helpDir = slash == std::string::npos ? std::string() : path.substr(0, slash);
    return platform::typelib::registerTypeLib(lib, path, helpDir, registerPerUser);
}

// By identifier and version, as the library the module carries names them.
HRESULT unregisterTypeLibrary() {
    platform::typelib::TypeLib lib;
    if (HRESULT hr =
            platform::typelib::parse(resources::find("TYPELIB", resources::kTypeLibrary), lib);
        failed(hr))
        return hr;
    return platform::typelib::unregisterTypeLib(lib, registerPerUser);
}

HRESULT updateWindowsRegistry(bool install) {
    return boost::static_pointer_cast<PluginFactory>(getFactoryInstance())
        ->UpdateWindowsRegistry(install);
}

// Each step runs only if the one before succeeded. The fallback's result replaces the failure, so
// the call reports success when the control's script alone goes through.
HRESULT registerServer() {
    choosePerUserRegistration();
    HRESULT hr;
    {
        SystemLocaleScope locale;
        hr = runRegistryScript(resources::kRegistryAppId, true, false);
        if (!failed(hr)) hr = runRegistryScript(resources::kRegistryControl, true, true);
        if (!failed(hr)) hr = registerTypeLibrary();
    }
    if (failed(hr)) hr = updateWindowsRegistry(true);
    return hr;
}

// The AppID script, first during registration, comes last here. The fallback works as in
// registerServer.
HRESULT unregisterServer() {
    choosePerUserRegistration();
    HRESULT hr;
    {
        SystemLocaleScope locale;
        hr = runRegistryScript(resources::kRegistryControl, false, true);
        if (!failed(hr)) hr = unregisterTypeLibrary();
        if (!failed(hr)) hr = runRegistryScript(resources::kRegistryAppId, false, false);
    }
    if (failed(hr)) hr = updateWindowsRegistry(false);
    return hr;
}

bool isUser(const char16_t* text) {
    return text != nullptr && platform::ascii::equalNoCase(text, u"user");
}

}  // namespace

// Sets the locale itself because the callers' scope has already ended when the fallback runs.
HRESULT PluginFactory::UpdateWindowsRegistry(bool install) {
    SystemLocaleScope locale;
    return runRegistryScript(resources::kRegistryControl, install, true);
}

extern "C" std::int32_t DllRegisterServer() { return platform::guarded(registerServer); }

extern "C" std::int32_t DllUnregisterServer() { return platform::guarded(unregisterServer); }

extern "C" std::int32_t DllInstall(int install, const char16_t* commandLine) {
    return platform::guarded([&] {
        registerPerUser = isUser(commandLine);
        if (!install) return unregisterServer();
        const HRESULT hr = registerServer();
        // A failed registration is undone as far as it goes; that result is not reported.
        if (failed(hr)) unregisterServer();
        return hr;
    });
}
