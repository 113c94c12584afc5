// The registrar's script language on small scripts, against hives in a temporary directory.
#include "platform/registrar.h"
#include "resources/resources.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace platform::registry;
using platform::E_INVALIDARG;
using platform::HRESULT;
using platform::S_OK;
using platform::registrar::kMalformedScript;
using platform::registrar::Replacement;
using platform::registrar::runScript;

// Every key and value of a tree, one line each: "path" or "path:name=value".
void dump(const Key& key, const std::string& path, std::vector<std::string>& lines) {
    // Values come before subkeys, so a key's own lines stand directly under its path and above its
    // children. The expected lists in the tests follow this order and the order in which the names
    // are returned, which is by name and not by script position: 'val' comes before '{X}' although
    // the script has them the other way round.
    for (const std::string& name : key.valueNames()) {
        const Value& v = *key.value(name);
        // Numbers get a leading # so that the type is compared along with the value: d '42' shows
        // as #42, while the text '42' would show as plain 42.
        const std::string shown = std::holds_alternative<std::string>(v)
                                      ? std::get<std::string>(v)
                                      : "#" + std::to_string(std::get<std::uint32_t>(v));
        // The default value has an empty name and is shown as @, so A = s 'x' becomes "A:@=x".
        lines.push_back(path + ":" + (name.empty() ? "@" : name) + "=" + shown);
    }
    for (const std::string& name : key.subkeyNames()) {
        // The root is dumped with an empty path, and joining it like the others would put a
        // backslash in front of each top-level key.
        const std::string sub = path.empty() ? name : path + "\\" + name;
        lines.push_back(sub);
        dump(*key.open(name), sub, lines);
    }
}

// Points both hives into a directory of the test's own through the environment, so that runScript
// and the helpers here reach the same files and leave the real registry alone. The directory is a
// member: it exists before SetUp and outlives TearDown.
class Registrar : public testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        setenv("VEDORO_MACHINE_REGISTRY", dir.file("machine.reg").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("VEDORO_MACHINE_REGISTRY");
    }

    // Loads a new Hive from disk on each call, so the comparison sees what was saved and not what
    // some object still holds in memory. A hive that got no entries must still load with S_OK and
    // give an empty list, as machineWide and its neighbours expect of the untouched side.
    std::vector<std::string> tree(Root root) const {
        Hive hive(root, hivePath(root));
        EXPECT_EQ(hive.load(), S_OK);
        std::vector<std::string> lines;
        dump(hive.root(), "", lines);
        return lines;
    }
    // The raw bytes, for tests that demand an unchanged file rather than an equal tree. A file
    // that cannot be opened gives an empty string, so a caller that wants a meaningful comparison
    // has to write the hive first.
    std::string fileOf(Root root) const {
        std::ifstream in(hivePath(root), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    vedoro_test::TempDir dir;
    // The quote in the path is doubled because the text lands inside a quoted string of the
    // script: '%MODULE%' becomes '/lib/o''brien.so' and is stored as /lib/o'brien.so. The scripts
    // write the names in other cases than the table does, to show that lookup ignores case.
    const std::vector<Replacement> table{{"Module", "/lib/o''brien.so"}, {"APPID", "{ID}"}};
};

struct ScriptCase {
    const char* label;
    const char* script;
    // When true, HKCR blocks go to Software\Classes in the user's hive instead of the machine's;
    // HKCU blocks are not moved.
    bool perUser;
    // The expected dump of each hive, in the order dump() produces. Both are compared every time,
    // so an entry that strays into the wrong hive fails the case.
    std::vector<std::string> machine;
    std::vector<std::string> user;
};

// Found by GoogleTest through the parameter's namespace; without it a failing case would be
// printed as raw bytes instead of its label.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.label; }

// Registrar already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class Scripts : public Registrar, public testing::WithParamInterface<ScriptCase> {};

TEST_P(Scripts, Register) {
    ASSERT_EQ(runScript(GetParam().script, table, true, GetParam().perUser), S_OK);
    EXPECT_EQ(tree(Root::ClassesRoot), GetParam().machine);
    EXPECT_EQ(tree(Root::CurrentUser), GetParam().user);
}

// The number case covers both notations: d '42' gives #42 and d 0x1F gives #31 (16 + 15). In
// quoted text '' stands for one quote and %% for one percent sign, so '100%%' is stored as 100%.
// With perUser set, the A and C of two separate HKCR blocks meet under one Software\Classes, and B
// stays at the top of the user's hive.
INSTANTIATE_TEST_SUITE_P(
    Table, Scripts,
    testing::Values(
        ScriptCase{"defaultsAndNamedValues",
                   "HKCR { A = s 'x' { val n = s 'y' val d = d '42' val h = d 0x1F val e = s '' } }",
                   false,
                   {"A", "A:@=x", "A:d=#42", "A:e=", "A:h=#31", "A:n=y"},
                   {}},
        ScriptCase{"quotedNamesAndQuotes", "HKCR { 'a b' = s 'it''s' { '{X}' 'val' } }", false,
                   {"a b", "a b:@=it's", "a b\\val", "a b\\{X}"}, {}},
        ScriptCase{"replacementsInAnyCase", "hkcr { '%appid%' = s '%MODULE%' { val p = s '100%%' } }", false,
                   {"{ID}", "{ID}:@=/lib/o'brien.so", "{ID}:p=100%"}, {}},
        ScriptCase{"keywordsInAnyCase", "HKCU { noremove A { FORCEREMOVE B { VAL v = S 'x' } } }", false, {},
                   {"A", "A\\B", "A\\B:v=x"}},
        ScriptCase{"perUserRewritesOnlyHkcr", "HKCR { A } HKCU { B } HKEY_CLASSES_ROOT { C }", true, {},
                   {"B", "Software", "Software\\Classes", "Software\\Classes\\A", "Software\\Classes\\C"}},
        ScriptCase{"machineWide", "HKCR { A } HKCU { B }", false, {"A"}, {"B"}},
        ScriptCase{"emptyScript", "\r\n", false, {}, {}}),
    [](const testing::TestParamInfo<ScriptCase>& info) { return std::string(info.param.label); });

TEST_F(Registrar, RegisterAgainReplacesForceRemoveKeysAndOverwritesTheRest) {
    ASSERT_EQ(runScript("HKCU { F { G = s 'old' } P = s 'old' }", table, true, false), S_OK);
    // Adds a child to both keys without giving a value. P keeps its default text, and the next run
    // can then show what happens to entries its own script does not name.
    ASSERT_EQ(runScript("HKCU { F { Extra } P { Extra } }", table, true, false), S_OK);
    // ForceRemove empties F before it is built again, so Extra is gone and only the new G remains.
    // P carries no flag: its default value is overwritten and its Extra stays.
    ASSERT_EQ(runScript("HKCU { ForceRemove F { G = s 'new' } P = s 'new' }", table, true, false), S_OK);
    EXPECT_EQ(tree(Root::CurrentUser), (std::vector<std::string>{"F", "F\\G", "F\\G:@=new", "P", "P:@=new",
                                                                  "P\\Extra"}));
}

TEST_F(Registrar, UnregisterFollowsTheFlags) {
    // One key for each rule of removal: Shared is marked to stay, Mine belongs to the script
    // alone, Busy will get a foreign child, and Forced will get one too but carries ForceRemove.
    const char* script =
        "HKCU { NoRemove Shared { Mine = s 'x' { val v = s 'y' Sub } Busy { Sub } ForceRemove Forced { Sub } "
        "val named = s 'z' } }";
    ASSERT_EQ(runScript(script, table, true, false), S_OK);
    // Entries of another program inside keys of the script.
    ASSERT_EQ(runScript("HKCU { Shared { Busy { Foreign } Forced { Foreign } Other } }", table, true, false), S_OK);
    ASSERT_EQ(runScript(script, table, false, false), S_OK);
    // Shared stays because of NoRemove, but loses its value "named". Mine goes with its value and
    // its Sub. Busy loses Sub and is kept by Foreign, whereas Forced is removed together with its
    // Foreign. Other was not in the script and is untouched.
    EXPECT_EQ(tree(Root::CurrentUser), (std::vector<std::string>{"Shared", "Shared\\Busy", "Shared\\Busy\\Foreign",
                                                                  "Shared\\Other"}));
    // Unregistering what is not there changes nothing and is no failure.
    const std::string before = fileOf(Root::CurrentUser);
    ASSERT_EQ(runScript(script, table, false, false), S_OK);
    // Run per user, this HKCR block addresses Software\Classes\X in the user's hive. That is why
    // the user's file is compared after both calls: looking for X must not create it, or
    // Software\Classes above it.
    ASSERT_EQ(runScript("HKCR { NoRemove X { Y } }", table, false, true), S_OK);
    EXPECT_EQ(fileOf(Root::CurrentUser), before);
}

struct BadScript {
    const char* label;
    std::string script;
    // The code expected when registering. Unregistering the same script gives kMalformedScript
    // only where this is kMalformedScript, and S_OK otherwise.
    HRESULT result;
};

void PrintTo(const BadScript& c, std::ostream* os) { *os << c.label; }

class BadScripts : public Registrar, public testing::WithParamInterface<BadScript> {};

// Each fails with its code, and neither hive changes: not even the valid blocks before the fault.
TEST_P(BadScripts, FailAndWriteNothing) {
    // Both files exist with some content before the bad script runs, so comparing bytes afterwards
    // cannot succeed just because both sides are missing.
    ASSERT_EQ(runScript("HKCR { Before } HKCU { Before }", table, true, false), S_OK);
    const std::string machine = fileOf(Root::ClassesRoot), user = fileOf(Root::CurrentUser);
    // The faulty part comes last, behind complete blocks for both hives. An implementation that
    // wrote block by block would have stored Good already, and an unclosed quote or brace has no
    // later text to close it.
    const std::string script = "HKCR { Good } HKCU { Good = s 'x' } " + GetParam().script;
    EXPECT_EQ(runScript(script, table, true, false), GetParam().result);
    // A script that does not parse fails in both directions. One that parses but names something
    // the store refuses fails only when it has to be written; in removal the name is simply not
    // found, and Good is not there either, so the files stay equal.
    EXPECT_EQ(runScript(script, table, false, false), GetParam().result == kMalformedScript ? kMalformedScript : S_OK);
    EXPECT_EQ(fileOf(Root::ClassesRoot), machine);
    EXPECT_EQ(fileOf(Root::CurrentUser), user);
}

// The cases fall into two groups by result: faults of the language give kMalformedScript, while
// text that parses but cannot be stored gives E_INVALIDARG. 4294967296 is 2^32, one more than a
// 32-bit value holds. The name of 255 bytes 0xFF is one shorter than the refused 256, so that case
// is about its bytes, which are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, BadScripts,
    testing::Values(BadScript{"unclosedBlock", "HKCR { A", kMalformedScript},
                    BadScript{"noBlock", "HKCR A }", kMalformedScript},
                    BadScript{"strayClose", "HKCR { } }", kMalformedScript},
                    BadScript{"otherRoot", "HKLM { A }", kMalformedScript},
                    BadScript{"quotedRoot", "'HKCR' { A }", kMalformedScript},
                    BadScript{"missingText", "HKCR { A = s }", kMalformedScript},
                    BadScript{"unknownType", "HKCR { A = b '00' }", kMalformedScript},
                    BadScript{"numberAsDefault", "HKCR { A = d '5' }", kMalformedScript},
                    BadScript{"valWithoutValue", "HKCR { val n }", kMalformedScript},
                    BadScript{"notANumber", "HKCR { A { val n = d '12x' } }", kMalformedScript},
                    BadScript{"numberTooBig", "HKCR { A { val n = d 4294967296 } }", kMalformedScript},
                    BadScript{"emptyHex", "HKCR { A { val n = d 0x } }", kMalformedScript},
                    BadScript{"unclosedQuote", "HKCR { 'A }", kMalformedScript},
                    BadScript{"unknownReplacement", "HKCR { %NOPE% }", kMalformedScript},
                    BadScript{"unclosedReplacement", "HKCR { %MODULE }", kMalformedScript},
                    BadScript{"twoFlags", "HKCR { NoRemove ForceRemove A }", kMalformedScript},
                    BadScript{"flagWithoutKey", "HKCR { NoRemove }", kMalformedScript},
                    BadScript{"emptyName", "HKCR { '' }", kMalformedScript},
                    BadScript{"backslashInName", "HKCR { 'A\\B' }", kMalformedScript},
                    BadScript{"tooDeep", "HKCR " + std::string(200, '{') + std::string(200, '}'), kMalformedScript},
                    BadScript{"nameTooLong", "HKCR { '" + std::string(256, 'k') + "' }", E_INVALIDARG},
                    BadScript{"lineBreakInText", "HKCR { A = s 'two\nlines' }", E_INVALIDARG},
                    // Quoted names reach the store as they are, and meet its rule there.
                    BadScript{"lineFeedInKeyName", "HKCU { 'two\nlines' }", E_INVALIDARG},
                    BadScript{"latin1KeyName", "HKCR { 'caf\xE9' }", E_INVALIDARG},
                    BadScript{"longNameNotUtf8", "HKCR { '" + std::string(255, '\xFF') + "' }", E_INVALIDARG},
                    BadScript{"lineFeedInValueName", "HKCU { A { val 'a\nb' = s 'x' } }", E_INVALIDARG},
                    BadScript{"lineFeedInNumberName", "HKCU { A { val 'a\nb' = d 1 } }", E_INVALIDARG},
                    BadScript{"latin1NumberName", "HKCR { A { val caf\xE9 = d 1 } }", E_INVALIDARG},
                    BadScript{"latin1Text", "HKCR { A = s 'caf\xE9' }", E_INVALIDARG}),
    [](const testing::TestParamInfo<BadScript>& info) { return std::string(info.param.label); });

// Writers in processes of their own, all started at once, each writing its key into both
// hives (half of them naming HKCU first): every key stays, and none waits for another forever.
TEST_F(Registrar, ConcurrentRegistrationsKeepEveryKey) {
    constexpr int kWriters = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Each round starts without hive files. The result is ignored because in the first round
        // there is nothing to unlink.
        for (Root root : {Root::ClassesRoot, Root::CurrentUser}) unlink(hivePath(root).c_str());
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> writers;
        for (int i = 0; i < kWriters; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                // The pipe is a starting gate: nobody writes to it, and a reader sees its end only
                // when every copy of the write end is closed. A child that kept its inherited copy
                // would block itself and its siblings in read().
                close(start[1]);
                char go;
                if (read(start[0], &go, 1) != 0) _exit(3);
                const std::string machine = "HKCR { Writers { 'W" + std::to_string(i) + "' = s 'x' } }";
                const std::string user = "HKCU { NoRemove Software { Writers { 'W" + std::to_string(i) + "' } } }";
                // Odd writers name the hives in the opposite order to even ones. If locks were
                // taken in script order, W0 could hold the machine's hive and wait for the user's
                // while W1 held the user's and waited for the machine's.
                const std::string script = i % 2 ? user + machine : machine + user;
                // _exit ends the child at once, without the fixture's destructors and without
                // carrying on with the test program it was forked from.
                _exit(runScript(script, table, true, false) == S_OK ? 0 : 1);
            }
            ASSERT_GT(pid, 0);
            writers.push_back(pid);
        }
        close(start[0]);
        close(start[1]);  // all of them go
        for (const pid_t pid : writers) {
            int status = 0;
            // There is no time limit here: writers that locked each other out would show as a test
            // that hangs in this call.
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        // Built in the order dump() gives. W0 to W7 sort by name as they do by number; from ten
        // writers on W10 would sort before W2, and this loop would need another order.
        std::vector<std::string> machine{"Writers"}, user{"Software", "Software\\Writers"};
        for (int i = 0; i < kWriters; ++i) {
            const std::string name = "W" + std::to_string(i);
            machine.insert(machine.end(), {"Writers\\" + name, "Writers\\" + name + ":@=x"});
            user.push_back("Software\\Writers\\" + name);
        }
        EXPECT_EQ(tree(Root::ClassesRoot), machine);
        EXPECT_EQ(tree(Root::CurrentUser), user);
    }
}

// One file named for both hives would have this process wait for its own lock.
TEST_F(Registrar, OneFileForBothHivesIsRefused) {
    // The variable is changed after SetUp, so the next call has to pick up the new path from the
    // environment.
    setenv("VEDORO_MACHINE_REGISTRY", hivePath(Root::CurrentUser).c_str(), 1);
    EXPECT_EQ(runScript("HKCR { A } HKCU { B }", table, true, false), E_INVALIDARG);
    // The refusal comes before anything is written, so not even an empty hive file may appear.
    EXPECT_FALSE(std::filesystem::exists(hivePath(Root::CurrentUser)));
    EXPECT_EQ(runScript("HKCU { B }", table, true, false), S_OK) << "one hive alone is fine";
}

// The scripts the module carries are ASCII with CRLF line ends, as the registrar's scripts ship.
TEST(ModuleScripts, AreAsciiWithCrLf) {
    for (int id : {resources::kRegistryAppId, resources::kRegistryControl}) {
        SCOPED_TRACE(id);
        const std::string_view script = resources::find("REGISTRY", id);
        // Checked first because an empty script would go through the byte loop without a single
        // check.
        ASSERT_FALSE(script.empty());
        for (std::size_t i = 0; i < script.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(script[i]);
            ASSERT_TRUE(c < 0x80 && (c >= 0x20 || c == '\t' || c == '\r' || c == '\n')) << "byte " << i;
            if (c == '\n') {
                // The two checks work as a pair: each LF needs a CR before it and each CR an LF
                // after it. The bounds tests come first in both, so a line break at either end of
                // the script does not read outside it.
                ASSERT_TRUE(i > 0 && script[i - 1] == '\r') << "bare LF at " << i;
            }
            if (c == '\r') {
                ASSERT_TRUE(i + 1 < script.size() && script[i + 1] == '\n') << "bare CR at " << i;
            }
        }
        EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
    }
    // An id without a script gives an empty view, which is what makes the check for empty above a
    // real test of presence.
    EXPECT_TRUE(resources::find("REGISTRY", 102).empty());
}

}  // namespace
