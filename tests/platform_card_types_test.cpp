/*
 * Exercises the store that maps card ATRs to names, kept in a file whose path comes from
 * VEDORO_CARD_TYPES or, without it, from the user's data directory. The fixture points that
 * variable at a fresh path for each test, so records do not carry over from one test to the next.
 * Tests add records through introduceCardType, then read them back as a list or look up a name for
 * an ATR. The checks cover order, replacement, rewriting of the file, masked matching and refused
 * input.
 */
#include <PCSC/pcsclite.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/card_types.h"
#include "support/temp_dir.h"

namespace {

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

// Uses no fixture, since the override it sets would hide the lookup tested here. XDG_DATA_HOME is
// used when set; only without it does the path start from HOME with .local/share added.
TEST(CardTypeStorePathTest, FollowsTheUsersDataDirectory) {
    unsetenv("VEDORO_CARD_TYPES");
    setenv("XDG_DATA_HOME", "/data/home", 1);
    EXPECT_EQ(platform::card_types::storePath(), "/data/home/vedoro/card-types");
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/holder", 1);
    EXPECT_EQ(platform::card_types::storePath(), "/home/holder/.local/share/vedoro/card-types");
}

}  // namespace
