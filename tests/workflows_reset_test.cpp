// PinResetter from start to end: the simulated card in the test world's vpcd readers, the
// real card chooser answered through the host hook, and the test CMS over HTTP and HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "card/icc.h"
#include "support/cms_runs.h"
#include "support/reader_cards.h"
#include "support/scripted_chooser.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "workflows/pin_resetter.h"
#include "workflows/result_codes.h"

namespace {

using vedoro_test::allZero;
using vedoro_test::ChooserCall;
using vedoro_test::cmsRequestText;
using vedoro_test::pointAtCms;
using vedoro_test::ScriptedChooser;
using vedoro_test::virtualReaderName;
using vedoro_test::servers::Listener;
using workflows::PinResetter;
namespace servers = vedoro_test::servers;

// Runs whole PIN resets over both HTTP and HTTPS and then looks at what they left behind. A test
// describes the cards, writes them out, points a PinResetter at a test CMS whose reply is chosen
// by mode and query, and calls runReset(). Afterwards it compares the return code and message, the
// card as read back, the requests the server recorded under the test's tag, and the counts of
// sessions and module loads. Secrets in the resetter must be zero after success and failure alike.
constexpr char kServiceId[] = "vedoro-reset-service";
constexpr const char* kHolderPin = vedoro_test::kHolderPin;
// The simulated card's SO PIN, and user PINs the test CMS issues.
const std::string kIssued = "rcode=0&userpin=11112222&sopin=87654321";
// Differs from the first reply in the user PIN alone, so the card shows which run wrote it; the SO
// PIN has to stay the one that opens the card.
const std::string kIssuedAgain = "rcode=0&userpin=33334444&sopin=87654321";

// Widens byte by byte, which is right for ASCII text alone.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Looks at the full arrays, not just the used part, since the lengths are themselves expected to
// be 0 by now.
void expectWiped(const PinResetter& resetter) {
    EXPECT_TRUE(allZero(resetter.cms.sessionKey, sizeof resetter.cms.sessionKey));
    EXPECT_TRUE(allZero(resetter.cms.plaintext, sizeof resetter.cms.plaintext));
    EXPECT_TRUE(allZero(resetter.sopin, sizeof resetter.sopin));
    EXPECT_TRUE(allZero(resetter.userpin, sizeof resetter.userpin));
    EXPECT_EQ(resetter.sopinLength, 0);
    EXPECT_EQ(resetter.userpinLength, 0);
}

class ResetTest : public ::testing::TestWithParam<Listener> {
  protected:
    // Set before any card call, to a path inside this test's own temporary directory.
    void SetUp() override { setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1); }
    void TearDown() override {
        // The library is released while the variable is still set and the directory still exists,
        // as members are destroyed after TearDown().
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
    }

    // Fills in what runReset() reads from outside. A test that wants another service ID or reply
    // changes the field after this call, or the values given here would overwrite it.
    void setUp(PinResetter* resetter, const std::u16string& caname, const std::string& mode,
               const servers::Query& query) {
        resetter->caname = caname;
        resetter->serviceID = wide(kServiceId);
        pointAtCms(resetter, GetParam(), tag, mode, query);
    }
    long seen(const char* name) const { return cards.seen(name); }

    vedoro_test::TempDir store;
    vedoro_test::ReaderCards cards{WORKFLOW_CARD_ATR};
    // One tag for the whole test, so the server's record for it grows from case to case and from
    // run to run.
    const std::string tag = servers::newTag();
};

// Every failure leaves the card's PINs and the user's tries as they were, closes the card
// and unloads the module.
TEST_P(ResetTest, FailedResetLeavesTheUserPinAlone) {
    simcard::Token& card = cards.add(0, "GC00000000000042");
    // With one try left, a single wrong user PIN sent to the card would bring this to 0, so
    // finding 1 afterwards shows that none was.
    card.userTriesLeft = 1;
    const simcard::Token made = card;
    const struct {
        const char* serial;
        const char16_t* caname;
        const char16_t* serviceId;  // null: kServiceId
        const char* mode;
        servers::Query query;
        int result;
        // The requests this case adds, not the running total.
        std::size_t requests;
        int soTriesLeft;
        const char16_t* errorMessage;
    } cases[] = {
        // clang-format off
        {"XC00000000000042", u"GC01", nullptr, "encrypt", {{"text", kIssued}}, OP_ERR_CANAME_XC,
         0, 3, u""},
        {"GC00000000000042", u"GC01", u"12345", "encrypt", {{"text", kIssued}}, OP_ERR_SERVICE_ID,
         0, 3, u""},
        {"GC00000000000042", u"GC01", nullptr, "encrypt", {{"text", "rcode=0&userpin=11112222"}},
         OP_ERR_REPLY_FIELDS, 1, 3, u""},
        {"GC00000000000042", u"GC01", nullptr, "encrypt",
         {{"text", "rcode=0&sopin=87654321&userpin=11112222"}}, OP_ERR_REPLY_FIELDS, 1, 3, u""},
        {"GC00000000000042", u"GC01", nullptr, "plain", {{"text", "rcode=5"}},
         OP_ERR_SERVER_PLAIN + '5', 1, 3, u""},
        {"GC00000000000042", u"GC01", nullptr, "status", {{"code", "404"}}, OP_ERR_CMS_HTTP, 1, 3,
         u"HTTP STATUS =404\n"},
        {"GC00000000000042", u"GC01", nullptr, "encrypt",
         {{"text", "rcode=0&userpin=11112222&sopin=11111111"}}, 0x63C2, 1, 2, u""},
        // clang-format on
    };
    std::size_t requests = 0;
    for (const auto& c : cases) {
        // The card as it was made, with this case's serial.
        cards.file.slots.at(0).token = made;
        // The token was just replaced by the saved copy, so tries used up by the case before are
        // back and the serial must be set afresh.
        cards.file.slots.at(0).token->serialNumber = c.serial;
        cards.write();
        cards.card.clearObservations();

        PinResetter resetter;
        setUp(&resetter, c.caname, c.mode, c.query);
        if (c.serviceId) resetter.serviceID = c.serviceId;
        // The first two rows stop before anything is sent, hence 0 requests. The reply rows show
        // that both PINs must be present, with userpin before sopin. A plain "rcode=5" adds the
        // character '5', not the number 5, to the base code. In the last row the card refuses the
        // SO PIN: the tries go from 3 to 2 and its status 0x63C2 is returned as it is.
        EXPECT_EQ(resetter.runReset(), c.result) << c.serial << " " << c.mode;
        // The serial is stored even by runs that fail before the exchange.
        EXPECT_EQ(resetter.smartcardID, wide(c.serial));
        EXPECT_EQ(resetter.errorMessage, c.errorMessage) << c.mode;
        requests += c.requests;
        EXPECT_EQ(servers::recorded(tag).size(), requests) << c.serial << " " << c.mode;

        const simcard::Token token = cards.token();
        EXPECT_TRUE(token.userPin == kHolderPin) << c.mode;
        EXPECT_EQ(token.userTriesLeft, 1) << c.mode;
        EXPECT_EQ(token.soTriesLeft, c.soTriesLeft) << c.mode;
        EXPECT_EQ(resetter.session, nullptr);
        EXPECT_EQ(resetter.serialText, nullptr);
        EXPECT_EQ(seen("open_sessions"), 0);
        EXPECT_EQ(seen("closed"), seen("opened")) << "the SO login's session too";
        // The counts were cleared for this case, so 1 means this run unloaded the module itself.
        EXPECT_EQ(seen("unload"), 1);
        expectWiped(resetter);
    }
}

// One object, two runs: each shows the chooser, makes its own exchange under a fresh
// session key and leaves the card with the user PIN the CMS issued.
TEST_P(ResetTest, EachResetAsksForTheCardAndIssuesItsOwnPin) {
    // A blocked user PIN: the reset must work without it and bring the counter back up.
    cards.add(0, "GC00000000000001").userTriesLeft = 0;
    cards.add(1, "GC00000000000002");
    cards.write();
    // Picks the entry by reader name, so the test does not depend on the order in which the
    // readers are offered. -1 means the wanted reader was missing.
    ScriptedChooser chooser([](int, const ChooserCall& offered) {
        for (std::size_t i = 0; i < offered.entries.size(); ++i)
            if (offered.entries[i].first == virtualReaderName(0)) return static_cast<int>(i);
        return -1;
    });
    PinResetter resetter;
    setUp(&resetter, u"GC01", "encrypt", {{"text", kIssued}});
    ASSERT_EQ(resetter.runReset(), OP_OK);
    expectWiped(resetter);
    // Checked now because the second run overwrites this PIN.
    EXPECT_TRUE(cards.token().userPin == "11112222");

    // Changes the reply and nothing else; the caname, service ID and server address set before
    // must survive the wiping after the first run.
    resetter.cgi = servers::cmsPath(tag, "encrypt", {{"text", kIssuedAgain}});
    ASSERT_EQ(resetter.runReset(), OP_OK);
    expectWiped(resetter);
    EXPECT_EQ(resetter.smartcardID, u"GC00000000000001");
    EXPECT_EQ(resetter.errorMessage, u"");
    // Two calls for two runs: the first choice is not remembered.
    EXPECT_EQ(chooser.calls().size(), 2u);

    // The same request text both times, so only a new session key changes cmsdata (the
    // padding of cmsheader is random whatever the key).
    const auto requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 2u);
    std::string cmsdata[2];
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(requests[i].check, cmsRequestText("GC00000000000001", kServiceId));
        // Both bodies have the same length, because the request text is the same and the encrypted
        // parts do not vary in size.
        ASSERT_EQ(requests[i].body.size(), 471u);
        const std::size_t at = requests[i].body.find("&cmsdata=");
        ASSERT_NE(at, std::string::npos);
        // Takes everything from the marker to the end, which leaves out the cmsheader part before
        // it.
        cmsdata[i] = requests[i].body.substr(at);
    }
    EXPECT_NE(cmsdata[0], cmsdata[1]) << "a new session key for every exchange";

    const simcard::Token token = cards.token(0);
    EXPECT_TRUE(token.userPin == "33334444");
    EXPECT_EQ(token.userTriesLeft, token.userMaxTries);
    EXPECT_EQ(token.soTriesLeft, token.soMaxTries);
    EXPECT_TRUE(cards.token(1).userPin == kHolderPin) << "the other card is not touched";
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 2);
    // Tries the PIN through the card library as well, rather than relying on the stored card
    // description alone.
    EXPECT_EQ(vedoro_test::verifyPinOnCard(virtualReaderName(0).c_str(), "33334444"), ICC_OK);
}

INSTANTIATE_TEST_SUITE_P(Listeners, ResetTest, ::testing::Values(Listener::http, Listener::https),
                         [](const ::testing::TestParamInfo<Listener>& info) {
                             return info.param == Listener::http ? "http" : "https";
                         });

}  // namespace
