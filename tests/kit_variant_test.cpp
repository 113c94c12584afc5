/*
 * Pins down how script values become text and which of them refuse to. Three tables drive
 * parameterised tests: values with their exact text, values whose conversion must throw with an
 * exact message, and UTF-8 input with the UTF-16 it decodes to. Single tests cover what does not
 * fit a table, namely unpaired surrogates, non-finite numbers and the kind a variant reports after
 * construction. The labels serve both as test names and as the printed form of a case, so they
 * must be unique within a table and made of letters, digits or underscores.
 */
#include "kit/jsapi.h"
#include "kit/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

namespace {

struct TextCase {
    const char* label;
    FB::variant value;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class VariantToText : public testing::TestWithParam<TextCase> {};

TEST_P(VariantToText, GivesTheKitsText) {
    EXPECT_EQ(FB::convertArgumentToString(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VariantToText,
    testing::Values(
        TextCase{"narrow", FB::variant(std::string("caf\xC3\xA9")), "caf\xC3\xA9"},
        TextCase{"narrowWithZero", FB::variant(std::string("a\0b", 3)), std::string("a\0b", 3)},
        TextCase{"wide", FB::variant(std::u16string(u"caf\u00E9 \u5BC6")), "caf\xC3\xA9 \xE5\xAF\x86"},
        TextCase{"wideSurrogatePair", FB::variant(std::u16string(u"\U0001F600")), "\xF0\x9F\x98\x80"},
        TextCase{"true", FB::variant(true), "true"},
        TextCase{"false", FB::variant(false), "false"},
        TextCase{"int8", FB::variant(int8_t{65}), "A"},
        TextCase{"uint8", FB::variant(uint8_t{0x7A}), "z"},
        TextCase{"int16", FB::variant(int16_t{-32768}), "-32768"},
        TextCase{"uint16", FB::variant(uint16_t{65535}), "65535"},
        TextCase{"int32", FB::variant(int32_t{8080}), "8080"},
        TextCase{"int32Negative", FB::variant(int32_t{-7}), "-7"},
        TextCase{"int32Zero", FB::variant(int32_t{0}), "0"},
        TextCase{"uint32", FB::variant(uint32_t{4294967295u}), "4294967295"},
        TextCase{"int64", FB::variant(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
        TextCase{"uint64", FB::variant(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        TextCase{"half", FB::variant(0.5), "0.5"},
        TextCase{"floatHalf", FB::variant(0.5f), "0.5"},
        TextCase{"wholeDouble", FB::variant(100.0), "100"},
        TextCase{"sixDigitsFixed", FB::variant(123456.0), "123456"},
        TextCase{"exponentSix", FB::variant(1234567.5), "1.23457e+06"},
        TextCase{"smallFixed", FB::variant(0.0001), "0.0001"},
        TextCase{"smallExponent", FB::variant(0.00001234), "1.234e-05"},
        TextCase{"negativeDouble", FB::variant(-2.25), "-2.25"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

struct FailCase {
    const char* label;
    FB::variant value;
    const char* message;
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.label; }

class VariantWithoutText : public testing::TestWithParam<FailCase> {};

TEST_P(VariantWithoutText, FailsWithTheConversionMessage) {
    try {
        FB::convertArgumentToString(GetParam().value);
        // Reached only when nothing was thrown. FAIL records the failure and leaves the test, so a
        // silent conversion cannot pass.
        FAIL() << "converted";
    } catch (const FB::invalid_arguments& failure) {
        EXPECT_STREQ(failure.what(), GetParam().message);
    }
}

// An empty class is enough here, as only the pointer's kind matters: the expected message names
// FB::JSAPIPtr and not SomeObject.
class SomeObject : public FB::JSAPIAuto {};

// The message names the kind held, and an empty variant is reported as FBVoid. The list is refused
// although its one item, the number 1, would convert by itself.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantWithoutText,
    testing::Values(
        FailCase{"empty", FB::variant(), "Invalid argument conversion from FB::FBVoid to std::string"},
        FailCase{"null", FB::variant(FB::FBNull()), "Invalid argument conversion from FB::FBNull to std::string"},
        FailCase{"object", FB::variant(boost::shared_ptr<SomeObject>(new SomeObject)),
                 "Invalid argument conversion from FB::JSAPIPtr to std::string"},
        FailCase{"list", FB::variant(FB::VariantList{FB::variant(1)}),
                 "Invalid argument conversion from FB::VariantList to std::string"}),
    [](const testing::TestParamInfo<FailCase>& info) { return std::string(info.param.label); });

// Wide text is a convertible kind, so bad content raises utf16_error and not invalid_arguments;
// callers have to handle both. The three texts are a high surrogate at the end, a low one with
// nothing before it, and a high one followed by another high one.
TEST(VariantToText, UnpairedSurrogateRaisesTheUtf16Error) {
    for (const std::u16string& text : {std::u16string(u"a\xD800"), std::u16string(u"\xDC00z"),
                                       std::u16string(u"\xD800\xD800")}) {
        EXPECT_THROW(FB::convertArgumentToString(FB::variant(text)), FB::utf16_error);
    }
}

TEST(VariantToText, NotANumberAndInfinityHaveATextForm) {
    EXPECT_EQ(FB::convertArgumentToString(FB::variant(std::numeric_limits<double>::infinity())), "inf");
    EXPECT_EQ(FB::convertArgumentToString(FB::variant(std::nan(""))), "nan");
}

TEST(VariantKinds, EachConstructorKeepsItsKind) {
    EXPECT_EQ(FB::variant().kind(), FB::variant::Kind::Empty);
    EXPECT_EQ(FB::variant(8080).kind(), FB::variant::Kind::Int32);
    // C++ prefers turning a pointer into bool over building a std::string from it, so this line
    // and the next would catch a literal stored as a flag.
    EXPECT_EQ(FB::variant("text").kind(), FB::variant::Kind::String);
    EXPECT_EQ(FB::variant(u"text").kind(), FB::variant::Kind::WString);
    EXPECT_EQ(FB::variant(uint64_t{1}).kind(), FB::variant::Kind::UInt64);
    // A cast hands out the held type and converts nothing: the number 1 does not become "1" here,
    // as it would through convertArgumentToString.
    EXPECT_THROW(FB::variant(1).cast<std::string>(), FB::bad_variant_cast);
}

struct Utf8Case {
    const char* label;
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.label; }

class Utf8Decoding : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, MalformedSequencesBecomeReplacementCharacters) {
    EXPECT_EQ(FB::utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// Decoding never fails on these inputs; each byte of a malformed sequence gives one U+FFFD. The
// truncated row lacks the third byte of a character, so its E5 and AF give two. ED A0 80 would
// encode the surrogate U+D800, which UTF-8 forbids, and gives three. Valid four-byte input becomes
// two UTF-16 units, here D83D DE00.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decoding,
    testing::Values(Utf8Case{"ascii", "abc", u"abc"},
                    Utf8Case{"twoAndThreeBytes", "\xC3\xA9\xE5\xAF\x86", u"\u00E9\u5BC6"},
                    Utf8Case{"fourBytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
                    Utf8Case{"truncated", "a\xE5\xAF", u"a\uFFFD\uFFFD"},
                    Utf8Case{"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"encodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"strayContinuation", "\x80x", u"\uFFFDx"}),
    [](const testing::TestParamInfo<Utf8Case>& info) { return std::string(info.param.label); });

}  // namespace
