// The registry store: keys and values, the export file it keeps, and what a file it cannot
// read or a directory it cannot write leaves behind.
#include "platform/registry.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace platform::registry;
using platform::E_INVALIDARG;
using platform::HRESULT;
using platform::S_OK;

// A path that cannot be opened yields an empty string rather than an error, so callers check the
// size or compare the whole content.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The unnamed stream closes at the end of the statement, so the bytes are in the file before the
// caller goes on. Earlier content is replaced.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// UTF-16LE with a byte-order mark, for ASCII text.
std::string utf16(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        // Low byte first: 'A' (0x41) becomes 41 00. A byte above 0x7F would come out as a wrong
        // character.
        out += c;
        out += '\0';
    }
    return out;
}

TEST(RegistryKey, PathsValuesAndSubtrees) {
    Key root("HKEY_CURRENT_USER");
    Key* leaf = root.create("Software\\Vendor\\Leaf");
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(root.open("SOFTWARE\\vendor\\LEAF"), leaf) << "names match without regard to case";
    // Creating a path that already exists returns the existing key, here reached through a third
    // spelling.
    EXPECT_EQ(root.create("software\\VENDOR"), root.open("Software\\Vendor"));
    EXPECT_EQ(root.open("Software")->subkeyNames(), std::vector<std::string>{"Vendor"}) << "first case kept";
    EXPECT_EQ(root.open("Software\\Missing"), nullptr);

    EXPECT_EQ(leaf->setString("", "default"), S_OK);
    EXPECT_EQ(leaf->setString("Name", "one"), S_OK);
    // The second spelling replaces the value but not its name: valueNames() below still lists
    // "Name".
    EXPECT_EQ(leaf->setString("NAME", "two"), S_OK);
    leaf->setNumber("Count", 7);
    EXPECT_EQ(std::get<std::string>(*leaf->value("name")), "two");
    EXPECT_EQ(std::get<std::uint32_t>(*leaf->value("count")), 7u);
    // The order is not that of insertion, since "Name" was set before "Count". The default value,
    // whose name is empty, comes first.
    EXPECT_EQ(leaf->valueNames(), (std::vector<std::string>{"", "Count", "Name"}));
    EXPECT_TRUE(leaf->removeValue("name"));
    EXPECT_FALSE(leaf->removeValue("name"));

    // An empty path and an empty component at the start, middle or end are refused. The next two
    // lines put the longest component at 255 characters.
    for (const char* bad : {"", "a\\\\b", "a\\", "\\a"}) EXPECT_EQ(root.create(bad), nullptr) << bad;
    EXPECT_EQ(root.create(std::string(256, 'k')), nullptr);
    EXPECT_NE(root.create(std::string(255, 'k')), nullptr);
    EXPECT_EQ(leaf->setString("v", "line\nbreak"), E_INVALIDARG);
    // The explicit length of 9 (4 + 1 + 4) keeps the zero byte in the string. Built from the
    // literal alone it would stop at "zero" and be accepted.
    EXPECT_EQ(leaf->setString("v", std::string("zero\0byte", 9)), E_INVALIDARG);
    EXPECT_EQ(leaf->value("v"), nullptr) << "a refused value is not stored";

    // leaf points into the subtree removed here, so nothing below uses it.
    EXPECT_TRUE(root.open("Software")->remove("VENDOR"));
    EXPECT_EQ(root.open("Software\\Vendor\\Leaf"), nullptr) << "the whole subtree goes";
    EXPECT_FALSE(root.open("Software")->remove("Vendor"));
}

class HiveFiles : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no test sees another's files.
    vedoro_test::TempDir dir;
};

TEST_F(HiveFiles, KeptInTheExportFormatAndReadBack) {
    const std::string path = dir.file("sub/user.reg");
    const std::string expected =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A b]\r\n"
        "@=\"C:\\\\path \\\"quoted\\\"\"\r\n"
        "\"caf\xC3\xA9\"=\"\xE2\x82\xAC\"\r\n"
        "\"Count\"=dword:0000002a\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\A b\\Empty]\r\n\r\n";
    {
        Hive hive(Root::CurrentUser, path);
        ASSERT_EQ(hive.load(), S_OK) << "no file yet: an empty hive";
        Key* key = hive.root().create("Software\\A b");
        key->setString("", "C:\\path \"quoted\"");
        key->setNumber("Count", 42);
        key->setString("caf\xC3\xA9", "\xE2\x82\xAC");
        hive.root().create("Software\\A b\\Empty");
        ASSERT_EQ(saveHives({&hive}), S_OK);
        EXPECT_EQ(hive.exportText(), expected);
    }
    const std::string bytes = readFile(path);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xFF\xFEW\0", 4)) << "UTF-16LE with a byte-order mark";
    EXPECT_NE(bytes.find(std::string("\xAC\x20", 2)), std::string::npos) << "the euro sign as one UTF-16 unit";

    Hive again(Root::CurrentUser, path);
    ASSERT_EQ(again.load(), S_OK);
    EXPECT_EQ(again.exportText(), expected);
}

TEST_F(HiveFiles, AnUnchangedHiveIsNotWrittenAgain) {
    const std::string path = dir.file("user.reg");
    {
        Hive hive(Root::CurrentUser, path);
        ASSERT_EQ(hive.load(), S_OK);
        ASSERT_EQ(saveHives({&hive}), S_OK);
        EXPECT_FALSE(std::filesystem::exists(path)) << "an empty hive gets no file";
        hive.root().create("A");
        ASSERT_EQ(saveHives({&hive}), S_OK);
    }
    struct stat before {}, after {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    {
        Hive reloaded(Root::CurrentUser, path);
        ASSERT_EQ(reloaded.load(), S_OK);
        ASSERT_EQ(saveHives({&reloaded}), S_OK);
    }
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// The label becomes part of the test's name, so it must be unique in the table and hold nothing
// but letters, digits and underscores.
struct BadFile {
    const char* label;
    std::string bytes;
};

// GoogleTest finds this by argument type and prints the label in place of a dump of the bytes.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.label; }

class UnreadableHive : public testing::TestWithParam<BadFile> {};

TEST_P(UnreadableHive, IsReportedAndLeftAsItIs) {
    vedoro_test::TempDir dir;
    const std::string path = dir.file("user.reg");
    writeFile(path, GetParam().bytes);
    Hive hive(Root::CurrentUser, path);
    EXPECT_EQ(hive.load(), kBadHiveFile);
    // Several cases open key A before the bad line, so this also shows that a failed load keeps
    // nothing of what it had read.
    EXPECT_EQ(hive.root().subkeyNames().size(), 0u);
    EXPECT_EQ(readFile(path), GetParam().bytes);
}

// Passed through utf16() except in noByteOrderMark, where the encoding is the fault.
const std::string kHead = "Windows Registry Editor Version 5.00\r\n\r\n";

// From otherRoot on, encoding and header are good, so the reader gets as far as the line the label
// names. shortDword has one digit where the export writes eight.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableHive,
    testing::Values(BadFile{"noByteOrderMark", kHead + "[HKEY_CURRENT_USER\\A]\r\n"},
                    BadFile{"oddLength", utf16(kHead) + "x"},
                    BadFile{"empty", ""},
                    BadFile{"otherHeader", utf16("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n")},
                    BadFile{"otherRoot", utf16(kHead + "[HKEY_LOCAL_MACHINE\\A]\r\n")},
                    BadFile{"valueOutsideAKey", utf16(kHead + "\"a\"=\"b\"\r\n")},
                    BadFile{"unclosedQuote", utf16(kHead + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=\"b\r\n")},
                    BadFile{"binaryValue", utf16(kHead + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=hex:00\r\n")},
                    BadFile{"shortDword", utf16(kHead + "[HKEY_CURRENT_USER\\A]\r\n\"a\"=dword:1\r\n")},
                    BadFile{"deletionLine", utf16(kHead + "[-HKEY_CURRENT_USER\\A]\r\n")},
                    BadFile{"emptyKeyName", utf16(kHead + "[HKEY_CURRENT_USER\\A\\\\B]\r\n")},
                    BadFile{"tooDeep", utf16(kHead + "[HKEY_CURRENT_USER" + [] {
                                           std::string path;
                                           // Builds 513 nested keys below the root, more than
                                           // load() accepts.
                                           for (int i = 0; i < 513; ++i) path += "\\k";
                                           return path;
                                       }() + "]\r\n")}),
    [](const testing::TestParamInfo<BadFile>& info) { return std::string(info.param.label); });

// Every key and value of a tree with its exact bytes, one line each.
std::string dump(const Key& key, const std::string& path = "") {
    std::string out;
    for (const std::string& name : key.valueNames()) {
        const Value& v = *key.value(name);
        out += path + ":" + name + "=" +
               (std::holds_alternative<std::string>(v) ? std::get<std::string>(v)
                                                       : "#" + std::to_string(std::get<std::uint32_t>(v))) +
               "\n";
    }
    for (const std::string& name : key.subkeyNames()) {
        out += path + "\\" + name + "\n";
        out += dump(*key.open(name), path + "\\" + name);
    }
    return out;
}

std::string levels(int count) {
    std::string path = "k";
    for (int i = 1; i < count; ++i) path += "\\k";
    return path;
}

struct NameCase {
    const char* label;
    // A change through the API; its result, with a refused create as E_INVALIDARG.
    std::function<HRESULT(Key& root)> change;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.label; }

HRESULT created(Key* key) { return key == nullptr ? E_INVALIDARG : S_OK; }

// What the file cannot carry back is refused, and the hive stays as it was: in memory, on
// disk, and loadable by the next writer.
class RefusedNames : public testing::TestWithParam<NameCase> {};

TEST_P(RefusedNames, LeaveTheHiveAsItWas) {
    // A hive with a key 500 levels deep, written once for every case.
    static const std::string bytes = [] {
        vedoro_test::TempDir dir;
        Hive hive(Root::CurrentUser, dir.file("user.reg"));
        if (hive.load() != S_OK) return std::string();
        hive.root().create(levels(500))->setString("v", "x");
        if (saveHives({&hive}) != S_OK) return std::string();
        return readFile(dir.file("user.reg"));
    }();
    ASSERT_FALSE(bytes.empty());
    vedoro_test::TempDir dir;
    const std::string path = dir.file("user.reg");
    writeFile(path, bytes);
    Hive hive(Root::CurrentUser, path);
    ASSERT_EQ(hive.load(), S_OK);
    const std::string before = dump(hive.root());
    EXPECT_EQ(GetParam().change(hive.root()), E_INVALIDARG);
    EXPECT_EQ(dump(hive.root()), before);
    EXPECT_EQ(saveHives({&hive}), S_OK);
    EXPECT_EQ(readFile(path), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedNames,
    testing::Values(
        NameCase{"lineFeedInKey", [](Key& r) { return created(r.create("Software\\a\nb")); }},
        NameCase{"carriageReturnInKey", [](Key& r) { return created(r.create("Software\\a\rb")); }},
        NameCase{"zeroInKey", [](Key& r) { return created(r.create(std::string("Software\\a\0b", 12))); }},
        NameCase{"latin1Key", [](Key& r) { return created(r.create("Software\\caf\xE9")); }},
        // Each byte would become U+FFFD, three bytes: past the longest name the reader takes.
        NameCase{"longKeyNotUtf8", [](Key& r) { return created(r.create(std::string(255, '\xFF'))); }},
        NameCase{"overlongSlash", [](Key& r) { return created(r.create("a\xC0\xAF")); }},
        NameCase{"surrogateHalf", [](Key& r) { return created(r.create("a\xED\xA0\x80")); }},
        NameCase{"truncatedSequence", [](Key& r) { return created(r.create("a\xE2\x82")); }},
        NameCase{"pastU10FFFF", [](Key& r) { return created(r.create("a\xF4\x90\x80\x80")); }},
        NameCase{"tooDeepFromTheRoot", [](Key& r) { return created(r.create(levels(513))); }},
        NameCase{"tooDeepBelowASubkey", [](Key& r) { return created(r.open(levels(500))->create(levels(13))); }},
        NameCase{"lineFeedInValueName", [](Key& r) { return r.open("k")->setString("a\nb", "x"); }},
        NameCase{"latin1ValueName", [](Key& r) { return r.open("k")->setString("caf\xE9", "x"); }},
        NameCase{"latin1Text", [](Key& r) { return r.open("k")->setString("v", "caf\xE9"); }},
        NameCase{"lineFeedInNumberName", [](Key& r) { return r.open("k")->setNumber("a\nb", 1); }},
        NameCase{"zeroInNumberName", [](Key& r) { return r.open("k")->setNumber(std::string("a\0b", 3), 1); }},
        NameCase{"latin1NumberName", [](Key& r) { return r.open("k")->setNumber("caf\xE9", 1); }}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// The edges of what is accepted come back from the file byte for byte.
TEST_F(HiveFiles, TheLongestNamesAndDeepestKeysComeBack) {
    const std::string path = dir.file("user.reg");
    std::string written;
    {
        Hive hive(Root::CurrentUser, path);
        ASSERT_EQ(hive.load(), S_OK);
        Key& root = hive.root();
        ASSERT_NE(root.create(levels(512)), nullptr);
        ASSERT_NE(root.create(std::string(255, 'n')), nullptr);
        // 255 bytes of four-byte characters, noncharacters and a byte-order mark.
        const std::string wide = "\xF0\x9F\x94\x91\xEF\xBF\xBF\xEF\xBB\xBF";
        std::string mixed;
        while (mixed.size() + wide.size() <= 255) mixed += wide;
        mixed += std::string(255 - mixed.size(), 'x');
        Key* key = root.create(mixed);
        ASSERT_NE(key, nullptr);
        ASSERT_EQ(key->setString(wide, "\xEF\xBB\xBF" + wide + "\\\"@;[]"), S_OK);
        ASSERT_EQ(key->setNumber("@", 0xFFFFFFFFu), S_OK);
        ASSERT_EQ(key->setString("]\\[", ""), S_OK);
        written = dump(root);
        ASSERT_EQ(saveHives({&hive}), S_OK);
    }
    Hive again(Root::CurrentUser, path);
    ASSERT_EQ(again.load(), S_OK);
    EXPECT_EQ(dump(again.root()), written);
}

TEST_F(HiveFiles, OneUnwritableHiveLeavesEveryFileAsItWas) {
    const std::string machinePath = dir.file("machine.reg");
    const std::string blocker = dir.file("blocker");
    writeFile(blocker, "a file where a directory should be");
    Hive machine(Root::ClassesRoot, machinePath);
    Hive user(Root::CurrentUser, blocker + "/vedoro/user.reg");
    ASSERT_EQ(machine.load(), S_OK);
    ASSERT_EQ(user.load(), S_OK) << "no hive there yet";
    machine.root().create("CLSID\\X");
    user.root().create("Software\\X");
    EXPECT_EQ(saveHives({&machine, &user}), kPathNotFound);
    EXPECT_FALSE(std::filesystem::exists(machinePath));
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find("machine.reg.") == std::string::npos || name == "machine.reg.lock")
            << "temporary file left: " << name;
    }
}

// Both temporary files are written, the first is renamed over its hive, and the second
// rename fails (a directory took the file's place): the first hive is put back as it was.
TEST_F(HiveFiles, AFailedRenameLeavesEveryFileAsItWas) {
    for (const bool machineExisted : {true, false}) {
        SCOPED_TRACE(machineExisted);
        const std::string machinePath = dir.file("machine.reg");
        const std::string userPath = dir.file("user.reg");
        std::filesystem::remove_all(machinePath);
        std::filesystem::remove_all(userPath);
        if (machineExisted) {
            Hive machine(Root::ClassesRoot, machinePath);
            ASSERT_EQ(machine.load(), S_OK);
            machine.root().create("CLSID\\Old");
            ASSERT_EQ(saveHives({&machine}), S_OK);
        }
        const std::string before = readFile(machinePath);
        struct stat old {};
        const bool hadFile = stat(machinePath.c_str(), &old) == 0;
        {
            Hive machine(Root::ClassesRoot, machinePath);
            Hive user(Root::CurrentUser, userPath);
            ASSERT_EQ(machine.load(), S_OK);
            ASSERT_EQ(user.load(), S_OK);
            machine.root().create("CLSID\\New");
            user.root().create("Software\\New");
            ASSERT_EQ(mkdir(userPath.c_str(), 0700), 0);
            writeFile(userPath + "/occupant", "x");
            EXPECT_EQ(saveHives({&machine, &user}), kCannotWrite);
        }
        EXPECT_EQ(std::filesystem::exists(machinePath), machineExisted);
        EXPECT_EQ(readFile(machinePath), before);
        struct stat now {};
        if (hadFile) {
            ASSERT_EQ(stat(machinePath.c_str(), &now), 0);
            EXPECT_EQ(now.st_ino, old.st_ino) << "the file itself is back";
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            const bool lock = name.size() > 5 && name.substr(name.size() - 5) == ".lock";
            EXPECT_TRUE(name == "machine.reg" || name == "user.reg" || lock) << "left behind: " << name;
        }
    }
}

// Something other than a plain file in the lock's place is not followed or opened: the
// hive is still read, and not written.
TEST_F(HiveFiles, ALockThatIsNotAPlainFileIsRefused) {
    const std::string path = dir.file("user.reg");
    const std::string lock = path + ".lock";
    const std::string elsewhere = dir.file("elsewhere");
    for (const char* kind : {"link", "fifo"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(lock);
        if (std::string(kind) == "link")
            ASSERT_EQ(symlink(elsewhere.c_str(), lock.c_str()), 0);
        else
            ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0);
        Hive hive(Root::CurrentUser, path);
        ASSERT_EQ(hive.load(), S_OK);
        hive.root().create("A");
        EXPECT_EQ(saveHives({&hive}), kCannotWrite);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
    }
}

TEST(HivePath, FromTheEnvironment) {
    struct Restore {
        ~Restore() {
            unsetenv("XDG_CONFIG_HOME");
            unsetenv("VEDORO_MACHINE_REGISTRY");
            if (!home.empty()) setenv("HOME", home.c_str(), 1);
        }
        // Copied while restore is constructed, before HOME changes below. The pointer from getenv
        // may not outlive a setenv.
        std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    } restore;
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    setenv("VEDORO_MACHINE_REGISTRY", "/m/hive.reg", 1);
    EXPECT_EQ(hivePath(Root::CurrentUser), "/cfg/vedoro/registry-user.reg");
    EXPECT_EQ(hivePath(Root::ClassesRoot), "/m/hive.reg");
    // A relative XDG_CONFIG_HOME is passed over, and the path is built from HOME instead.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(hivePath(Root::CurrentUser), "/home/someone/.config/vedoro/registry-user.reg");
    unsetenv("VEDORO_MACHINE_REGISTRY");
    EXPECT_FALSE(hivePath(Root::ClassesRoot).empty()) << "the build's setting";
}

}  // namespace
