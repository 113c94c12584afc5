#include <PCSC/pcsclite.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/card_types.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// While set, the user database gives every user this home directory; "" gives no entry.
const char* fakeHome = nullptr;

}  // namespace

// Ahead of the C library's in the symbol search, so that the store's way to the user's home
// without HOME writes into a directory of the test's, never the real user's.
extern "C" int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                          struct passwd** result) {
    if (fakeHome == nullptr) {
        using Lookup = int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**);
        static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getpwuid_r"));
        *result = nullptr;
        return real != nullptr ? real(uid, entry, buffer, size, result) : ENOSYS;
    }
    *result = nullptr;
    if (*fakeHome == '\0') return 0;
    const std::size_t length = std::strlen(fakeHome) + 1;
    if (size < length + 5) return ERANGE;
    std::memcpy(buffer, fakeHome, length);
    std::memcpy(buffer + length, "user", 5);
    *entry = passwd{};
    entry->pw_dir = buffer;
    entry->pw_name = buffer + length;
    entry->pw_uid = uid;
    *result = entry;
    return 0;
}

namespace {

using vedoro_test::ScopedEnv;

using platform::card_types::cardNameForAtr;
using platform::card_types::introduceCardType;
using platform::card_types::listCardTypes;
using Bytes = std::vector<unsigned char>;

class CardTypeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // Nothing here creates the store directory, so the first introduce has to make it.
        setenv("VEDORO_CARD_TYPES", dir.file("store/card-types").c_str(), 1);
    }
    void TearDown() override { unsetenv("VEDORO_CARD_TYPES"); }

    // The one length passed on is that of the ATR, so the mask must have at least as many bytes.
    long introduce(const char* name, const Bytes& atr, const Bytes& mask) {
        return introduceCardType(name, atr.data(), mask.data(), atr.size());
    }

    vedoro_test::TempDir dir;
};

TEST_F(CardTypeStoreTest, KeepsFirstOrderAndReplacesByNameInPlace) {
    ASSERT_EQ(introduce("Alpha", {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    ASSERT_EQ(introduce("Beta", {0x3B, 0x02}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    // The name is the key: this takes over Alpha's place at index 0, with a longer ATR, and is not
    // appended after Beta.
    ASSERT_EQ(introduce("Alpha", {0x3B, 0x03, 0x00}, {0xFF, 0xFF, 0x00}), SCARD_S_SUCCESS);

    auto types = listCardTypes();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0].name, "Alpha");
    EXPECT_EQ(types[0].atr, (Bytes{0x3B, 0x03, 0x00}));
    EXPECT_EQ(types[0].mask, (Bytes{0xFF, 0xFF, 0x00}));
    EXPECT_EQ(types[1].name, "Beta");
    // Written through a temporary file that the rename consumed.
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("store")))
        EXPECT_EQ(entry.path().filename(), "card-types");
}

// The card dialog introduces its types on every run: only a changed record rewrites the file.
TEST_F(CardTypeStoreTest, RewritesTheFileOnlyWhenARecordChanges) {
    const std::string path = dir.file("store/card-types");
    // A rewrite renames a new file over the old one, which shows as a changed inode number. A
    // missing file gives 0.
    auto inode = [&] {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_EQ(introduce("Alpha", {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    ASSERT_EQ(introduce("Beta", {0x3B, 0x02}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    const auto written = inode();
    // Without this, a missing file would compare as 0 with 0 below and look unchanged.
    ASSERT_NE(written, 0u);

    EXPECT_EQ(introduce("Alpha", {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    EXPECT_EQ(introduce("Beta", {0x3B, 0x02}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    EXPECT_EQ(inode(), written) << "the same records again leave the file alone";

    // Each step differs from the record left by the step before in one respect: first an ATR byte,
    // then a mask byte, then the length. The order of the rows therefore matters.
    struct Change {
        const char* what;
        Bytes atr, mask;
    } changes[] = {{"another ATR", {0x3B, 0x03}, {0xFF, 0xFF}},
                   {"another mask", {0x3B, 0x03}, {0xFF, 0x00}},
                   {"another length", {0x3B, 0x03, 0x00}, {0xFF, 0x00, 0x00}}};
    for (const Change& c : changes) {
        // Read anew in each round, because the number of a replaced file is free for reuse. Only
        // the file in place while its successor is written is certain to have a different one.
        const auto before = inode();
        EXPECT_EQ(introduce("Alpha", c.atr, c.mask), SCARD_S_SUCCESS) << c.what;
        EXPECT_NE(inode(), before) << c.what;
        ASSERT_EQ(listCardTypes().size(), 2u) << c.what;
        EXPECT_EQ(listCardTypes()[0].atr, c.atr) << c.what;
        EXPECT_EQ(listCardTypes()[0].mask, c.mask) << c.what;
    }
}

TEST_F(CardTypeStoreTest, NamesACardByMaskedAtrOfTheSameLength) {
    // A mask byte of 0x00 leaves its position out of the comparison and 0xFF compares it in full.
    // For 3B AA 10 the AA drops out and the name is found; for 3B AA 11 the last byte still
    // counts, 11 against 10, and the answer is an empty name.
    ASSERT_EQ(introduce("Masked", {0x3B, 0x00, 0x10}, {0xFF, 0x00, 0xFF}), SCARD_S_SUCCESS);
    ASSERT_EQ(introduce("Exact", {0x3B, 0x7F, 0x10, 0x01}, {0xFF, 0xFF, 0xFF, 0xFF}), SCARD_S_SUCCESS);

    struct Case {
        Bytes atr;
        const char* name;
    } cases[] = {
        {{0x3B, 0xAA, 0x10}, "Masked"},     // the masked byte may be anything
        {{0x3B, 0x00, 0x10}, "Masked"},
        {{0x3B, 0xAA, 0x11}, ""},           // an unmasked byte differs
        {{0x3B, 0xAA, 0x10, 0x00}, ""},     // one byte longer than Masked, wrong for Exact
        {{0x3B, 0x7F, 0x10, 0x01}, "Exact"},
        {{0x3B, 0x7F, 0x11}, ""},           // a prefix of Exact is not Exact
    };
    for (const Case& c : cases)
        EXPECT_EQ(cardNameForAtr(c.atr.data(), c.atr.size()), c.name) << ::testing::PrintToString(c.atr);
}

TEST_F(CardTypeStoreTest, RefusesBadEntriesAndKeepsTheStore) {
    ASSERT_EQ(introduce("Kept", {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_S_SUCCESS);
    // One byte more than the 33 an ATR can have. The buffer also serves as the mask.
    Bytes longAtr(34, 0x3B);
    EXPECT_EQ(introduce("", {0x3B}, {0xFF}), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(introduce("Tab\tName", {0x3B}, {0xFF}), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(introduce("Line\nName", {0x3B}, {0xFF}), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(introduce("Long", longAtr, longAtr), SCARD_E_INVALID_PARAMETER);
    // These two calls bypass the helper, which cannot express a length apart from the vector's
    // own. The pointers are valid in both, so the null name and the zero length are what is being
    // refused.
    EXPECT_EQ(introduceCardType(nullptr, longAtr.data(), longAtr.data(), 2), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(introduceCardType("Empty", longAtr.data(), longAtr.data(), 0), SCARD_E_INVALID_PARAMETER);
    ASSERT_EQ(listCardTypes().size(), 1u);
    EXPECT_EQ(listCardTypes()[0].name, "Kept");
}

TEST_F(CardTypeStoreTest, UnwritableStoreFailsAndNothingIsListed) {
    // No directory can be created under /proc, not even by root, so the write fails whoever runs
    // the tests.
    setenv("VEDORO_CARD_TYPES", "/proc/vedoro-no-such-dir/card-types", 1);
    const Bytes atr = {0x3B, 0x01};
    EXPECT_EQ(introduceCardType("Any", atr.data(), atr.data(), atr.size()), SCARD_F_INTERNAL_ERROR);
    // A store that cannot be read counts as empty and raises no error.
    EXPECT_TRUE(listCardTypes().empty());
}

// The user's own data directory; without HOME (or with a relative one) the home directory
// of the user database, never a shared one. Looked up, not written: the database is the
// real one here.
TEST(CardTypeStorePathTest, FollowsTheUsersDataDirectory) {
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    const std::string databaseStore = std::string(user->pw_dir) + "/.local/share/vedoro/card-types";
    struct Case {
        const char* what;
        const char *explicitPath, *xdg, *home;
        std::string path;
    } cases[] = {
        {"explicit", "/some/where/types", "/data/home", "/home/holder", "/some/where/types"},
        {"data directory", nullptr, "/data/home", "/home/holder", "/data/home/vedoro/card-types"},
        {"relative data directory", nullptr, "data", "/home/holder",
         "/home/holder/.local/share/vedoro/card-types"},
        {"home", nullptr, nullptr, "/home/holder", "/home/holder/.local/share/vedoro/card-types"},
        {"no home", nullptr, nullptr, nullptr, databaseStore},
        {"empty home", nullptr, nullptr, "", databaseStore},
        {"relative home", nullptr, nullptr, "holder", databaseStore},
    };
    for (const Case& c : cases) {
        ScopedEnv explicitPath("VEDORO_CARD_TYPES", c.explicitPath);
        ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(platform::card_types::storePath(), c.path) << c.what;
    }
}

// Without HOME the store is written in the home directory the user database gives, and
// there only; with no home there either, there is no store at all.
TEST(CardTypeStoreHomeTest, WithoutHomeTheStoreGoesToTheUsersHomeOnly) {
    vedoro_test::TempDir dir;
    const std::string home = dir.file("home");
    ASSERT_TRUE(std::filesystem::create_directory(home));
    ScopedEnv explicitPath("VEDORO_CARD_TYPES", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv noHome("HOME", nullptr);
    const Bytes atr = {0x3B, 0x01};

    fakeHome = home.c_str();
    EXPECT_EQ(introduceCardType("Homed", atr.data(), atr.data(), atr.size()), SCARD_S_SUCCESS);
    EXPECT_EQ(listCardTypes().size(), 1u);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
        if (!entry.is_directory()) files.push_back(entry.path().string());
    EXPECT_EQ(files, std::vector<std::string>{home + "/.local/share/vedoro/card-types"});

    fakeHome = "";
    EXPECT_EQ(introduceCardType("Homeless", atr.data(), atr.data(), atr.size()),
              SCARD_F_INTERNAL_ERROR);
    EXPECT_TRUE(listCardTypes().empty());
    fakeHome = nullptr;
}

// A link planted beside the store, at the name a temporary file of this process would
// have had, is not written through and not renamed over the store: the new file is the
// store's own, readable by the user alone, and whatever the link points to stays as it was.
TEST_F(CardTypeStoreTest, ALinkPlantedBesideTheStoreIsNeitherFollowedNorTaken) {
    const std::string store = dir.file("store");
    ASSERT_TRUE(std::filesystem::create_directory(store));
    const std::string victim = dir.file("victim");
    std::ofstream(victim) << "not the store's\n";
    const struct {
        const char* name;
        std::string target;
        bool exists;
    } cases[] = {{"Alpha", victim, true}, {"Beta", dir.file("made-through-the-link"), false}};
    const std::string planted = store + "/card-types.tmp." + std::to_string(getpid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(planted);
        std::filesystem::create_symlink(c.target, planted);
        EXPECT_EQ(introduce(c.name, {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_S_SUCCESS);

        struct stat st {};
        ASSERT_EQ(lstat(dir.file("store/card-types").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << "the store is not a file of its own";
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(listCardTypes().back().name, c.name);
        EXPECT_EQ(std::filesystem::read_symlink(planted), c.target);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(store))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"card-types",
                                                   std::filesystem::path(planted).filename()}));
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              "not the store's\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("made-through-the-link")));
}

// In a directory of another user's, that user could put anything in the store's place:
// the store refuses it and writes nothing there. Root gives a directory away; any other
// user has the system's temporary directory, which root owns.
TEST_F(CardTypeStoreTest, AStoreDirectoryOfAnotherUserIsRefused) {
    std::string other;
    if (geteuid() == 0) {
        other = dir.file("other");
        ASSERT_TRUE(std::filesystem::create_directory(other));
        ASSERT_EQ(chmod(other.c_str(), 0777), 0);
        ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
    } else {
        other = std::filesystem::temp_directory_path().string();
        struct stat st {};
        if (stat(other.c_str(), &st) != 0 || st.st_uid == geteuid())
            GTEST_SKIP() << "no directory of another user's to write in";
    }
    const std::string name = "vedoro-card-types-" + std::to_string(getpid());
    ScopedEnv store("VEDORO_CARD_TYPES", (other + "/" + name).c_str());
    EXPECT_EQ(introduce("Alpha", {0x3B, 0x01}, {0xFF, 0xFF}), SCARD_F_INTERNAL_ERROR);
    for (const auto& entry : std::filesystem::directory_iterator(other)) {
        const std::string found = entry.path().filename().string();
        EXPECT_NE(found.rfind(name, 0), 0u) << "written: " << found;
        if (found.rfind(name, 0) == 0) std::filesystem::remove(entry.path());
    }
}

}  // namespace
