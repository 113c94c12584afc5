// The unblock of PinUnblocker's second step and PinResetter over SoftHSM2, for the standard
// PKCS#11 path (SO login in a second session, C_InitPIN) against the test CMS. SoftHSM's
// slots are no PC/SC readers, so the second step finds the token by its slot text as the
// first step would have remembered it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/cms_runs.h"
#include "support/icc_test.h"
#include "support/softhsm_token.h"
#include "support/test_servers.h"
#include "workflows/pin_resetter.h"
#include "workflows/pin_unblocker.h"
#include "workflows/result_codes.h"

namespace {

using vedoro_test::cmsRequestText;
using vedoro_test::pointAtCms;
using vedoro_test::verifyPinOnCard;
using vedoro_test::servers::Listener;
namespace servers = vedoro_test::servers;

// Replaces a user PIN on a real SoftHSM token by way of its SO PIN and then tries the PINs to see
// which one holds. SetUp creates the token, notes its slot text and serial number and unloads the
// library, so each test starts with nothing loaded. prepare fills an unblocker with these values
// and decides, through the CMS reply, which SO PIN it will receive. PinResetter needs no CMS: its
// test opens the session itself and sets both PINs directly.
constexpr char kUserPin[] = "123456";
constexpr char kSoPin[] = "87654321";
constexpr char kNewPin[] = "24681357";
constexpr char kServiceId[] = "vedoro-softhsm-service";

std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class SoftHsmCmsTest : public IccLibTest {
  protected:
    // The initialised token is listed before SoftHSM's empty one.
    void SetUp() override {
        tokens.initToken("Card", kUserPin, kSoPin);
        std::int32_t count = 0;
        ASSERT_EQ(InitIccLib(&count), ICC_OK);
        CK_SLOT_INFO slot{};
        ASSERT_EQ(iccFunctionList->C_GetSlotInfo(iccSlotList[0], &slot), CKR_OK);
        // slotDescription is a fixed 64-byte field padded with blanks and has no terminator; room
        // beyond it in slotText keeps the zeros from its initialiser.
        std::memcpy(slotText, slot.slotDescription, sizeof slot.slotDescription);
        CK_TOKEN_INFO token{};
        ASSERT_EQ(iccFunctionList->C_GetTokenInfo(iccSlotList[0], &token), CKR_OK);
        // The field is not null-terminated either, so its length is given. All 16 characters are
        // kept, padding included, and the CMS request is expected to carry the same text.
        serial.assign(reinterpret_cast<const char*>(token.serialNumber), sizeof token.serialNumber);
        FreeIccLib();
    }

    // An unblocker as its first step would have left it for this token.
    void prepare(workflows::PinUnblocker* unblocker, const std::string& soPin) {
        std::memcpy(unblocker->slotText, slotText, sizeof slotText);
        unblocker->smartcardID = wide(serial);
        unblocker->serviceID = wide(kServiceId);
        unblocker->newpin = wide(kNewPin);
        // For kSoPin the reply text is "rcode=0&rdata=87654321": code 0, with the SO PIN as data.
        pointAtCms(unblocker, Listener::https, tag, "encrypt",
                   {{"text", "rcode=0&rdata=" + soPin}});
    }

    softhsm::TokenDirectory tokens;
    char slotText[workflows::kSlotTextRoom] = {};
    std::string serial;
    // Recorded requests are looked up by tag, so a new one for each test keeps other tests'
    // requests out of the count.
    const std::string tag = servers::newTag();
};

TEST_F(SoftHsmCmsTest, SecondStepUnblocksWithTheIssuedSoPin) {
    workflows::PinUnblocker unblocker;
    prepare(&unblocker, kSoPin);
    ASSERT_EQ(unblocker.runCms(), OP_OK);
    EXPECT_EQ(unblocker.session, nullptr);
    const auto requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].check, cmsRequestText(serial, kServiceId));
    // rdata is where the SO PIN from the reply is held, so it has to be zero once the run is over.
    EXPECT_TRUE(vedoro_test::allZero(unblocker.rdata, sizeof unblocker.rdata));

    // Tried with the old PIN first: its refusal shows that the PIN was replaced, and the new one
    // is then accepted.
    EXPECT_EQ(verifyPinOnCard(slotText, kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(verifyPinOnCard(slotText, kNewPin), ICC_OK);
}

TEST_F(SoftHsmCmsTest, WrongSoPinGivesTheModulesCodeAndKeepsTheUserPin) {
    workflows::PinUnblocker unblocker;
    prepare(&unblocker, "11111111");
    // This token reports a PKCS#11 code, where the simulated card gives a status word such as
    // 0x63C2; both come back unchanged as int.
    EXPECT_EQ(unblocker.runCms(), static_cast<int>(CKR_PIN_INCORRECT));
    EXPECT_EQ(unblocker.session, nullptr);
    EXPECT_EQ(verifyPinOnCard(slotText, kUserPin), ICC_OK);
}

TEST_F(SoftHsmCmsTest, DefaultPinIsSetThroughTheSoLogin) {
    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader(slotText, &index), ICC_OK);
    IccSession* opened = nullptr;
    ASSERT_EQ(OpenCardSession(index, &opened), ICC_OK);
    workflows::PinResetter resetter;
    // The resetter owns the session from here on, and both attempts below use it, so a refused SO
    // login must leave it usable.
    resetter.session.reset(opened);
    const struct {
        const char* soPin;
        int result;
    } cases[] = {{"11111111", static_cast<int>(CKR_PIN_INCORRECT)}, {kSoPin, OP_OK}};
    for (const auto& c : cases) {
        // Both PINs are filled in again on each pass, so the second attempt does not depend on
        // what the first left in the buffers.
        std::strcpy(resetter.sopin, c.soPin);
        resetter.sopinLength = static_cast<std::int32_t>(std::strlen(c.soPin));
        std::strcpy(resetter.userpin, "11112222");
        resetter.userpinLength = 8;
        EXPECT_EQ(resetter.applyDefaultPin(), c.result);
    }
    // Ends the session before verifyPinOnCard goes to the token by itself.
    resetter.CloseCard();
    EXPECT_EQ(verifyPinOnCard(slotText, "11112222"), ICC_OK);
}

}  // namespace
