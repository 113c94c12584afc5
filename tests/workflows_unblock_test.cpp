// PinUnblocker's two steps from start to end: the simulated card in the test world's vpcd
// readers, the real card chooser answered through the host hook, and the test CMS over
// HTTP and HTTPS.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "card/icc.h"
#include "support/cms_runs.h"
#include "support/reader_cards.h"
#include "support/scripted_chooser.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/test_servers.h"
#include "workflows/cert_fields.h"
#include "workflows/pin_unblocker.h"
#include "workflows/result_codes.h"

namespace {

using vedoro_test::allZero;
using vedoro_test::ChooserCall;
using vedoro_test::cmsRequestText;
using vedoro_test::kHolderFields;
using vedoro_test::pointAtCms;
using vedoro_test::ScriptedChooser;
using vedoro_test::virtualReaderName;
using vedoro_test::servers::Listener;
using workflows::PinUnblocker;
namespace servers = vedoro_test::servers;

// Takes a card with a blocked PIN through both steps of PinUnblocker: runGetCert reads the card
// and remembers it, runCms fetches the SO PIN from the test CMS and sets the new user PIN. The
// fixture's prepare does the first step and fills in the settings for the second, so a test then
// spoils one thing and calls runCms. The checks cover the result code, the card's PIN and try
// counters, the requests the server recorded and the wiping of secrets. Each step loads and
// unloads the module for itself, so a complete pass adds two unloads to counters that run on
// through the test.
constexpr char kSerial[] = "GC00000000000042";
constexpr char kServiceId[] = "vedoro-unblock-service";
constexpr char kSoPin[] = "87654321";  // the simulated card's SO PIN
constexpr char kNewPin[] = "24681357";
constexpr const char* kHolderPin = vedoro_test::kHolderPin;
// What the holder certificate's profile attributes give.
constexpr char16_t kCardType[] = u"T1";
constexpr char16_t kOid[] = u"1.2.3.4";

// Converts char by char, so it is meant for ASCII text such as serials, PINs and service IDs.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The holder certificate with the profile's card type and oid attributes.
std::string profileCertificate() {
    using testcert::attribute;
    using testcert::text;
    using testcert::tlv;
    const std::string arc = workflows::ATTR_ARC;
    // The two attributes use different ASN.1 string types, UTF8String and PrintableString, so the
    // field reading is tried on both.
    const testcert::Bytes der =
        vedoro_test::holderCertificate()
            .subjectDirectoryAttributes(testcert::attributes(
                {attribute(arc + workflows::kAttrCardType, {tlv(V_ASN1_UTF8STRING, text("T1"))}),
                 attribute(arc + workflows::kAttrOid,
                           {tlv(V_ASN1_PRINTABLESTRING, text("1.2.3.4"))})}))
            .der();
    // DER is binary and may contain zero bytes; building the string from a range keeps them, where
    // a C string would end at the first.
    return std::string(der.begin(), der.end());
}

// The CA name that fits a serial's family.
std::u16string canameFor(const std::string& serial) {
    // The first two characters of the serial are the family. TP and GP share NP01, MT and MG share
    // MN01, and the others use their own letters: "GC00000000000042" gives "GC01".
    const std::string family = serial.substr(0, 2);
    if (family == "TP" || family == "GP") return u"NP01";
    if (family == "MT" || family == "MG") return u"MN01";
    return wide(family + "01");
}

// The chooser's answer that picks the card in one reader.
ScriptedChooser::Answer pickReader(int reader) {
    // The lambda is called after this function has returned, so it holds reader by value.
    return [reader](int, const ChooserCall& offered) {
        // Matches by reader name because the order of the entries is not assumed; -1, the cancel
        // answer, is given when the reader is not offered.
        for (std::size_t i = 0; i < offered.entries.size(); ++i)
            if (offered.entries[i].first == virtualReaderName(reader)) return static_cast<int>(i);
        return -1;
    };
}

// Holds after failed runs as well as good ones: the session key, the decrypted text and the reply
// data, which can contain the SO PIN, must not outlive runCms.
void expectWiped(const PinUnblocker& unblocker) {
    EXPECT_TRUE(allZero(unblocker.cms.sessionKey, sizeof unblocker.cms.sessionKey));
    EXPECT_TRUE(allZero(unblocker.cms.plaintext, sizeof unblocker.cms.plaintext));
    EXPECT_TRUE(allZero(unblocker.rdata, sizeof unblocker.rdata));
    EXPECT_EQ(unblocker.rdataLength, 0);
}

class UnblockTest : public ::testing::Test {
  protected:
    // Gives each test a card type file of its own; the last argument overwrites a value set
    // outside.
    void SetUp() override { setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1); }
    void TearDown() override {
        // Comes before the fixture's members go away, so the module is not left loaded when the
        // card files are removed.
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
    }

    // A card whose certificate carries the profile attributes.
    simcard::Token& addCard(int reader, const std::string& serial) {
        // The false leaves out the usual certificate, so that the one with the profile attributes
        // is the card's only one. It shares the name KEY1 with the public key.
        simcard::Token& token = cards.add(reader, serial, false);
        token.addPublicKey("KEY1", simcard::rsaKeyPem(0));
        token.addCertificate("KEY1", profileCertificate());
        return token;
    }
    // Gives the card in slot 0 another serial number, as if another card were there.
    void renumber(const std::string& serial) {
        // at() throws if no card was added. Unlike addCard, this writes at once, so the next run
        // already meets the new number.
        cards.file.slots.at(0).token->serialNumber = serial;
        cards.write();
    }
    long seen(const char* name) const { return cards.seen(name); }
    simcard::Token cardToken() const { return cards.token(); }

    // The first step on the card in reader 0, and the settings of a second step against the
    // test CMS answering in mode on listener.
    void prepare(PinUnblocker* unblocker, Listener listener, const std::string& mode,
                 const servers::Query& query) {
        {
            // The chooser exists only inside this block, so a test can install its own afterwards.
            // Picking by reader makes the step work with one card or several.
            ScriptedChooser chooser(pickReader(0));
            // Derived from the card as it stands, so the family check passes whatever serial the
            // test has given it.
            unblocker->caname = canameFor(cardToken().serialNumber);
            // A failure here ends prepare but not the test that called it.
            ASSERT_EQ(unblocker->runGetCert(), OP_OK);
        }
        pointAtCms(unblocker, listener, tag, mode, query);
        unblocker->serviceID = wide(kServiceId);
        unblocker->newpin = wide(kNewPin);
    }
    void addBlockedCard() {
        // Zero tries left is what makes the user PIN blocked; the PIN itself stays kHolderPin.
        addCard(0, kSerial).userTriesLeft = 0;
        cards.write();
    }
    // The card as addBlockedCard made it: user PIN blocked, SO PIN untouched.
    void expectCardUnchanged() {
        // Three SO tries are the full number, so this also shows that no wrong SO PIN reached the
        // card.
        const simcard::Token token = cardToken();
        EXPECT_TRUE(token.userPin == kHolderPin);
        EXPECT_EQ(token.userTriesLeft, 0);
        EXPECT_EQ(token.soTriesLeft, 3);
    }

    // runs is the number of steps since the test began, not since the last check: first and second
    // step together make 2. Opened and closed are compared with each other because a step may stop
    // before it opens a session.
    void expectClosedAndUnloaded(long runs) {
        EXPECT_EQ(seen("open_sessions"), 0);
        EXPECT_EQ(seen("closed"), seen("opened"));
        EXPECT_EQ(seen("unload"), runs);
    }

    vedoro_test::TempDir store;
    vedoro_test::ReaderCards cards{WORKFLOW_CARD_ATR};
    // Part of the request path and the key for recorded(), so a test sees its own requests only.
    const std::string tag = servers::newTag();
    // The good reply, "rcode=0&rdata=87654321", shared by tests in which the CMS is not the cause
    // of the failure.
    const servers::Query issueSoPin{{"text", std::string("rcode=0&rdata=") + kSoPin}};
};

TEST_F(UnblockTest, SecondStepBeforeAnyFirstGives264WithoutDialogOrModule) {
    addCard(0, kSerial);
    addCard(1, "GC00000000000043");
    cards.write();
    // With two cards present, a run that got as far as choosing would ask. The new PIN and service
    // ID are valid, which leaves the missing first step as the reason for the refusal.
    ScriptedChooser chooser(0);
    PinUnblocker unblocker;
    unblocker.newpin = wide(kNewPin);
    unblocker.serviceID = wide(kServiceId);
    EXPECT_EQ(unblocker.runCms(), OP_ERR_NO_CARD_READ);
    EXPECT_FALSE(chooser.asked());
    EXPECT_EQ(seen("load"), 0);
    EXPECT_EQ(unblocker.session, nullptr);
}

// The first step stops at the family check with the card number set and no field read.
TEST_F(UnblockTest, FamilyThatDoesNotFitTheCaNameStopsTheFirstStep) {
    addCard(0, kSerial);
    cards.write();
    // The code follows the card's family, not the CA name: a TP card with MN01 gives the NP code.
    // An unknown family such as ZZ has its own code, whatever the CA name.
    const struct {
        const char* serial;
        const char16_t* caname;
        int result;
    } cases[] = {{"GC00000000000042", u"NP01", OP_ERR_CANAME_GC},
                 {"TP00000000000042", u"MN01", OP_ERR_CANAME_NP},
                 {"MG00000000000042", u"XC01", OP_ERR_CANAME_MN},
                 {"XC00000000000042", u"GC01", OP_ERR_CANAME_XC},
                 {"ZZ00000000000042", u"NP01", OP_ERR_UNSUPPORTED_CARD}};
    // One unload for each case: a step that stops at the family check still closes and unloads.
    long runs = 0;
    for (const auto& c : cases) {
        renumber(c.serial);
        PinUnblocker unblocker;
        unblocker.caname = c.caname;
        EXPECT_EQ(unblocker.runGetCert(), c.result) << c.serial;
        EXPECT_EQ(unblocker.smartcardID, wide(c.serial));
        for (const std::u16string* field :
             {&unblocker.subject, &unblocker.notBefore, &unblocker.notAfter, &unblocker.cardType,
              &unblocker.oid})
            EXPECT_EQ(*field, u"") << c.serial;
        EXPECT_EQ(unblocker.serialText, nullptr);
        // The counter is not reset between cases, so zero here covers the earlier ones too.
        EXPECT_EQ(seen("C_GetAttributeValue"), 0) << "the certificate is not read";
        expectClosedAndUnloaded(++runs);
    }
}

TEST_F(UnblockTest, FirstStepThatStopsKeepsTheEarlierStepsFields) {
    addCard(0, "MT00000000000001");
    addCard(1, "GC00000000000002");
    cards.write();
    PinUnblocker unblocker;
    {
        ScriptedChooser chooser(pickReader(0));
        unblocker.caname = u"MN01";
        ASSERT_EQ(unblocker.runGetCert(), OP_OK);
    }
    // Installed after the first chooser has left its block, so this one answers the second run.
    ScriptedChooser chooser(pickReader(1));
    unblocker.caname = u"NP01";
    // The GC card does not fit NP01, so the run ends after it has set the card number. The object
    // then holds the new card's number beside the fields of the MT card, which the checks below
    // spell out.
    EXPECT_EQ(unblocker.runGetCert(), OP_ERR_CANAME_GC);
    EXPECT_TRUE(chooser.asked());
    EXPECT_EQ(unblocker.smartcardID, u"GC00000000000002");
    EXPECT_EQ(unblocker.subject, kHolderFields.subject);
    EXPECT_EQ(unblocker.notBefore, kHolderFields.notBefore);
    EXPECT_EQ(unblocker.notAfter, kHolderFields.notAfter);
    EXPECT_EQ(unblocker.cardType, kCardType);
    EXPECT_EQ(unblocker.oid, kOid);
    expectClosedAndUnloaded(2);
}

// Every family reads subject and validity; only the four with profile attributes touch
// cardType and oid.
TEST_F(UnblockTest, FirstStepReadsTheFieldsOfTheCardsFamily) {
    addCard(0, kSerial);
    cards.write();
    const struct {
        const char* serial;
        bool attributes;
    } cases[] = {{"TP00000000000042", false}, {"GP00000000000042", false},
                 {"MT00000000000042", true},  {"MG00000000000042", true},
                 {"GC00000000000042", true},  {"XC00000000000042", true}};
    for (const auto& c : cases) {
        renumber(c.serial);
        PinUnblocker unblocker;
        // Marker texts tell a field that was left alone from one that was emptied.
        unblocker.cardType = u"earlier";
        unblocker.oid = u"earlier";
        unblocker.caname = canameFor(c.serial);
        ASSERT_EQ(unblocker.runGetCert(), OP_OK) << c.serial;
        EXPECT_EQ(unblocker.smartcardID, wide(c.serial));
        EXPECT_EQ(unblocker.subject, kHolderFields.subject) << c.serial;
        EXPECT_EQ(unblocker.notBefore, kHolderFields.notBefore) << c.serial;
        EXPECT_EQ(unblocker.notAfter, kHolderFields.notAfter) << c.serial;
        // For a TP or GP card the marker must survive; for the other four families the
        // certificate's value replaces it.
        EXPECT_EQ(unblocker.cardType, c.attributes ? kCardType : u"earlier") << c.serial;
        EXPECT_EQ(unblocker.oid, c.attributes ? kOid : u"earlier") << c.serial;
        // rfind with position 0 is a test for "begins with": slotText may go on after the reader
        // name.
        EXPECT_EQ(std::string(unblocker.slotText).rfind(virtualReaderName(0), 0), 0u);
        EXPECT_EQ(unblocker.serialText, nullptr);
        EXPECT_EQ(seen("open_sessions"), 0);
    }
}

// Runs the tests written for it once over HTTP and once over HTTPS; the listener comes from the
// test parameter.
class UnblockServerTest : public UnblockTest, public ::testing::WithParamInterface<Listener> {
  protected:
    void prepare(PinUnblocker* unblocker, const std::string& mode, const servers::Query& query) {
        // The shorter prepare hides the inherited one, so the base version has to be called by its
        // qualified name.
        UnblockTest::prepare(unblocker, GetParam(), mode, query);
    }
};

TEST_P(UnblockServerTest, ServiceIdOfFiveCharactersGives262BeforeAnyServerContact) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, "encrypt", issueSoPin);
    // Set after prepare, which has filled in a valid ID.
    unblocker.serviceID = u"12345";
    EXPECT_EQ(unblocker.runCms(), OP_ERR_SERVICE_ID);
    EXPECT_TRUE(servers::recorded(tag).empty());
    EXPECT_EQ(unblocker.serialText, nullptr);
    EXPECT_EQ(unblocker.session, nullptr);
    // The second unload shows that the module was already loaded when the ID was refused: this
    // check comes after the card is found but before the request.
    expectClosedAndUnloaded(2);
    expectCardUnchanged();
    expectWiped(unblocker);
}

TEST_P(UnblockServerTest, NewPinOfFiveCharactersGives261OnlyAfterTheCmsAnswered) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, "encrypt", issueSoPin);
    // Five digits, one below the shortest PIN accepted. The request recorded below shows that the
    // new PIN is checked later than the service ID, after the reply has arrived.
    unblocker.newpin = u"24680";
    EXPECT_EQ(unblocker.runCms(), OP_ERR_PIN_FORMAT);
    const auto requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].check, cmsRequestText(kSerial, kServiceId));
    EXPECT_EQ(seen("C_InitPIN"), 0);
    expectClosedAndUnloaded(2);
    expectCardUnchanged();
    expectWiped(unblocker);
}

TEST_P(UnblockServerTest, UnblockGivesTheBlockedCardTheNewPin) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, "encrypt", issueSoPin);
    ASSERT_EQ(unblocker.runCms(), OP_OK);
    EXPECT_EQ(unblocker.errorMessage, u"");

    const auto requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 1u);
    // The path starts with the test's tag and ends with the server mode; the question mark shows
    // that parameters follow in the URL.
    EXPECT_EQ(requests[0].requestLine.rfind("POST /" + tag + "/cms/encrypt?", 0), 0u);
    EXPECT_EQ(requests[0].check, cmsRequestText(kSerial, kServiceId));

    const simcard::Token token = cardToken();
    EXPECT_TRUE(token.userPin == kNewPin);
    // Both counters stand at their maximum: setting the PIN lifted the block, and the SO login
    // cost no try.
    EXPECT_EQ(token.userTriesLeft, token.userMaxTries);
    EXPECT_EQ(token.soTriesLeft, token.soMaxTries);
    expectClosedAndUnloaded(2);
    expectWiped(unblocker);
    // Kept for last because it goes to the card itself, which could change the counts checked
    // above.
    EXPECT_EQ(vedoro_test::verifyPinOnCard(unblocker.slotText, kNewPin), ICC_OK);
}

TEST_P(UnblockServerTest, WrongSoPinGivesTheCardsStatusWord) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, "encrypt", {{"text", "rcode=0&rdata=11111111"}});
    // The 2 in 0x63C2 counts SO tries here: one of three is used up. The user PIN stays blocked
    // with 0 tries.
    EXPECT_EQ(unblocker.runCms(), 0x63C2);
    const simcard::Token token = cardToken();
    EXPECT_TRUE(token.userPin == kHolderPin);
    EXPECT_EQ(token.userTriesLeft, 0);
    EXPECT_EQ(token.soTriesLeft, 2);
    EXPECT_EQ(unblocker.session, nullptr);
    expectClosedAndUnloaded(2);
    expectWiped(unblocker);
}

// A failed post or a reply that does not carry an SO PIN never reaches the card.
TEST_P(UnblockServerTest, FailedExchangeLeavesTheCardAlone) {
    addBlockedCard();
    // A row gives the server mode, its parameters, the result and the start of errorMessage.
    // Status 204 counts as a failure although it is a 2xx code. In the plain case the character
    // '7' is added, not the number 7, so the result is OP_ERR_SERVER_PLAIN + 55. The last row has
    // code 0, but names its value sopin where rdata is expected.
    const struct {
        const char* mode;
        servers::Query query;
        int result;
        const char16_t* errorPrefix;  // errorMessage begins with it; null: stays empty
    } cases[] = {
        {"status", {{"code", "500"}}, OP_ERR_CMS_HTTP, u"HTTP STATUS =500\n"},
        {"status", {{"code", "204"}}, OP_ERR_CMS_HTTP, u"HTTP STATUS =204\n"},
        {"close", {}, OP_ERR_CMS_COM, u"COM ERROR ("},
        {"plain", {{"text", "rcode=7"}}, OP_ERR_SERVER_PLAIN + '7', nullptr},
        {"otherkey", issueSoPin, OP_ERR_REPLY_CONTENT, nullptr},
        {"encrypt",
         {{"text", std::string("rcode=0&sopin=") + kSoPin}},
         OP_ERR_REPLY_FIELDS,
         nullptr},
    };
    long runs = 0;
    for (const auto& c : cases) {
        PinUnblocker unblocker;
        // The first step can be repeated for each case because a failed exchange leaves the card
        // as it was.
        prepare(&unblocker, c.mode, c.query);
        EXPECT_EQ(unblocker.runCms(), c.result) << c.mode;
        if (c.errorPrefix) {
            EXPECT_EQ(unblocker.errorMessage.rfind(c.errorPrefix, 0), 0u) << c.mode;
            EXPECT_EQ(unblocker.errorMessage.back(), u'\n') << c.mode;
        } else {
            EXPECT_EQ(unblocker.errorMessage, u"") << c.mode;
        }
        // Two steps in each case, with counters that run on: 2 after the first case, 12 after the
        // sixth.
        runs += 2;
        expectClosedAndUnloaded(runs);
        expectCardUnchanged();
        expectWiped(unblocker);
    }
    // Checked once after the loop, since the count covers all the cases.
    EXPECT_EQ(seen("C_Login"), 0) << "no SO login was tried";
}

TEST_F(UnblockTest, CardTakenOutBetweenTheStepsIsNotFound) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, Listener::http, "encrypt", issueSoPin);
    cards.remove(0);
    cards.write();
    // Would answer if asked. The second step finds its card by the slot text remembered from the
    // first and does not let the user choose another.
    ScriptedChooser chooser(0);
    EXPECT_EQ(unblocker.runCms(), static_cast<int>(ICC_ERR_READER_NOT_FOUND));
    EXPECT_FALSE(chooser.asked());
    EXPECT_EQ(seen("opened"), 1) << "only the first step opened a session";
    EXPECT_EQ(seen("open_sessions"), 0);
    // The failed run keeps the remembered card number.
    EXPECT_EQ(unblocker.smartcardID, wide(kSerial));
    EXPECT_TRUE(servers::recorded(tag).empty());
    expectWiped(unblocker);
}

TEST_F(UnblockTest, AnotherCardInTheSameReaderGives263AndIsClosedAgain) {
    addBlockedCard();
    PinUnblocker unblocker;
    prepare(&unblocker, Listener::http, "encrypt", issueSoPin);
    // Same reader, so the slot text still matches; only the serial, now ending in 43 instead of
    // 42, gives the exchange away.
    renumber("GC00000000000043");
    EXPECT_EQ(unblocker.runCms(), OP_ERR_CARD_CHANGED);
    // The number is compared after the session is open, so this failure also has a session to
    // close. It comes before any request to the CMS.
    EXPECT_EQ(seen("opened"), 2) << "the second step opened its session";
    EXPECT_EQ(unblocker.session, nullptr);
    EXPECT_EQ(unblocker.serialText, nullptr);
    expectClosedAndUnloaded(2);
    EXPECT_EQ(unblocker.smartcardID, wide(kSerial));
    EXPECT_TRUE(servers::recorded(tag).empty());
    expectWiped(unblocker);
}

INSTANTIATE_TEST_SUITE_P(Listeners, UnblockServerTest,
                         ::testing::Values(Listener::http, Listener::https),
                         [](const ::testing::TestParamInfo<Listener>& info) {
                             // The returned text becomes part of the test's name, so it must be
                             // unique and made of letters, digits or underscores.
                             return info.param == Listener::http ? "http" : "https";
                         });

}  // namespace
