// The registration exports of libvedoro.so, called by a setup program (the regsetup fixture)
// run under different executable names, with both hives in a temporary directory.
#include "platform/ascii.h"
#include "platform/fd.h"
#include "platform/registry.h"
#include "platform/typelib.h"
#include "plugin/identity.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program. SetupWorld::run walks it to build
// the child's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using platform::registry::Hive;
using platform::registry::Key;
using platform::registry::Root;

// Lower case matters because the id is also compared as stored text, in the CLSID values under the
// program ids and the MIME type, and that comparison is exact.
const std::string kClsid = platform::ascii::lowered(std::string(CLSID_FBControl0));
const std::string kAppId = "{9B4E2D7A-16F3-4C8B-BD05-E3A7F2C19640}";
const std::string kExt = "Software\\Microsoft\\Windows\\CurrentVersion\\Ext";
// The forward slash belongs to the name of the last key. Paths are divided by backslashes, as with
// application/x-vexa further down.
const std::string kMozilla = std::string("Software\\MozillaPlugins\\") + VEDORO_VENDOR_DOMAIN + "/vexa";
constexpr char kOk[] = "0x00000000";

// Turns a missing key or value into a readable text, so the result of open() can be passed
// straight in and a failed comparison says what was absent instead of crashing. Without a name it
// reads the default value. Numbers are marked, so the number 0 reads "dword:0" and cannot pass for
// the text "0".
std::string text(const Key* key, const std::string& name = "") {
    if (key == nullptr) return "<no key>";
    const auto* value = key->value(name);
    if (value == nullptr) return "<no value>";
    if (const auto* s = std::get_if<std::string>(value)) return *s;
    return "dword:" + std::to_string(std::get<std::uint32_t>(*value));
}

// One setup run's world: the module copied into a directory of the test's choosing, and
// both hives in the temporary directory.
class SetupWorld {
public:
    // moduleDir may have several levels or unusual characters, since the tests vary the path that
    // gets registered. The module is a copy, so a setup step may delete it without harming the
    // built library. Neither hive exists yet at this point.
    explicit SetupWorld(const std::string& moduleDir = "lib") {
        const fs::path dir = fs::path(tmp_.path()) / moduleDir;
        fs::create_directories(dir);
        module_ = (dir / "libvedoro.so").string();
        fs::copy_file(VEDORO_PLUGIN_PATH, module_);
        config_ = tmp_.file("config");
    }

    const std::string& module() const { return module_; }
    std::string machinePath() const { return tmp_.file("machine.reg"); }
    // Has to name the same file that the child derives from XDG_CONFIG_HOME, because the tests
    // read the result from here.
    std::string userPath() const { return config_ + "/vedoro/registry-user.reg"; }
    // Takes effect for later calls of run() and userPath(); a test uses it to put the user's hive
    // where it cannot be created.
    void setConfigDir(const std::string& dir) { config_ = dir; }
    const vedoro_test::TempDir& tmp() const { return tmp_; }

    // A copy of the setup program under the name.
    std::string program(const std::string& name) const {
        const std::string exe = tmp_.file(name);
        // A name that already exists is used as it is. fs::exists follows links, so a link a test
        // has placed under this name beforehand is started as a link and is not replaced by a
        // copy.
        if (!fs::exists(exe)) fs::copy_file(std::string(VEDORO_FIXTURE_DIR) + "/regsetup", exe);
        return exe;
    }

    // Runs the setup program under the executable name, one HRESULT line per step. The
    // environment's entries (NAME=value) replace the test's own; argv0 is what the program
    // is told its name is (the path it is started as when empty).
    std::vector<std::string> run(const std::string& exeName, const std::vector<std::string>& steps,
                                 std::vector<std::string> environment = {}, const std::string& argv0 = {}) {
        const std::string exe = program(exeName);
        // Both hive variables are added to what the caller passes, so every run is confined to the
        // temporary directory.
        environment.push_back("XDG_CONFIG_HOME=" + config_);
        environment.push_back("VEDORO_MACHINE_REGISTRY=" + machinePath());
        std::vector<std::string> env = environment;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const auto replaced = [&](const std::string& set) {
                // Compares up to and including the equals sign. LC_ALL=C therefore replaces an
                // inherited LC_ALL=... entry, while a variable whose name merely begins the same
                // way is left in.
                return entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
            };
            if (std::none_of(environment.begin(), environment.end(), replaced)) env.push_back(entry);
        }
        // argv[0] is only what the program is told; the file that really starts is the exe passed
        // to execve below. StartedName depends on the two being separate.
        std::vector<std::string> args{argv0.empty() ? exe : argv0, module_};
        args.insert(args.end(), steps.begin(), steps.end());
        // The pointers lead into the strings of the vector, so args and env must not change before
        // execve. Both arrays end in a null pointer, as execve requires, and are built before the
        // fork so that the child has little left to do.
        auto pointers = [](std::vector<std::string>& v) {
            std::vector<char*> p;
            for (auto& s : v) p.push_back(s.data());
            p.push_back(nullptr);
            return p;
        };
        auto argv = pointers(args);
        auto envp = pointers(env);
        int out[2];
        // Reported as an output line, which no test expects, so the caller's comparison fails and
        // shows the reason.
        if (pipe(out) != 0) return {"pipe failed"};
        const pid_t child = fork();
        if (child == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execve(exe.c_str(), argv.data(), envp.data());
            // Reached only if execve failed. The code comes back through waitpid and ends up as an
            // extra "exit" line.
            _exit(127);
        }
        // While this process held the write end open, the read below would not reach the end of
        // the output.
        close(out[1]);
        const platform::Fd outRead(out[0]);
        std::string output;
        // Output is read to its end before the child is waited for. The other way round, a child
        // that filled the pipe would block in its write while this process waited for it to exit.
        platform::readFile(outRead.get(), output);
        int status = 0;
        waitpid(child, &status, 0);
        std::vector<std::string> lines;
        // Splits at line feeds without adding an empty line after the last one. For "a\nb" the
        // second search finds nothing, substr then takes the rest, and start moves to the end of
        // the output.
        for (std::size_t start = 0; start < output.size();) {
            const auto end = output.find('\n', start);
            lines.push_back(output.substr(start, end - start));
            start = end == std::string::npos ? output.size() : end + 1;
        }
        // An abnormal end becomes one more line, so comparing the lines also checks the exit. The
        // number is the raw wait status: on Linux exit code 1 shows as "exit 256".
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) lines.push_back("exit " + std::to_string(status));
        return lines;
    }

    // Reads the file anew on each call, so a Hive obtained before a run does not show what the run
    // changed. The Key pointers from open() lead into the Hive, which is why callers keep it in a
    // local variable while they use them.
    Hive user() const { return loaded(Root::CurrentUser, userPath()); }
    Hive machine() const { return loaded(Root::ClassesRoot, machinePath()); }

private:
    static Hive loaded(Root root, const std::string& path) {
        Hive hive(root, path);
        EXPECT_EQ(hive.load(), 0) << path;
        return hive;
    }

    vedoro_test::TempDir tmp_;
    std::string module_;
    std::string config_;
};

// Everything the HKCR blocks, REGISTRY 101 and the type library write, under classes.
void expectClasses(const Key* classes, const std::string& module) {
    // A fatal assertion leaves only this helper; the calling test carries on with its remaining
    // checks.
    ASSERT_NE(classes, nullptr);
    const Key& c = *classes;
    EXPECT_EQ(text(c.open("AppID\\" + kAppId)), "vexaControlHost");
    EXPECT_EQ(text(c.open("AppID\\vedoro.dll"), "AppID"), kAppId);
    EXPECT_EQ(text(c.open(PLUGIN_PROGID)), PLUGIN_DESCRIPTION);
    EXPECT_EQ(text(c.open(std::string(PLUGIN_PROGID) + "\\CLSID")), kClsid);
    EXPECT_EQ(text(c.open(PLUGIN_VERSION_INDEPENDENT_PROGID)), PLUGIN_DESCRIPTION);
    EXPECT_EQ(text(c.open(std::string(PLUGIN_VERSION_INDEPENDENT_PROGID) + "\\CLSID")), kClsid);
    EXPECT_EQ(text(c.open(std::string(PLUGIN_VERSION_INDEPENDENT_PROGID) + "\\CurVer")), PLUGIN_PROGID);
    const Key* cls = c.open("CLSID\\" + kClsid);
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(text(cls), PLUGIN_DESCRIPTION);
    EXPECT_EQ(text(cls, "AppID"), kAppId);
    EXPECT_EQ(text(cls->open("ProgID")), PLUGIN_PROGID);
    EXPECT_EQ(text(cls->open("VersionIndependentProgID")), PLUGIN_VERSION_INDEPENDENT_PROGID);
    // For these two keys only their presence is checked, not a value.
    EXPECT_NE(cls->open("Programmable"), nullptr);
    EXPECT_NE(cls->open("Control"), nullptr);
    EXPECT_EQ(text(cls->open("InprocServer32")), module);
    EXPECT_EQ(text(cls->open("InprocServer32"), "ThreadingModel"), "Apartment");
    EXPECT_EQ(text(cls->open("MiscStatus")), "0");
    EXPECT_EQ(text(cls->open("MiscStatus\\1")), "131473");
    EXPECT_EQ(text(cls->open("TypeLib")), LIBID_vexaLib);
    EXPECT_EQ(text(cls->open("Version")), "1");
    const Key* mime = c.open("MIME\\Database\\Content Type\\application/x-vexa");
    EXPECT_EQ(text(mime), PLUGIN_DESCRIPTION);
    EXPECT_EQ(text(mime, "Extension"), "");
    EXPECT_EQ(text(mime, "CLSID"), kClsid);

    const Key* lib = c.open(std::string("TypeLib\\") + LIBID_vexaLib + "\\1.0");
    // text() accepts a null key, so a missing library is first reported as "<no key>"; the
    // assertion after it then stops before lib is dereferenced.
    EXPECT_EQ(text(lib), "vexa 1.0 Type Library");
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(text(lib->open("0\\win32")), module);
    EXPECT_EQ(text(lib->open("FLAGS")), "0");
    // The help directory is the one that holds the module, so it follows the directory each test
    // chooses.
    EXPECT_EQ(text(lib->open("HELPDIR")), fs::path(module).parent_path().string());
    for (const char* iid : {"{7D1A3B64-2E9C-4F05-A8B1-C6E40F93D257}", "{B5E82C17-9A3D-4D6F-8E21-0F7C4A96B3E8}"}) {
        const Key* itf = c.open(std::string("Interface\\") + iid);
        ASSERT_NE(itf, nullptr) << iid;
        EXPECT_EQ(text(itf->open("ProxyStubClsid32")), "{00020424-0000-0000-C000-000000000046}");
        EXPECT_EQ(text(itf->open("TypeLib")), LIBID_vexaLib);
        EXPECT_EQ(text(itf->open("TypeLib"), "Version"), "1.0");
    }
}

std::vector<std::string> buildDomains() {
    std::vector<std::string> domains;
    const std::string list = VEDORO_ALLOWED_DOMAINS;
    // Empty parts are dropped: "a,,b" gives a and b. The end of the list counts as a last comma,
    // and start then becomes size + 1, which ends the loop. The result is sorted because it is
    // compared with key names that are sorted too.
    for (std::size_t start = 0; start <= list.size();) {
        const auto end = std::min(list.find(',', start), list.size());
        if (end > start) domains.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    std::sort(domains.begin(), domains.end());
    return domains;
}

// The HKCU blocks of REGISTRY 103: the same whichever way the HKCR blocks went.
void expectUserKeys(const Key& user, const std::string& module) {
    EXPECT_NE(user.open(kExt + "\\PreApproved\\" + kClsid), nullptr);
    const Key* stats = user.open(kExt + "\\Stats\\" + kClsid + "\\iexplore");
    ASSERT_NE(stats, nullptr);
    // A number, not text: a Count stored as the string "0" would read "0" here and fail.
    EXPECT_EQ(text(stats, "Count"), "dword:0");
    ASSERT_NE(stats->open("AllowedDomains"), nullptr);
    auto domains = stats->open("AllowedDomains")->subkeyNames();
    std::sort(domains.begin(), domains.end());
    // The whole list is compared, so a domain left over from somewhere else fails as surely as a
    // missing one.
    EXPECT_EQ(domains, buildDomains());
    EXPECT_EQ(text(user.open(kMozilla), "Path"), module);
}

struct WhereCase {
    const char* label;
    const char* exe;
    // The steps run one after another in a single process, so a later step can depend on state
    // that an earlier one left in the module.
    std::vector<std::string> steps;
    bool perUser;
};

void PrintTo(const WhereCase& c, std::ostream* os) { *os << c.label; }

class WhereRegistrationGoes : public testing::TestWithParam<WhereCase> {};

// The HKCU entries must be there either way; perUser only decides where the class entries are. The
// opposite place is checked as well, so a registration that wrote to both would fail.
void expectRegistered(const SetupWorld& world, bool perUser) {
    Hive user = world.user();
    expectUserKeys(user.root(), world.module());
    if (perUser) {
        expectClasses(user.root().open("Software\\Classes"), world.module());
        EXPECT_FALSE(fs::exists(world.machinePath())) << "nothing machine-wide";
    } else {
        Hive machine = world.machine();
        expectClasses(&machine.root(), world.module());
        EXPECT_EQ(user.root().open("Software\\Classes"), nullptr) << "no HKCR entry per user";
    }
}

TEST_P(WhereRegistrationGoes, PerUserOrMachineWide) {
    SetupWorld world;
    const auto lines = world.run(GetParam().exe, GetParam().steps);
    // One success line for each step and nothing else. An early end or a bad exit code changes the
    // number of lines and fails here.
    ASSERT_EQ(lines, std::vector<std::string>(GetParam().steps.size(), kOk));
    expectRegistered(world, GetParam().perUser);
}

// The table pins down the rule: the name must end in heat.exe in lower case, so myheat.exe goes
// machine-wide and HEAT.EXE does not. The install text is matched whole and without regard to
// case: User and USER choose the user's hive even in heat.exe, while "users" counts for nothing
// and leaves the decision to the name.
INSTANTIATE_TEST_SUITE_P(
    Table, WhereRegistrationGoes,
    testing::Values(WhereCase{"anySetupProgram", "setup.exe", {"register"}, true},
                    WhereCase{"heatExe", "heat.exe", {"register"}, false},
                    WhereCase{"nameEndingInHeatExe", "myheat.exe", {"register"}, false},
                    WhereCase{"heatExeInCapitals", "HEAT.EXE", {"register"}, true},
                    WhereCase{"installUserInHeatExe", "heat.exe", {"install=User"}, true},
                    WhereCase{"installNoTextInHeatExe", "heat.exe", {"install"}, false},
                    WhereCase{"installOtherTextInHeatExe", "heat.exe", {"install=users"}, false},
                    WhereCase{"installNoTextElsewhere", "setup.exe", {"install"}, true},
                    // The flag that DllInstall set stays for the process.
                    WhereCase{"userFlagStaysInHeatExe", "heat.exe", {"install=USER", "register"}, true}),
    [](const testing::TestParamInfo<WhereCase>& info) { return std::string(info.param.label); });

// The name that counts is the one the program was started as, not where a link to it leads,
// nor the name it is told in argv[0].
struct StartCase {
    const char* label;
    const char* program;  // the copy of the setup program
    const char* started;  // a link to it, or the copy itself
    const char* argv0;    // empty: the path it is started as
    bool perUser;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.label; }

class StartedName : public testing::TestWithParam<StartCase> {};

TEST_P(StartedName, DecidesWhereRegistrationGoes) {
    SetupWorld world;
    const std::string program = world.program(GetParam().program);
    // The link has to be in place before run(), which would otherwise find the name free and put a
    // real copy there. When both names are equal the copy itself is started.
    if (std::string(GetParam().started) != GetParam().program)
        fs::create_symlink(program, world.tmp().file(GetParam().started));
    ASSERT_EQ(world.run(GetParam().started, {"register"}, {}, GetParam().argv0), std::vector<std::string>{kOk});
    expectRegistered(world, GetParam().perUser);
}

// Each case sets one name against another. A link named heat.exe to regsetup goes machine-wide,
// and a link named setup.exe to heat.exe goes per user. In the last two the file's own name wins
// over an argv[0] that claims the opposite.
INSTANTIATE_TEST_SUITE_P(
    Table, StartedName,
    testing::Values(StartCase{"linkNamedHeatExe", "regsetup", "heat.exe", "", false},
                    StartCase{"linkToHeatExe", "heat.exe", "setup.exe", "", true},
                    StartCase{"toldItIsHeatExe", "setup.exe", "setup.exe", "heat.exe", true},
                    StartCase{"heatExeToldOtherwise", "heat.exe", "heat.exe", "setup.exe", false}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.label); });

struct UnregisterCase {
    const char* label;
    const char* exe;
    // Both steps run in one process, so the uninstall case works with the same loaded module that
    // did the registering.
    const char* registerStep;
    const char* unregisterStep;
};

void PrintTo(const UnregisterCase& c, std::ostream* os) { *os << c.label; }

class Unregistration : public testing::TestWithParam<UnregisterCase> {};

TEST_P(Unregistration, LeavesTheSharedKeysAndRemovesTheControls) {
    SetupWorld world;
    // Another program's entries under the same shared keys.
    {
        // Written directly through the store before the setup program runs. The hives are new and
        // need no load(), and create() also makes the keys along the path.
        Hive user(Root::CurrentUser, world.userPath());
        user.root().create("Software\\Classes\\CLSID\\{00000000-1111-2222-3333-444444444444}");
        user.root().create("Software\\MozillaPlugins\\other.example/thing")->setString("Path", "/other.so");
        Hive machine(Root::ClassesRoot, world.machinePath());
        machine.root().create("CLSID\\{00000000-1111-2222-3333-444444444444}");
        ASSERT_EQ(platform::registry::saveHives({&user, &machine}), 0);
    }
    // Registering and unregistering happen in the same run, so the hives read afterwards show only
    // what is left at the end.
    const auto lines = world.run(GetParam().exe, {GetParam().registerStep, GetParam().unregisterStep});
    ASSERT_EQ(lines, std::vector<std::string>(2, kOk));
    Hive user = world.user();
    Hive machine = world.machine();
    // Of the programs in this table only heat.exe registers machine-wide, so the name is enough to
    // tell which hive holds the classes.
    const bool perUser = std::string(GetParam().exe) != "heat.exe";
    const Key* classes = perUser ? user.root().open("Software\\Classes") : &machine.root();
    ASSERT_NE(classes, nullptr);
    // None of the foreign entries lies under AppID or MIME, so these keys show that a shared
    // parent stays for its own sake and not only because someone else still has something in it.
    for (const char* kept : {"AppID", "CLSID", "MIME", "MIME\\Database", "MIME\\Database\\Content Type"})
        EXPECT_NE(classes->open(kept), nullptr) << kept;
    for (const std::string& kept : {std::string("Software"), std::string("Software\\Microsoft"),
                                    std::string("Software\\Microsoft\\Windows"),
                                    std::string("Software\\Microsoft\\Windows\\CurrentVersion"), kExt,
                                    kExt + "\\PreApproved", kExt + "\\Stats", std::string("Software\\MozillaPlugins")})
        EXPECT_NE(user.root().open(kept), nullptr) << kept;
    // Names the top key of each part that registration added. With such a key gone, nothing can be
    // left below it, so the children are not listed.
    for (const std::string& gone :
         {"CLSID\\" + kClsid, std::string(PLUGIN_PROGID), std::string(PLUGIN_VERSION_INDEPENDENT_PROGID),
          std::string("MIME\\Database\\Content Type\\application/x-vexa"), "AppID\\" + kAppId,
          std::string("AppID\\vedoro.dll"), std::string("TypeLib\\") + LIBID_vexaLib,
          std::string("Interface\\{7D1A3B64-2E9C-4F05-A8B1-C6E40F93D257}")})
        EXPECT_EQ(classes->open(gone), nullptr) << gone;
    for (const std::string& gone : {kExt + "\\PreApproved\\" + kClsid, kExt + "\\Stats\\" + kClsid, kMozilla})
        EXPECT_EQ(user.root().open(gone), nullptr) << gone;
    // The neighbours under CLSID and MozillaPlugins survive, the latter with its value: removal
    // takes the control's own keys and does not clear out the parent.
    EXPECT_NE(classes->open("CLSID\\{00000000-1111-2222-3333-444444444444}"), nullptr);
    EXPECT_EQ(text(user.root().open("Software\\MozillaPlugins\\other.example/thing"), "Path"), "/other.so");
}

INSTANTIATE_TEST_SUITE_P(
    Table, Unregistration,
    testing::Values(UnregisterCase{"perUser", "setup.exe", "register", "unregister"},
                    UnregisterCase{"machineWide", "heat.exe", "register", "unregister"},
                    UnregisterCase{"throughDllInstall", "setup.exe", "install=user", "uninstall=user"}),
    [](const testing::TestParamInfo<UnregisterCase>& info) { return std::string(info.param.label); });

class ModulePath : public testing::TestWithParam<const char*> {};

// The path goes into the script with its quotes doubled and comes out as it is.
TEST_P(ModulePath, IsRegisteredAsItIs) {
    SetupWorld world(GetParam());
    ASSERT_EQ(world.run("setup.exe", {"register"}), std::vector<std::string>{kOk});
    Hive user = world.user();
    const Key* classes = user.root().open("Software\\Classes");
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(text(classes->open("CLSID\\" + kClsid + "\\InprocServer32")), world.module());
    EXPECT_EQ(text(user.root().open(kMozilla), "Path"), world.module());
}

// The second directory really has two quotes in its name. They become four in the script and must
// come out as two again; code that doubled or halved only once would register a path that does not
// exist. The third name holds an accented letter as two bytes of UTF-8.
INSTANTIATE_TEST_SUITE_P(Paths, ModulePath, testing::Values("o'brien", "it''s", "caf\xC3\xA9 dir"));

// A file name is bytes: where the locale names no codeset for those above 0x7F (C, POSIX),
// they are read as UTF-8; bytes that are not text in the code page in force still fail.
struct LocaleCase {
    const char* label;
    const char* dir;
    const char* locale;
    // The line the setup program is expected to print, either success or the failure code.
    const char* result;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.label; }

class ModulePathInLocale : public testing::TestWithParam<LocaleCase> {};

TEST_P(ModulePathInLocale, IsReadAsUtf8WhereTheLocaleCannotSay) {
    SetupWorld world(GetParam().dir);
    // LC_ALL overrides the other locale variables, so whatever the test itself was started with
    // has no influence on the child.
    const auto lines = world.run("setup.exe", {"register"}, {std::string("LC_ALL=") + GetParam().locale});
    ASSERT_EQ(lines, std::vector<std::string>{GetParam().result});
    // One side is made a std::string so that the characters are compared; two char pointers would
    // be compared by address.
    if (GetParam().result != std::string(kOk)) {
        EXPECT_FALSE(fs::exists(world.userPath())) << "nothing written";
        return;
    }
    Hive user = world.user();
    const Key* classes = user.root().open("Software\\Classes");
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(text(classes->open("CLSID\\" + kClsid + "\\InprocServer32")), world.module());
    EXPECT_EQ(text(user.root().open(kMozilla), "Path"), world.module());
    // The type library entry is checked too, since the path reaches it separately from the values
    // the control's scripts write.
    EXPECT_EQ(text(classes->open(std::string("TypeLib\\") + LIBID_vexaLib + "\\1.0\\0\\win32")), world.module());
}

// In the failing cases the single byte E9 is followed by a space. UTF-8 would need continuation
// bytes there, so the name is no text under either locale. The first two names are valid UTF-8 and
// must work although C and POSIX say nothing about such bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ModulePathInLocale,
    testing::Values(LocaleCase{"latinInC", "caf\xC3\xA9 dir", "C", kOk},
                    LocaleCase{"chineseInPosix", "\xE8\xA8\xBB\xE5\x86\x8A", "POSIX", kOk},
                    LocaleCase{"notUtf8InC", "caf\xE9 dir", "C", "0x80070459"},
                    LocaleCase{"notUtf8InUtf8", "caf\xE9 dir", "C.UTF-8", "0x80070459"}),
    [](const testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.label); });

TEST(ModulePathLength, TwoHundredSixtyCharactersAreRefused) {
    for (const std::size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        // Two directories (a name has at most 255 bytes) bring the module's path to length.
        const std::size_t base = SetupWorld().tmp().path().size();
        // The two single characters are the slashes before each of the two directories. With a
        // base of 20 this gives 20 + 1 + 1 + 13 = 35, which leaves 224 characters to share out for
        // length 259.
        const std::size_t fixed = base + 1 + 1 + std::string("/libvedoro.so").size();
        // Leaves room for at least one character in each directory and keeps the unsigned
        // subtraction below from wrapping when the temporary path is very long.
        ASSERT_LT(fixed + 2, length);
        const std::size_t pad = length - fixed;
        // The second directory takes the odd character: 225 splits into 112 and 113.
        const std::string dir = std::string(pad / 2, 'a') + "/" + std::string(pad - pad / 2, 'b');
        SetupWorld world(dir);
        ASSERT_EQ(world.module().size(), length);
        const auto lines = world.run("setup.exe", {"register"});
        // 259 characters is the longest path accepted. One more is refused with an error before
        // either kind of entry reaches the user's hive.
        if (length == 259) {
            EXPECT_EQ(lines, std::vector<std::string>{kOk});
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{"0x8007007A"});
            EXPECT_FALSE(fs::exists(world.userPath())) << "nothing written";
        }
    }
}

TEST(RegisteringTwice, LeavesOneSetOfEntries) {
    SetupWorld world;
    ASSERT_EQ(world.run("setup.exe", {"register"}), std::vector<std::string>{kOk});
    // The exported text of the whole hive serves as the reference, so any difference counts, not
    // only the keys a test thinks of.
    const std::string once = world.user().exportText();
    {
        // Something left inside a ForceRemove key goes with it when registration runs again.
        Hive user = world.user();
        user.root().create("Software\\Classes\\CLSID\\" + kClsid + "\\Stale");
        user.root().create(kExt + "\\Stats\\" + kClsid + "\\iexplore\\AllowedDomains\\old.example");
        ASSERT_EQ(platform::registry::saveHives({&user}), 0);
    }
    ASSERT_EQ(world.run("setup.exe", {"register"}), std::vector<std::string>{kOk});
    // Equality shows two things at once: the planted keys are gone, and registering over existing
    // entries neither adds nor loses any.
    EXPECT_EQ(world.user().exportText(), once);
}

// The type library cannot be loaded from the module's file (it was replaced while loaded):
// the fallback runs the control's script alone, and its success is the result.
TEST(FailedRegistration, TakesTheControlScriptFallback) {
    SetupWorld world;
    // The path is still what gets registered after the file is deleted, and the user keys are
    // checked against it at the end.
    const std::string gone = world.module();
    // The file is deleted by the process that has already loaded the module, so the code can still
    // run while its file can no longer be opened. That step prints "removed" and not a code.
    ASSERT_EQ(world.run("setup.exe", {"unlink", "register"}), (std::vector<std::string>{"removed", kOk}));
    Hive user = world.user();
    const Key* classes = user.root().open("Software\\Classes");
    ASSERT_NE(classes, nullptr);
    EXPECT_NE(classes->open("CLSID\\" + kClsid + "\\InprocServer32"), nullptr);
    EXPECT_NE(classes->open("AppID\\" + kAppId), nullptr) << "the step before the failing one stays";
    // The type library step failed and the fallback does not repeat it, so no such key may exist
    // even though the overall result is success.
    EXPECT_EQ(classes->open("TypeLib"), nullptr);
    expectUserKeys(user.root(), gone);
}

// Machine-wide from heat.exe while the user's hive cannot be written: the AppID step
// succeeds, the control's script (with its HKCU block) fails, and so does the fallback.
// DllRegisterServer leaves the AppID keys; DllInstall takes them away again.
TEST(FailedRegistration, DllInstallUndoesIt) {
    // The same failure is brought about through both exports. The code they return is equal; they
    // differ only in what is left in the machine's hive.
    for (const char* step : {"register", "install"}) {
        SCOPED_TRACE(step);
        SetupWorld world;
        const std::string blocker = world.tmp().file("not-a-directory");
        // A regular file stands where the configuration directory should be, so nothing can be
        // created below it. The temporary stream closes at the end of the statement, so the file
        // is complete before the setup program starts.
        std::ofstream(blocker) << "x";
        world.setConfigDir(blocker);
        const auto lines = world.run("heat.exe", {step});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "0x80070003");
        Hive machine = world.machine();
        // The control's script writes to both hives. The user's one fails, and the machine's must
        // then stay without the script's entries, although that file could have been written.
        EXPECT_EQ(machine.root().open("CLSID\\" + kClsid), nullptr) << "the failed script wrote nothing";
        if (std::string(step) == "register")
            EXPECT_NE(machine.root().open("AppID\\" + kAppId), nullptr);
        else
            EXPECT_EQ(machine.root().open("AppID\\" + kAppId), nullptr);
    }
}


struct LibraryText {
    const char* label;
    std::string helpText;
    std::string interfaceName;
};

void PrintTo(const LibraryText& c, std::ostream* os) { *os << c.label; }

// Calls registerTypeLib inside the test process, so the hive variables are set in the test's own
// environment here, where SetupWorld passes them to a child.
class TypeLibraryText : public testing::TestWithParam<LibraryText> {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        setenv("VEDORO_MACHINE_REGISTRY", tmp.file("machine.reg").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("VEDORO_MACHINE_REGISTRY");
    }
    // Gives an empty string for a file that cannot be opened, so a hive has to be written before
    // its bytes are worth comparing.
    static std::string file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    vedoro_test::TempDir tmp;
};

// The texts a library carries go into the hive under the store's rule: one it cannot carry
// fails the registration, and the hive stays as it was.
TEST_P(TypeLibraryText, TheStoreCannotCarryFailsTheRegistration) {
    namespace tl = platform::typelib;
    // A library with a single interface, enough to have both texts the cases spoil: the library's
    // help text and the interface's name.
    tl::TypeLib lib;
    lib.name = "vexaLib";
    lib.libid = "{5E7C1A92-3B4D-4F60-8A1E-9C2D7B3F4E51}";
    lib.major = 1;
    lib.syskind = 1;
    lib.helpText = "a library";
    tl::TypeInfo thing;
    thing.kind = tl::TKIND_INTERFACE;
    thing.name = "IThing";
    thing.guid = "{0F4C2B71-8D3E-4A95-B6C0-2E1F7A9D3C84}";
    thing.flags = tl::TYPEFLAG_FDUAL;
    lib.entries.push_back(thing);
    for (const bool perUser : {true, false}) {
        SCOPED_TRACE(perUser);
        // Must succeed first. It shows that only the changed texts can be behind the later
        // refusal, and it gives the hive file some content to compare with.
        ASSERT_EQ(tl::registerTypeLib(lib, "/lib/v.so", "/lib", perUser), 0) << "the library as it is";
        const std::string path = platform::registry::hivePath(perUser ? Root::CurrentUser : Root::ClassesRoot);
        const std::string before = file(path);
        tl::TypeLib bad = lib;
        // Another id makes this a different library, so if any part of it were written it would
        // add keys and show up in the bytes.
        bad.libid = "{6E7C1A92-3B4D-4F60-8A1E-9C2D7B3F4E51}";
        bad.helpText = GetParam().helpText;
        bad.entries[0].name = GetParam().interfaceName;
        EXPECT_EQ(tl::registerTypeLib(bad, "/lib/v.so", "/lib", perUser), platform::E_INVALIDARG);
        EXPECT_EQ(file(path), before);
    }
}

// Each case spoils one of the two texts and leaves the other good, so the refusal can be traced to
// it. The bytes FF and FE do not occur in UTF-8 at all, and E8 needs continuation bytes where a
// plain letter follows.
INSTANTIATE_TEST_SUITE_P(
    Table, TypeLibraryText,
    testing::Values(LibraryText{"lineFeedInHelpText", "vexa\n1.0", "IThing"},
                    LibraryText{"latin1HelpText", "biblioth\xE8que", "IThing"},
                    LibraryText{"interfaceNameNotUtf8", "a library", "I\xFF\xFEThing"}),
    [](const testing::TestParamInfo<LibraryText>& info) { return std::string(info.param.label); });

}  // namespace
