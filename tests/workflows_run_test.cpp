// CardInfoReader and PinChanger run from start to end: the simulated card module names its
// slots after the test world's vpcd readers, a virtual card sits in each reader used, and
// the card chooser is the real one, answered through the host hook.
#include <PCSC/winscard.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "card/icc.h"
#include "support/reader_cards.h"
#include "support/scripted_chooser.h"
#include "support/temp_dir.h"
#include "workflows/card_info_reader.h"
#include "workflows/pin_changer.h"
#include "workflows/result_codes.h"

namespace {

using vedoro_test::kHolderFields;
using vedoro_test::ScriptedChooser;
using vedoro_test::virtualReaderName;
using workflows::CardInfoReader;
using workflows::PinChanger;

// Runs whole workflows against simulated cards and judges them from two sides: the code and fields
// the workflow object ends with, and the counters and token state that the card module leaves
// behind. A test first describes its cards with addCard, then calls write() to put them in place,
// and only then starts a run. PIN changes go through changePin, which builds a new PinChanger for
// each call, so what one change passes to the next is the state of the card. The counters add up
// over all runs in a test, so a second run is expected to raise "load" from 1 to 2.
constexpr const char* kPin = vedoro_test::kHolderPin;

// Widens char by char, which is right for ASCII alone: a multi-byte UTF-8 character would become
// several unrelated units.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class WorkflowRunTest : public ::testing::Test {
  protected:
    // The path lies in this test's own temporary directory, so tests do not share the file; the
    // final 1 replaces a value already set in the environment.
    void SetUp() override { setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1); }
    void TearDown() override {
        // TearDown runs before the fixture's members are destroyed, so a module still loaded is
        // released while store and cards exist.
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
    }

    // Gives back a reference so that a test can still alter the token, as PinLengthTest does with
    // userPin, as long as it does so before write().
    simcard::Token& addCard(int reader, const std::string& serial, bool withCertificate = true) {
        return cards.add(reader, serial, withCertificate);
    }
    void write() { cards.write(); }
    long seen(const char* name) const { return cards.seen(name); }
    // Returned by value: a snapshot that does not follow later runs, so call it again after each
    // one.
    simcard::Token cardToken() const { return cards.token(); }

    // The result may be a workflow code such as OP_ERR_PIN_FORMAT or the card's own status word
    // such as 0x63C2; both share one int.
    int changePin(const std::string& oldPin, const std::string& newPin) {
        PinChanger changer;
        changer.oldpin = wide(oldPin);
        changer.newpin = wide(newPin);
        return changer.runChangePin();
    }

    vedoro_test::TempDir store;
    vedoro_test::ReaderCards cards{WORKFLOW_CARD_ATR};
};

TEST_F(WorkflowRunTest, ShowCardInfoReadsTheCardAndUnloadsTheModule) {
    addCard(0, "GC00000000000042");
    write();
    ScriptedChooser chooser(0);
    CardInfoReader reader;
    ASSERT_EQ(reader.runShowCardInfo(), OP_OK);
    EXPECT_FALSE(chooser.asked()) << "one card is taken without asking";
    EXPECT_EQ(reader.smartcardID, u"GC00000000000042");
    EXPECT_EQ(reader.subject, kHolderFields.subject);
    EXPECT_EQ(reader.issuer, kHolderFields.issuer);
    EXPECT_EQ(reader.notBefore, kHolderFields.notBefore);
    EXPECT_EQ(reader.notAfter, kHolderFields.notAfter);
    EXPECT_EQ(reader.session, nullptr);
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 1);
}

// The run stops before it hands out the card number: smartcardID stays empty here, while a known
// family without a certificate keeps it.
TEST_F(WorkflowRunTest, ShowCardInfoOfAnUnknownFamilyGives256AndNoTexts) {
    addCard(0, "ZZ00000000000042");
    write();
    CardInfoReader reader;
    EXPECT_EQ(reader.runShowCardInfo(), OP_ERR_UNSUPPORTED_CARD);
    for (const std::u16string* field : {&reader.smartcardID, &reader.subject, &reader.issuer,
                                        &reader.notBefore, &reader.notAfter})
        EXPECT_EQ(*field, u"");
    EXPECT_EQ(seen("C_GetAttributeValue"), 0) << "the certificate is not read";
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 1);
}

TEST_F(WorkflowRunTest, ShowCardInfoWithoutACertificateKeepsTheSerial) {
    addCard(0, "TP00000000000042", false);
    write();
    CardInfoReader reader;
    EXPECT_EQ(reader.runShowCardInfo(), static_cast<int>(ICC_ERR_KEY_NOT_FOUND));
    EXPECT_EQ(reader.smartcardID, u"TP00000000000042");
    for (const std::u16string* field :
         {&reader.subject, &reader.issuer, &reader.notBefore, &reader.notAfter})
        EXPECT_EQ(*field, u"");
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 1);
}

TEST_F(WorkflowRunTest, CancellingTheChooserOpensNothing) {
    addCard(0, "GC00000000000001");
    addCard(1, "GC00000000000002");
    write();
    // Two cards make the chooser ask, and -1 is the answer for cancel. The run reports it with the
    // PC/SC code, cast to int like the method's other results.
    ScriptedChooser chooser(-1);
    CardInfoReader reader;
    EXPECT_EQ(reader.runShowCardInfo(), static_cast<int>(SCARD_W_CANCELLED_BY_USER));
    EXPECT_TRUE(chooser.asked());
    EXPECT_EQ(seen("opened"), 0);
    EXPECT_EQ(reader.smartcardID, u"");
}

TEST_F(WorkflowRunTest, TheChosenCardIsTheOneRead) {
    addCard(0, "GC00000000000001");
    addCard(1, "XC00000000000002");
    write();
    // Looks the entry up by reader name, so the test does not rely on the order in which readers
    // are offered. If reader 1 is missing, -1 cancels and the assertion on OP_OK fails.
    ScriptedChooser chooser([](int, const vedoro_test::ChooserCall& offered) {
        for (std::size_t i = 0; i < offered.entries.size(); ++i)
            if (offered.entries[i].first == virtualReaderName(1)) return static_cast<int>(i);
        return -1;
    });
    CardInfoReader reader;
    ASSERT_EQ(reader.runShowCardInfo(), OP_OK);
    EXPECT_EQ(reader.smartcardID, u"XC00000000000002");
}

TEST_F(WorkflowRunTest, MalformedPinsNeverReachTheChooserOrTheCard) {
    addCard(0, "GC00000000000001");
    addCard(1, "GC00000000000002");
    write();
    // Each row spoils one PIN: five digits, nine digits, then a space in the old and in the new
    // one. The PINs with a space are eight characters long, so a length check alone would let them
    // pass.
    const struct {
        const char* oldPin;
        const char* newPin;
    } cases[] = {
        {"12345", "87654321"}, {kPin, "123456789"}, {"1234 678", "87654321"}, {kPin, "87 54321"}};
    for (const auto& c : cases) {
        ScriptedChooser chooser(0);
        EXPECT_EQ(changePin(c.oldPin, c.newPin), OP_ERR_PIN_FORMAT) << c.oldPin << " " << c.newPin;
        EXPECT_FALSE(chooser.asked());
    }
    // Zero loads over all four cases: the format is checked before the module is touched, so no
    // try is used up.
    EXPECT_EQ(seen("load"), 0);
    EXPECT_EQ(cardToken().userPin, kPin);
    EXPECT_EQ(cardToken().userTriesLeft, 3);
}

TEST_F(WorkflowRunTest, WrongOldPinGivesTheCardsWordAndTheNextRunLoadsAfresh) {
    addCard(0, "GC00000000000001");
    write();
    // In 0x63C2 the last digit is the number of tries left: the card starts with 3, one wrong PIN
    // leaves 2.
    EXPECT_EQ(changePin("11111111", "22222222"), 0x63C2);
    EXPECT_EQ(cardToken().userPin, kPin);
    EXPECT_EQ(cardToken().userTriesLeft, 2);
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("finalize"), 1);
    EXPECT_EQ(seen("unload"), 1);

    // A second run in the same process has to load and initialize again, since the first one
    // unloaded the module.
    CardInfoReader reader;
    EXPECT_EQ(reader.runShowCardInfo(), OP_OK);
    EXPECT_EQ(seen("load"), 2);
    EXPECT_EQ(seen("initialize"), 2);
    EXPECT_EQ(seen("unload"), 2);
}

TEST_F(WorkflowRunTest, ThePinCopiesGivenToTheCardAreKeptUntilTheClose) {
    addCard(0, "GC00000000000001");
    // The fault switches are part of the card file, so this has to be set before write().
    cards.file.faults.checkPinsHeldAtClose = true;
    write();
    // Whether the change succeeds or the card refuses the old PIN.
    const struct {
        const char* oldPin;
        int result;
    } cases[] = {{"11111111", 0x63C2}, {kPin, OP_OK}};
    // Both counters run on across the cases, 1 and then 2; their being equal means that no close
    // found the PIN copies gone.
    long closed = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(changePin(c.oldPin, "87654321"), c.result) << c.oldPin;
        EXPECT_EQ(seen("closed"), ++closed) << c.oldPin;
        EXPECT_EQ(seen("pins_held_at_close"), closed) << c.oldPin;
    }
}

class PinLengthTest : public WorkflowRunTest, public ::testing::WithParamInterface<int> {};

TEST_P(PinLengthTest, DigitPinsReachTheCardAsTheirBytesAndTheChangeHolds) {
    const int n = GetParam();
    // Both PINs are prefixes of fixed digit strings: n = 6 gives 314159 and 271828, which differ
    // at every length used.
    const std::string oldPin = std::string("31415926").substr(0, static_cast<std::size_t>(n));
    const std::string newPin = std::string("27182818").substr(0, static_cast<std::size_t>(n));
    addCard(0, "GC00000000000001").userPin = oldPin;
    write();

    ASSERT_EQ(changePin(oldPin, newPin), OP_OK);
    EXPECT_EQ(cardToken().userPin, newPin);
    EXPECT_EQ(seen("unload"), 1);

    // A later run, on the module loaded afresh, knows only the new PIN.
    EXPECT_EQ(changePin(oldPin, newPin), 0x63C2);
    // The refused run before this one cost a try but did not block the PIN, so the change back
    // still works.
    EXPECT_EQ(changePin(newPin, oldPin), OP_OK);
    EXPECT_EQ(cardToken().userPin, oldPin);
    // Three changePin calls, the refused one included, each loaded the module once.
    EXPECT_EQ(seen("load"), 3);
}

// The full range of accepted lengths; 5 and 9 digits are refused in the malformed PIN test.
INSTANTIATE_TEST_SUITE_P(SixToEight, PinLengthTest, ::testing::Values(6, 7, 8));

}  // namespace
