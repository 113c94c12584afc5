// The card library core over SoftHSM2, for the behaviour every module shares.
#include <cstring>
#include <string>

#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"
#include "support/softhsm_token.h"

namespace {

// Runs the card library's slot, session, PIN, certificate and signing calls against real SoftHSM2
// tokens. Tokens and their objects are prepared first, and only then does InitIccLib load the
// module and fill the shared iccSlotList and iccFunctionList that the helpers read. The first
// fixture leaves loading to each test, since some add objects beforehand; the second loads the
// library and opens one session in SetUp. Slot indexes passed to the library count from 1, while
// iccSlotList counts from 0.
constexpr const char* kUserPin = "123456";
constexpr const char* kSoPin = "87654321";

class SoftHsmCoreTest : public IccLibTest {
  protected:
    void SetUp() override {
        tokens.initToken("Alpha", kUserPin, kSoPin);
        tokens.initToken("Beta", kUserPin, kSoPin);
    }

    // SoftHSM chooses its slot IDs: the slot index is found by the token's label.
    static std::int32_t indexOfLabel(const std::string& label) {
        for (std::int32_t i = 1; i <= iccSlotCount; ++i) {
            CK_TOKEN_INFO info{};
            // A slot whose token can't be read is passed over, so it doesn't end the search.
            if (iccFunctionList->C_GetTokenInfo(iccSlotList[i - 1], &info) != CKR_OK) continue;
            // PKCS#11 labels are 32 bytes, padded with blanks and without a terminator: "Beta" is
            // compared as 4 letters and 28 spaces. The label must not be longer than the field, or
            // the subtraction wraps.
            std::string padded = label + std::string(sizeof info.label - label.size(), ' ');
            if (std::memcmp(info.label, padded.data(), sizeof info.label) == 0) return i;
        }
        return 0;
    }

    static std::string descriptionOf(std::int32_t index) {
        CK_SLOT_INFO info{};
        if (iccFunctionList->C_GetSlotInfo(iccSlotList[index - 1], &info) != CKR_OK) return {};
        // The description is blank-padded without a terminator too, so the length is given
        // explicitly and the padding stays in the result.
        return std::string(reinterpret_cast<const char*>(info.slotDescription),
                           sizeof info.slotDescription);
    }

    softhsm::TokenDirectory tokens;
};

TEST_F(SoftHsmCoreTest, SlotsAreListedFoundByDescriptionAndReloaded) {
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 3);  // two tokens and SoftHSM's empty one
    std::int32_t beta = indexOfLabel("Beta");
    ASSERT_GT(beta, 0);

    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader(descriptionOf(beta).c_str(), &index), ICC_OK);
    EXPECT_EQ(index, beta);
    EXPECT_EQ(FindSlotByReader("", &index), ICC_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(FindSlotByReader("No such reader", &index), ICC_ERR_READER_NOT_FOUND);

    ASSERT_EQ(FreeIccLib(), ICC_OK);
    EXPECT_EQ(FreeIccLib(), ICC_ERR_MODULE_NOT_LOADED);
    // Loading again after a full unload must rebuild the slot list; the label lookup below reads
    // it through the new function list.
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 3);
    EXPECT_GT(indexOfLabel("Beta"), 0);
}

TEST_F(SoftHsmCoreTest, SessionsAndAWrongPinWithoutAStatusWord) {
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    std::int32_t alpha = indexOfLabel("Alpha");
    ASSERT_GT(alpha, 0);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(alpha, &session), ICC_OK);
    EXPECT_EQ(session->slotID, iccSlotList[alpha - 1]);

    CK_SESSION_INFO info{};
    ASSERT_EQ(iccFunctionList->C_GetSessionInfo(session->hSession, &info), CKR_OK);
    // The session is opened read/write with nobody logged in; changing a PIN needs the read/write
    // part.
    EXPECT_EQ(info.state, CKS_RW_PUBLIC_SESSION);

    std::string wrong = "000000";
    CK_RV rv = iccFunctionList->C_Login(
        session->hSession, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(wrong.data()), wrong.size());
    ASSERT_EQ(rv, CKR_PIN_INCORRECT);
    // With no card status word to translate, the PKCS#11 code must come back unchanged.
    EXPECT_EQ(MapCardError(session->hSession, rv), CKR_PIN_INCORRECT);
    EXPECT_EQ(CloseCard(session), ICC_OK);
    // The same pointer is passed again: a closed session must be refused, not closed twice.
    EXPECT_EQ(CloseCard(session), ICC_ERR_BAD_SESSION);
}

TEST_F(SoftHsmCoreTest, FindCardObjectsStopsAtTheRoom) {
    std::string key = simcard::rsaKeyPem(0);
    std::string der = simcard::selfSignedCertificate(key, "Holder");
    // Both objects hold the same certificate and differ only in their ID, so a search by class
    // alone matches two.
    tokens.writeCertificate("Alpha", kUserPin, "C1", der);
    tokens.writeCertificate("Alpha", kUserPin, "C2", der);
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(indexOfLabel("Alpha"), &session), ICC_OK);

    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass{CKA_CLASS, &certificate, sizeof certificate};
    CK_OBJECT_HANDLE handles[3] = {0, 0, 0};
    CK_ULONG found = 0;
    EXPECT_EQ(FindCardObjects(session->hSession, &byClass, 1, handles, 3, &found), CKR_OK);
    EXPECT_EQ(found, 2u);
    // Room for one handle although two match. The 777 behind it is a guard: it must survive, and
    // the count must be 1, the handles stored, not the 2 that exist.
    CK_OBJECT_HANDLE one[2] = {0, 777};
    EXPECT_EQ(FindCardObjects(session->hSession, &byClass, 1, one, 1, &found), CKR_OK);
    EXPECT_EQ(found, 1u);
    EXPECT_EQ(one[1], 777u);
    EXPECT_EQ(CloseCard(session), ICC_OK);
}

}  // namespace

namespace {

const std::string kCardLabel = "Card";

// One token with a key pair and its certificate under the CKA_ID "KEY1".
class SoftHsmOpsTest : public IccLibTest {
  protected:
    // All three objects come from one key and share one ID, so a signature made with the private
    // key can be checked against the certificate. If an assertion fails here, the test body is
    // skipped but TearDown still runs.
    void SetUp() override {
        tokens.initToken(kCardLabel, kUserPin, kSoPin);
        std::string key = simcard::rsaKeyPem(0);
        certificate = simcard::selfSignedCertificate(key, "Holder");
        tokens.writePublicKey(kCardLabel, kUserPin, "KEY1", key);
        tokens.writeCertificate(kCardLabel, kUserPin, "KEY1", certificate);
        tokens.writePrivateKey(kCardLabel, kUserPin, "KEY1", key);
        std::int32_t count = 0;
        ASSERT_EQ(InitIccLib(&count), ICC_OK);
        ASSERT_EQ(count, 2);
        // The initialised token is listed before SoftHSM's empty one.
        ASSERT_EQ(OpenCardSession(1, &session), ICC_OK);
    }

    void TearDown() override {
        // The session is null when SetUp stopped before opening it. It is closed before the base
        // class tears down.
        if (session) CloseCard(session);
        IccLibTest::TearDown();
    }

    IccResult verify(const std::string& pin) { return iccVerifyPin(session, pin); }

    CK_STATE sessionState() const { return iccSessionState(session); }

    CK_TOKEN_INFO tokenInfo() const {
        CK_TOKEN_INFO info{};
        iccFunctionList->C_GetTokenInfo(session->slotID, &info);
        return info;
    }

    // GoogleTest builds a new fixture for each test, so a PIN changed in one test doesn't carry
    // over to the next.
    softhsm::TokenDirectory tokens;
    std::string certificate;
    IccSession* session = nullptr;
};

TEST_F(SoftHsmOpsTest, VerifyAndChangeThePin) {
    EXPECT_EQ(verify(kUserPin), ICC_OK);
    EXPECT_EQ(verify(kUserPin), ICC_OK);  // already logged in: out and in again
    // The wrong PIN must fail even though the preceding call succeeded; an existing login must not
    // hide it.
    EXPECT_EQ(verify("000000"), CKR_PIN_INCORRECT);

    const std::string newPin = "654321";
    EXPECT_EQ(iccChangePin(session, "000000", newPin), CKR_PIN_INCORRECT);
    // Using the original PIN as the old one also shows that the failed change above left it in
    // place.
    EXPECT_EQ(iccChangePin(session, kUserPin, newPin), ICC_OK);
    EXPECT_EQ(verify(newPin), ICC_OK);
}

TEST_F(SoftHsmOpsTest, UnblockSetsTheUserPinAndEndsTheSoLogin) {
    const std::string newPin = "112233";
    EXPECT_EQ(iccUnblockPin(session, "00000000", newPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(iccUnblockPin(session, kSoPin, newPin), ICC_OK);
    // A session still logged in as SO would make the user logins below fail for that reason, not
    // because of the PIN.
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(verify(kUserPin), CKR_PIN_INCORRECT);
    EXPECT_EQ(verify(newPin), ICC_OK);
}

TEST_F(SoftHsmOpsTest, CertificateSignatureAndSerialNumber) {
    std::int32_t length = 0;
    // A null buffer asks for the size only; the second call then fills a buffer of exactly that
    // length.
    ASSERT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length), ICC_OK);
    std::string der(static_cast<std::size_t>(length), '\0');
    ASSERT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1,
                                  reinterpret_cast<unsigned char*>(der.data()), &length),
              ICC_OK);
    EXPECT_EQ(der, certificate);
    // The two missing certificates give different codes: one for a key pair that isn't on the
    // card, one for a CA certificate.
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY2, nullptr, &length),
              ICC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_ROOT_CA, nullptr, &length),
              ICC_ERR_CERT_NOT_FOUND);

    const std::string data = "text to sign";
    length = 0;
    ASSERT_EQ(SignWithCardKey(session, 1, iccBytes(data), iccLength(data), nullptr, &length,
                              iccBytes(kUserPin), iccLength(kUserPin)),
              ICC_OK);
    // An RSA signature is as long as the modulus: 256 bytes for a 2048-bit key.
    EXPECT_EQ(length, 256);
    std::string signature(static_cast<std::size_t>(length), '\0');
    ASSERT_EQ(SignWithCardKey(session, 1, iccBytes(data), iccLength(data),
                              reinterpret_cast<unsigned char*>(signature.data()), &length,
                              iccBytes(kUserPin), iccLength(kUserPin)),
              ICC_OK);
    EXPECT_TRUE(simcard::verifySha1RsaSignature(certificate, data, signature));
    // Signing takes the PIN itself and must not leave the user logged in afterwards.
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(SignWithCardKey(session, 2, iccBytes(data), iccLength(data), nullptr, &length,
                              iccBytes(kUserPin), iccLength(kUserPin)),
              ICC_ERR_KEY_NOT_FOUND);

    char serial[16];
    // The room is exactly the 16 bytes of the PKCS#11 serial number, with none for a terminator,
    // so both strings below are built with an explicit length.
    length = sizeof serial;
    ASSERT_EQ(GetCardSerialNumber(session, serial, &length), ICC_OK);
    EXPECT_EQ(std::string(serial, 16),
              std::string(reinterpret_cast<const char*>(tokenInfo().serialNumber), 16));
}

}  // namespace
