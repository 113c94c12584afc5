// The bundled pages (examples/) as scripts/run runs them: the test host loads libvedoro.so
// from a page of an allowed domain, the demo cards sit in virtual readers, the local test
// CMS and RA answer, and the page prints what it read. A page that sees a failure must end
// the host non-zero, and the cards must be left as the pages say they left them.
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
#include "support/test_servers.h"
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
     {"changePINCode (to a new PIN): 0 (OK)", "changePINCode (back): 0 (OK)"},
     demo_card::kUserPin,
     3,
     2},
    // The first change fails on the wrong old PIN; the page must not try a second one.
    {"ChangePinStopsAtAWrongPin",
     "change-pin.js",
     "11112222",
     nullptr,
     kPageExitThrew,
     {"changePINCode (to a new PIN): 25538 (0x63C2)"},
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

// ---- the whole default run ----

// scripts/run's pages part (scripts/lib/pages) in the test world, as scripts/run runs it
// after world_up: the five bundled pages, each against its demo card, with the test CMS's
// answers and the test RA's check.
class ScriptsRunTest : public ::testing::Test {
  protected:
    int runPages(const std::vector<std::string>& pages, std::string* output) {
        setenv("VEDORO_RUN_DIR", runDir.path().c_str(), 1);
        setenv("VEDORO_PAGE_URL", VEDORO_PAGE_URL, 1);
        std::vector<std::string> argv = {VEDORO_TEST_SOURCE_DIR "/../scripts/lib/pages",
                                         VEDORO_BUILD_DIR};
        argv.insert(argv.end(), pages.begin(), pages.end());
        const int exitCode = vedoro_test::runProgram(argv, output, 240000);
        unsetenv("VEDORO_RUN_DIR");
        unsetenv("VEDORO_PAGE_URL");
        return exitCode;
    }
    simcard::Token token(const char* serial) const {
        const simcard::CardFile file = simcard::CardFile::load(runDir.file("card"));
        for (const simcard::Slot& slot : file.slots)
            if (slot.token && slot.token->serialNumber == serial) return *slot.token;
        ADD_FAILURE() << "no card " << serial;
        return {};
    }

    vedoro_test::TempDir runDir;
};

TEST_F(ScriptsRunTest, RunsTheFivePagesAndLeavesTheCardsAsTheySay) {
    std::string output;
    ASSERT_EQ(runPages({}, &output), 0) << output;

    // The opening's message boxes as the page prints them, the PIN masked.
    const std::string pinText = "開卡成功，PIN碼 : ********";
    for (const std::string& line : std::vector<std::string>{
             "== page examples/show-card-info.js at " VEDORO_PAGE_URL
             ", card in \"Vedoro Virtual A 00 00\"",
             "showCardInfo: 0 (OK)",
             "  card number: TP26121500004711",
             "changePINCode (to a new PIN): 0 (OK)",
             "changePINCode (back): 0 (OK)",
             "changePINCode (a wrong PIN): 25536 (0x63C0)",
             "unblockCardGetCert: 0 (OK)",
             "  card number: GC26121500004712",
             "    CN = Holder Card Demo",
             "  card type: GC32K",
             "  oid: 1.3.6.1.4.1.32473.1.3.1",
             "unblockCardCMS: 0 (OK)",
             "  error message: ",
             "changePINCode (with the new PIN): 0 (OK)",
             "resetToDefaultUserPIN: 0 (OK)",
             "openCardGetCert: 0 (OK)",
             "  card number: GC26121500004713",
             "  valid from: 2026/01/01 UTC",
             "openCardCMS: 0 (OK)",
             "  message box \"建議您，用筆記下您的PIN碼!\": " + pinText,
             "  message box \"請您核對一下，剛記下的PIN碼是否相符!\": " + pinText,
             "== all 5 pages passed"})
        EXPECT_TRUE(hasLine(output, line)) << line << "\n" << output;
    // No PIN that the CMS issued or the holder chose shows in what the run prints.
    for (const char* pin :
         {demo_card::kHolderSoPin, demo_card::kHolderResetPin, demo_card::kNewCardPin, "13572468"})
        EXPECT_EQ(output.find(pin), std::string::npos) << "a PIN in the output";

    // The demo card's PIN went and came back; the holder card was blocked, unblocked and
    // then reset to the CMS's PIN; the new card keeps the PIN it was issued with.
    const simcard::Token demo = token(demo_card::kSerialNumber);
    EXPECT_TRUE(demo.userPin == demo_card::kUserPin);
    EXPECT_EQ(demo.userTriesLeft, 3);
    const simcard::Token holder = token(demo_card::kHolderSerialNumber);
    EXPECT_TRUE(holder.userPin == demo_card::kHolderResetPin);
    EXPECT_EQ(holder.userTriesLeft, 3);
    const simcard::Token opened = token(demo_card::kNewCardSerialNumber);
    EXPECT_TRUE(opened.userPin == demo_card::kNewCardPin);
    const simcard::Observations seen = simcard::readObservations(runDir.file("card"));
    EXPECT_EQ(seen.count("open_sessions"), 0);
    EXPECT_EQ(seen.count("load"), seen.count("unload"));

    // The CMS was asked three times, each request well formed; the RA accepted the opening.
    const std::vector<vedoro_test::servers::Request> requests =
        vedoro_test::servers::recorded(demo_card::kServersTag);
    ASSERT_GE(requests.size(), 4u);
    const std::vector<vedoro_test::servers::Request> last(requests.end() - 4, requests.end());
    for (int i : {0, 1, 2})
        EXPECT_EQ(last[i].check.rfind("smartcardid=GC2612150000471", 0), 0u) << last[i].check;
    EXPECT_EQ(last[3].check, "OK");
}

TEST_F(ScriptsRunTest, AFailingPageFailsTheRunAndTheRestStillRuns) {
    std::string output;
    EXPECT_EQ(runPages({VEDORO_TEST_SOURCE_DIR "/pages/throws.js",
                        VEDORO_TEST_SOURCE_DIR "/../examples/show-card-info.js"},
                       &output),
              1)
        << output;
    EXPECT_TRUE(hasLine(output, "== page FAILED (host exit 1)")) << output;
    EXPECT_TRUE(hasLine(output, "showCardInfo: 0 (OK)")) << output;
    EXPECT_TRUE(hasLine(output, "== failed pages: tests/pages/throws.js")) << output;
}

}  // namespace
