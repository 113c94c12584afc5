// The card methods of libvedoro.so end to end: a page script in the test host calls
// "showCardInfo" and "changePINCode" through the library's exported entry points, over the
// simulated card module and virtual cards in the test world's vpcd readers, with the real
// card chooser answered by the host. The test reads what the page printed and what the
// module saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/page_run.h"
#include "support/reader_cards.h"
#include "support/temp_dir.h"

namespace {

using ::testing::Contains;
using vedoro_test::kHolderFields;
using vedoro_test::kHolderPin;
using vedoro_test::PageRun;
using vedoro_test::ReaderCards;

constexpr char kPageUrl[] = "https://www.example.com/cards/manage.html";
constexpr int kCancelledByUser = static_cast<int>(0x8010006EU);  // SCARD_W_CANCELLED_BY_USER
constexpr int kWrongPinWord = 0x63C2;                            // two tries left
constexpr int kUnsupportedCard = 256;
constexpr int kPinFormat = 261;

std::string pagePath(const char* name) {
    return std::string(VEDORO_TEST_SOURCE_DIR) + "/pages/" + name;
}

// A result as the page reports it: JSON.stringify of an ASCII text.
std::string reported(const std::string& step, const char* name, const std::u16string& value) {
    std::string json = "\"";
    for (char16_t c : value) {
        if (c == u'\r')
            json += "\\r";
        else if (c == u'\n')
            json += "\\n";
        else if (c == u'"' || c == u'\\')
            json += {'\\', static_cast<char>(c)};
        else
            json += static_cast<char>(c);
    }
    return step + " " + name + "=" + json + "\"";
}

class PluginCardTest : public ::testing::Test {
  protected:
    // Runs the host on libvedoro.so with the shared checks, the result report, a prelude of
    // page variables and the page. The host's chooser cancels whenever it is asked, so no
    // desktop dialog ever appears.
    std::unique_ptr<PageRun> startPage(const char* page, const std::string& prelude,
                                       const char* lcAll = "C.UTF-8") {
        const std::string preludePath = store.file("prelude.js");
        std::ofstream(preludePath) << prelude;
        std::vector<std::string> args = {std::string(VEDORO_FIXTURE_DIR) + "/nphost",
                                         "--plugin",
                                         VEDORO_PLUGIN_PATH,
                                         "--url",
                                         kPageUrl,
                                         "--chooser",
                                         "cancel",
                                         pagePath("check.js"),
                                         pagePath("vexa_results.js"),
                                         preludePath,
                                         pagePath(page)};
        return std::make_unique<PageRun>(args, environment(lcAll));
    }

    std::vector<std::string> environment(const char* lcAll) const {
        const std::vector<std::string> ours = {
            std::string("LD_LIBRARY_PATH=") + VEDORO_FIXTURE_DIR,
            std::string(simcard::kCardFileVariable) + "=" + cards.card.path(),
            std::string("LC_ALL=") + lcAll, "VEDORO_CARD_TYPES=" + store.file("card-types")};
        return vedoro_test::environmentWith(ours);
    }

    // The host ended cleanly and the page passed its own checks.
    static void expectPagePassed(PageRun& run) {
        EXPECT_EQ(run.finish(), 0) << run.output();
        EXPECT_THAT(run.lines(), Contains("PAGE OK")) << run.output();
    }

    // Every session the run opened was closed, and the module finalised and unloaded after
    // each load.
    void expectModuleLeftClean() const {
        EXPECT_EQ(cards.seen("open_sessions"), 0);
        EXPECT_EQ(cards.seen("opened"), cards.seen("closed"));
        EXPECT_EQ(cards.seen("finalize"), cards.seen("initialize"));
        EXPECT_GE(cards.seen("load"), 1);
        EXPECT_EQ(cards.seen("unload"), cards.seen("load"));
    }

    vedoro_test::TempDir store;
    ReaderCards cards{PLUGIN_CARD_ATR};
};

// ---- showCardInfo ----

enum class Change { None, UnknownFamily, SecondCard };

struct ShowCase {
    const char* name;
    const char* serial;
    Change change;  // what the test does to the cards after the first call
    int first;      // result of the first call; 0 fills the five texts
    int second;     // result once the change is seen; the five texts are then empty
};

void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class ShowCardInfoTest : public PluginCardTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowCardInfoTest, FillsTheFiveTextsOnlyOnSuccess) {
    const ShowCase& c = GetParam();
    cards.add(0, c.serial);
    if (c.change == Change::SecondCard) cards.add(1, "XC00000000000002", true, false);
    cards.write();

    const bool awaitChange = c.change != Change::None;
    auto run = startPage("vexa_show_card_info.js", std::string("var awaitChange = ") +
                                                       (awaitChange ? "true" : "false") + ";\n");
    if (awaitChange) {
        ASSERT_TRUE(run->waitFor("waiting for the card to change")) << run->output();
        if (c.change == Change::UnknownFamily) {
            cards.file.slots.at(0).token->serialNumber = "ZZ00000000000042";
            cards.write();
        } else {
            cards.insert(1);
        }
    }
    expectPagePassed(*run);
    const std::vector<std::string> lines = run->lines();

    const std::u16string serial(c.serial, c.serial + std::strlen(c.serial));
    const bool filled = c.first == 0;
    EXPECT_THAT(lines, Contains("first rc=" + std::to_string(c.first)));
    EXPECT_THAT(lines, Contains("first asked=0")) << "one card is taken without asking";
    EXPECT_THAT(lines, Contains(reported("first", "smartcardID", filled ? serial : u"")));
    EXPECT_THAT(lines,
                Contains(reported("first", "subject", filled ? kHolderFields.subject : u"")));
    EXPECT_THAT(lines, Contains(reported("first", "issuer", filled ? kHolderFields.issuer : u"")));
    EXPECT_THAT(lines,
                Contains(reported("first", "notBefore", filled ? kHolderFields.notBefore : u"")));
    EXPECT_THAT(lines,
                Contains(reported("first", "notAfter", filled ? kHolderFields.notAfter : u"")));

    std::vector<std::string> steps = {"first"};
    if (awaitChange) {
        steps.push_back("second");
        EXPECT_THAT(lines, Contains("second rc=" + std::to_string(c.second)));
        EXPECT_THAT(lines, Contains(std::string("second asked=") +
                                    (c.change == Change::SecondCard ? "1" : "0")));
        for (const char* name : {"smartcardID", "subject", "issuer", "notBefore", "notAfter"})
            EXPECT_THAT(lines, Contains(reported("second", name, u""))) << "a failed call empties";
    }
    for (const std::string& step : steps)
        for (const char* name : {"cardType", "oid", "errorMessage"})
            EXPECT_THAT(lines, Contains(reported(step, name, u""))) << "showCardInfo never writes";
    expectModuleLeftClean();
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ShowCardInfoTest,
    ::testing::Values(ShowCase{"KnownFamily", "GC00000000000042", Change::None, 0, 0},
                      ShowCase{"UnknownFamily", "ZZ00000000000042", Change::None, kUnsupportedCard,
                               0},
                      ShowCase{"UnknownFamilyAfterSuccess", "TP00000000000042",
                               Change::UnknownFamily, 0, kUnsupportedCard},
                      ShowCase{"CancelledAfterSuccess", "GC00000000000042", Change::SecondCard, 0,
                               kCancelledByUser}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return info.param.name; });

// ---- changePINCode ----

// One page run: the settings it writes, the result, and the card afterwards.
struct PinRun {
    const char* oldpin;  // UTF-8, as the page's script text holds it
    const char* newpin;
    int rc;
    const char* cardPin;  // the bytes the card holds as its user PIN after the run
    int triesLeft;
};

struct PinCase {
    const char* name;
    const char* lcAll;  // the process locale, whose codeset is the ANSI code page
    const char* cardPin;
    std::vector<PinRun> runs;
};

void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }

class ChangePinTest : public PluginCardTest, public ::testing::WithParamInterface<PinCase> {};

TEST_P(ChangePinTest, ReachesTheCardAsAnsiBytesAndWritesNoResult) {
    const PinCase& c = GetParam();
    cards.add(0, "GC00000000000001").userPin = c.cardPin;
    cards.write();

    for (const PinRun& r : c.runs) {
        SCOPED_TRACE(std::string(r.oldpin) + " -> " + r.newpin);
        cards.card.clearObservations();
        // The page's script text carries the PINs as UTF-8, as a page's own text would.
        auto run = startPage(
            "vexa_change_pin.js",
            std::string("var oldPin = \"") + r.oldpin + "\";\nvar newPin = \"" + r.newpin + "\";\n",
            c.lcAll);
        expectPagePassed(*run);
        EXPECT_THAT(run->lines(), Contains("changePINCode rc=" + std::to_string(r.rc)));
        EXPECT_EQ(cards.token().userPin, r.cardPin);
        EXPECT_EQ(cards.token().userTriesLeft, r.triesLeft);
        expectModuleLeftClean();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pins, ChangePinTest,
    ::testing::Values(PinCase{"RightOldPinThenBack",
                              "C.UTF-8",
                              kHolderPin,
                              {{kHolderPin, "87654321", 0, "87654321", 3},
                               {"87654321", kHolderPin, 0, kHolderPin, 3}}},
                      PinCase{"WrongOldPin",
                              "C.UTF-8",
                              kHolderPin,
                              {{"11111111", "22222222", kWrongPinWord, kHolderPin, 2}}},
                      // In a UTF-8 locale the ANSI code page is UTF-8: the setting's bytes reach
                      // the card as they are, eight characters in nine bytes.
                      PinCase{"Utf8CodePage",
                              "C.UTF-8",
                              "1234567\xC3\xA9",
                              {{"1234567\xC3\xA9", "7654321\xC3\xA9", 0, "7654321\xC3\xA9", 3}}},
                      // In the C locale it is ASCII: each byte of the UTF-8 form widens to a
                      // replacement character, which reaches the card as the default character '?'.
                      PinCase{"AsciiCodePage",
                              "C",
                              "123456??",
                              {{"123456\xC3\xA9", "765432\xC3\xA9", 0, "765432??", 3}}},
                      // ... and so nine characters there, one too many for the PIN format.
                      PinCase{"AsciiCodePageTooLong",
                              "C",
                              "1234567\xC3\xA9",
                              {{"1234567\xC3\xA9", "7654321\xC3\xA9", kPinFormat, "1234567\xC3\xA9",
                                3}}}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return info.param.name; });

}  // namespace
