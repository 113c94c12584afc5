/*
 * Feeds small tables and single cases to the text helpers of the workflows and compares their
 * return codes and output. The card checks pair a serial's first two characters with the start of
 * a CA name, and the PIN checks look at length and spaces. The conversion tests cover both
 * directions between UTF-16 and narrow text, where the returned count includes the terminator and
 * failure is -1. Each table has a case struct, a PrintTo that makes failures readable and a
 * parameterised test that runs once per row.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace {

using namespace workflows;

// Printable form of wide test texts: ASCII as it is, anything else as \uXXXX.
std::string shown(const std::u16string& text) {
    std::string out;
    char escape[8];
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

struct FamilyCase {
    // May be null, which is a case of its own, so PrintTo checks it before streaming.
    const char* serial;
    std::u16string caname;
    int expected;  // checkCardAgainstCaName
    bool known;    // one of the six families
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// struct it prints.
void PrintTo(const FamilyCase& c, std::ostream* os) {
    *os << (c.serial ? c.serial : "(null)") << " with \"" << shown(c.caname) << "\"";
}

class FamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(FamilyTest, SerialFamilyAgainstCaName) {
    const FamilyCase& c = GetParam();
    EXPECT_EQ(checkCardAgainstCaName(c.serial, c.caname), c.expected);
    // The family depends on the serial alone: a TP serial with the CA name "np" fails the check
    // above but is still a known family.
    EXPECT_EQ(isKnownSerialFamily(c.serial), c.known);
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyTest,
                         ::testing::Values(
                             // Only the first two characters count, case-sensitively.
                             FamilyCase{"TP00000000000001", u"NPxx", OP_OK, true},
                             FamilyCase{"TP00000000000001", u"np", OP_ERR_CANAME_NP, true},
                             FamilyCase{"TP00000000000001", u"N", OP_ERR_CANAME_NP, true},
                             FamilyCase{"TP00000000000001", u"", OP_ERR_CANAME_NP, true},
                             FamilyCase{"GP00000000000001", u"NP", OP_OK, true},
                             FamilyCase{"GP00000000000001", u"MN", OP_ERR_CANAME_NP, true},
                             FamilyCase{"MT00000000000001", u"MN01", OP_OK, true},
                             FamilyCase{"MG00000000000001", u"NP", OP_ERR_CANAME_MN, true},
                             FamilyCase{"GC00000000000001", u"GC", OP_OK, true},
                             FamilyCase{"GC00000000000001", u"XC", OP_ERR_CANAME_GC, true},
                             FamilyCase{"XC00000000000001", u"XC", OP_OK, true},
                             FamilyCase{"XC00000000000001", u"xc", OP_ERR_CANAME_XC, true},
                             FamilyCase{"tp00000000000001", u"NP", OP_ERR_UNSUPPORTED_CARD, false},
                             FamilyCase{"ZZ00000000000001", u"NP", OP_ERR_UNSUPPORTED_CARD, false},
                             FamilyCase{"T", u"NP", OP_ERR_UNSUPPORTED_CARD, false},
                             FamilyCase{"", u"NP", OP_ERR_UNSUPPORTED_CARD, false},
                             FamilyCase{nullptr, u"NP", OP_ERR_UNSUPPORTED_CARD, false}));

struct PinCase {
    std::u16string pin;
    int expected;
};

void PrintTo(const PinCase& c, std::ostream* os) { *os << "\"" << shown(c.pin) << "\""; }

class PinFormatTest : public ::testing::TestWithParam<PinCase> {};

TEST_P(PinFormatTest, LengthAndSpace) {
    EXPECT_EQ(checkPinFormat(GetParam().pin), GetParam().expected);
}

// "123 567" has seven units, a valid length, so only the space can refuse it. The tab in "12\t456"
// passes because U+0020 is the one blank that counts.
INSTANTIATE_TEST_SUITE_P(
    Pins, PinFormatTest,
    ::testing::Values(PinCase{u"12345", OP_ERR_PIN_FORMAT}, PinCase{u"123456", OP_OK},
                      PinCase{u"1234567", OP_OK}, PinCase{u"12345678", OP_OK},
                      PinCase{u"123456789", OP_ERR_PIN_FORMAT}, PinCase{u"", OP_ERR_PIN_FORMAT},
                      PinCase{u"123 567", OP_ERR_PIN_FORMAT},
                      PinCase{u" 234567", OP_ERR_PIN_FORMAT}, PinCase{u"12\t456", OP_OK},
                      PinCase{u"abcdefgh", OP_OK},
                      // Length is in UTF-16 units, whatever the characters are.
                      PinCase{u"\u5bc6\u78bc\u5bc6\u78bc\u5bc6\u78bc", OP_OK}));

TEST(FindSpace, FirstSpaceOrMinusOne) {
    EXPECT_EQ(findSpace(u"ab cd ef"), 2);
    EXPECT_EQ(findSpace(u" a"), 0);
    EXPECT_EQ(findSpace(u"abcdef"), -1);
    EXPECT_EQ(findSpace(u"ab\tcd"), -1);
    EXPECT_EQ(findSpace(u""), -1);
}

// Six characters give 7, and the deleter carries the same size with the buffer. The second call
// reuses the pointer, so its old text has to give way to the new one.
TEST(ToAnsi, CountsTheTerminatorAndOwnsACopy) {
    AnsiText ansi;
    ASSERT_EQ(toAnsi(u"123456", &ansi), 7);
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi.get(), "123456");
    EXPECT_EQ(ansi.get_deleter().size, 7u);

    ASSERT_EQ(toAnsi(u"", &ansi), 1);
    EXPECT_EQ(ansi[0], '\0');
}

TEST(ToAnsi, StopsAtAnEmbeddedZero) {
    AnsiText ansi;
    // The explicit length 5 keeps the zero and what follows it; without it the string would end at
    // "12". The literal is split because \034 in one piece would be read as a single octal escape.
    std::u16string withZero(
        u"12\0"
        u"34",
        5);
    ASSERT_EQ(toAnsi(withZero, &ansi), 3);
    EXPECT_STREQ(ansi.get(), "12");
}

TEST(ToAnsi, CharactersTheCodePageLacksBecomeItsDefaultCharacter) {
    // The ANSI code page follows the process locale, read from the environment.
    const char* saved = std::getenv("LC_ALL");
    // Copied because the setenv below may invalidate the string that getenv returned.
    std::string savedValue = saved ? saved : "";
    setenv("LC_ALL", "C", 1);
    AnsiText ansi;
    int size = toAnsi(
        u"12\u00e9\u5bc6"
        u"56",
        &ansi);
    // Restored before the assertions: a failing ASSERT returns at once and would leave the "C"
    // locale to later tests in the process.
    if (saved) {
        setenv("LC_ALL", savedValue.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
    ASSERT_EQ(size, 7);
    EXPECT_STREQ(ansi.get(), "12??56");
}

struct WideCase {
    const char* utf8;
    std::u16string expected;  // without the terminator
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << "\"" << shown(c.expected) << "\""; }

class Utf8ToWideTest : public ::testing::TestWithParam<WideCase> {};

TEST_P(Utf8ToWideTest, ConvertsWithTerminator) {
    std::unique_ptr<char16_t[]> wide;
    const WideCase& c = GetParam();
    // The size is in UTF-16 units: U+1F600 takes two, so its call returns 3, while the nine bytes
    // of the three Chinese characters return 4.
    ASSERT_EQ(utf8ToWide(c.utf8, &wide), static_cast<int>(c.expected.size()) + 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide.get()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8ToWideTest,
    ::testing::Values(WideCase{"", u""}, WideCase{"CN = Holder", u"CN = Holder"},
                      WideCase{"\xe6\x9e\x97\xe5\xb0\x8f\xe6\x98\x8e", u"\u6797\u5c0f\u660e"},
                      // A sequence cut short stays as a replacement character at the end.
                      WideCase{"ab\xe6\x9e", u"ab\ufffd\ufffd"},
                      WideCase{"\xf0\x9f\x98\x80", u"\U0001F600"}));

TEST(Utf8ToWide, NullTextIsRefused) {
    // Starts with a buffer so that the null check below proves the refused call cleared the
    // pointer.
    std::unique_ptr<char16_t[]> wide(new char16_t[1]);
    EXPECT_EQ(utf8ToWide(nullptr, &wide), -1);
    EXPECT_EQ(wide, nullptr);
}

}  // namespace
