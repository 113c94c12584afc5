/*
 * Checks the conversions between UTF-16 and code pages: exact bytes for Big5 and UTF-8,
 * replacement of what cannot be converted, and size queries. The last two tests change state that
 * outlives a conversion, the thread's code page and LC_ALL, and put it back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"

namespace {

using namespace platform::text;

// Restores the thread's code page whatever a test set.
struct ThreadCodePage {
    explicit ThreadCodePage(unsigned cp) { setThreadCodePage(cp); }
    // Sets 0, not the value found before, so nested objects would not bring back the outer one's
    // page.
    ~ThreadCodePage() { setThreadCodePage(0); }
};

TEST(TextTest, Big5TitleBytes) {
    // The card chooser's title, as the ANSI dialog of a Traditional Chinese system gets it.
    std::string big5 = toMultiByte(CP_BIG5, u"請選擇 IC 卡");
    // The last character ends in byte 0x64, which is also ASCII "d": Big5 text cannot be searched
    // byte by byte.
    EXPECT_EQ(big5, "\xBD\xD0\xBF\xEF\xBE\xDC IC \xA5\x64");
    EXPECT_EQ(toWide(CP_BIG5, big5), u"請選擇 IC 卡");
}

TEST(TextTest, Utf8RoundTripAndSurrogatePairs) {
    std::u16string wide = u"a\u00e9\u4e2d\U0001F600";
    std::string utf8 = toMultiByte(CP_UTF8, wide);
    // One, two, three and four bytes: five UTF-16 units become ten bytes.
    EXPECT_EQ(utf8, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(toWide(CP_UTF8, utf8), wide);
}

TEST(TextTest, UnrepresentableBecomesDefaultCharacter) {
    bool usedDefault = false;
    char out[8] = {};
    std::u16string wide = u"\u4e2dA\U0001F600";
    int n = wideToMultiByte(1252, wide.data(), static_cast<int>(wide.size()), out, sizeof out, &usedDefault);
    // The surrogate pair gives one "?", not two. The length was passed explicitly, so n marks the
    // end of the output.
    EXPECT_EQ(std::string(out, n), "?A?");
    EXPECT_TRUE(usedDefault);
}

TEST(TextTest, TerminatedSizeQueryAndTooSmallRoom) {
    const char16_t* wide = u"PIN123";
    EXPECT_EQ(wideToMultiByte(CP_UTF8, wide, -1, nullptr, 0), 7);  // terminator counted
    char small[3];
    // Too little room gives 0, not a count of what would fit.
    EXPECT_EQ(wideToMultiByte(CP_UTF8, wide, -1, small, sizeof small), 0);
    char16_t wout[4];
    EXPECT_EQ(multiByteToWide(CP_UTF8, "abc", -1, nullptr, 0), 4);
    // Three characters and the terminator fill wout exactly, so it can be read as a string below.
    EXPECT_EQ(multiByteToWide(CP_UTF8, "abc", -1, wout, 4), 4);
    EXPECT_EQ(std::u16string(wout), u"abc");
}

TEST(TextTest, InvalidUtf8BecomesReplacementCharacter) {
    // The sequence lacks its third byte, and each of the two left gives its own U+FFFD.
    EXPECT_EQ(toWide(CP_UTF8, std::string("a\xE4\xB8", 3)), u"a\uFFFD\uFFFD");
}

TEST(TextTest, ThreadCodePageCanBeSet) {
    ThreadCodePage cp(CP_BIG5);
    EXPECT_EQ(toWide(CP_THREAD_ACP, "\xA5\x64"), u"卡");
    EXPECT_EQ(codesetOf(CP_THREAD_ACP), "CP950");
    EXPECT_EQ(codesetOf(99999), "");
    EXPECT_EQ(toWide(99999, "abc"), u"");
}

// The ANSI code page follows the environment from one conversion to the next, also when
// the environment goes back to what an earlier conversion saw.
TEST(TextTest, AnsiCodePageFollowsTheLocaleVariables) {
    const char* saved = std::getenv("LC_ALL");
    // Copied before the first setenv(), which may invalidate the pointer; later, saved only tells
    // whether the variable was set.
    const std::string savedValue = saved ? saved : "";
    struct Step {
        const char* lcAll;
        const char* codeset;
        std::string ansiOfEAcute;
    };
    const Step steps[] = {{"C.UTF-8", "UTF-8", "\xC3\xA9"},
                          {"C", "ANSI_X3.4-1968", "?"},
                          {"C.UTF-8", "UTF-8", "\xC3\xA9"}};
    for (const Step& step : steps) {
        setenv("LC_ALL", step.lcAll, 1);
        EXPECT_EQ(codesetOf(CP_ACP), step.codeset) << step.lcAll;
        EXPECT_EQ(toMultiByte(CP_ACP, u"\u00e9"), step.ansiOfEAcute) << step.lcAll;
    }
    if (saved)
        setenv("LC_ALL", savedValue.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

}  // namespace
