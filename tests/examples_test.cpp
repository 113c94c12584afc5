// The bundled pages (examples/) as scripts/run runs them: the test host loads libvedoro.so
// from a page of an allowed domain, the demo card sits in a virtual reader, and the page
// prints what it read. A page that sees a failure must end the host non-zero, and the card
// must be left as the page says it left it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/demo_card.h"
#include "support/desktop.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/vcard.h"

namespace {

constexpr int kReaderIndex = 0;
constexpr int kPageExitOk = 0;
constexpr int kPageExitThrew = 1;

struct PageCase {
    const char* name;
    const char* page;
    const char* otherUserPin;  // the card's PIN when it is not the demo card's, or null
    const char* otherSerial;   // likewise for the serial number
    int exitCode;
    std::vector<std::string> printed;  // lines the page must print
    const char* userPinAfter;
    int userTriesAfter;
    long pinChanges;  // C_SetPIN calls the module saw
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

const PageCase kPageCases[] = {
    {"ShowCardInfo",
     "show-card-info.js",
     nullptr,
     nullptr,
     kPageExitOk,
     {"showCardInfo: 0 (OK)", "  card number: TP26121500004711", "    C = TW",
      "    OU = Card Holders", "    CN = \xE6\x9E\x97\xE7\xBE\x8E\xE8\x8F\xAF",
      "    CN = Vedoro Demo Issuing CA", "  valid from: 2026-01-01T00:00:00Z",
      "  valid until: 2030-12-31T23:59:59Z"},
     demo_card::kUserPin,
     3,
     0},
    {"ShowCardInfoFailsForAForeignFamily",
     "show-card-info.js",
     nullptr,
     "ZZ26121500004711",
     kPageExitThrew,
     {"showCardInfo: 256 (0x100)", "  card number: "},
     demo_card::kUserPin,
     3,
     0},
    {"ChangePinAndBack",
     "change-pin.js",
     nullptr,
     nullptr,
     kPageExitOk,
     {"changePINCode (12345678 -> 24681357): 0 (OK)",
      "changePINCode (24681357 -> 12345678): 0 (OK)"},
     demo_card::kUserPin,
     3,
     2},
    // The first change fails on the wrong old PIN; the page must not try a second one.
    {"ChangePinStopsAtAWrongPin",
     "change-pin.js",
     "11112222",
     nullptr,
     kPageExitThrew,
     {"changePINCode (12345678 -> 24681357): 25538 (0x63C2)"},
     "11112222",
     2,
     1},
};

bool hasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

class BundledPageTest : public ::testing::TestWithParam<PageCase> {
  protected:
    void SetUp() override { setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1); }
    void TearDown() override { unsetenv("VEDORO_CARD_TYPES"); }

    vedoro_test::TempDir store;
    simcard::TestCard card;
};

TEST_P(BundledPageTest, PrintsWhatThePageSawAndLeavesTheCardAsItSays) {
    const PageCase& c = GetParam();
    simcard::CardFile file = demo_card::cardFile(vedoro_test::virtualReaderName(kReaderIndex));
    simcard::Token& token = file.slots.at(0).token.value();
    if (c.otherUserPin) token.userPin = c.otherUserPin;
    if (c.otherSerial) token.serialNumber = c.otherSerial;
    card.write(file);
    vedoro_test::VirtualCard reader(kReaderIndex, demo_card::atrHex());
    ASSERT_TRUE(reader.insert()) << reader.reader();

    const std::string examples = VEDORO_TEST_SOURCE_DIR "/../examples/";
    std::string output;
    const int exitCode =
        vedoro_test::runProgram({VEDORO_FIXTURE_DIR "/nphost", "--plugin", VEDORO_PLUGIN_FILE,
                                 "--url", VEDORO_PAGE_URL, examples + "page.js", examples + c.page},
                                &output, 60000);

    EXPECT_EQ(exitCode, c.exitCode) << output;
    for (const std::string& line : c.printed)
        EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
    const simcard::Token after = card.read().slots.at(0).token.value();
    EXPECT_EQ(after.userPin, c.userPinAfter);
    EXPECT_EQ(after.userTriesLeft, c.userTriesAfter);
    const simcard::Observations seen = card.observations();
    EXPECT_EQ(seen.count("C_SetPIN"), c.pinChanges);
    // Every run closes its session and unloads the module, also after a failure.
    EXPECT_EQ(seen.count("open_sessions"), 0);
    EXPECT_EQ(seen.count("load"), seen.count("unload"));
}

INSTANTIATE_TEST_SUITE_P(Examples, BundledPageTest, ::testing::ValuesIn(kPageCases),
                         [](const ::testing::TestParamInfo<PageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
