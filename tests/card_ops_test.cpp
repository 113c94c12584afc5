// The card operations over the simulated card module.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"

namespace {

// Checks PIN verification, change and unblocking, certificate reading, signing and the serial
// number on one simulated card. The fixture keeps the card in memory as file, with token referring
// to its one token; open() writes it out and opens session, and the module then changes the
// written copy, which stored() reads back. The in-memory token does not follow those changes, so a
// later card.write(file) puts old PINs and try counters back. Tests compare result codes, the
// stored token, the session state and the module's event counts, and clear the counts where one
// call is judged alone.
const std::string kUserPin = "12345678";
// The fixture gives the token no PINs of its own, so kUserPin and kSoPin must equal the ones a new
// simcard::Token starts with.
const std::string kSoPin = "87654321";
const std::string kReader = "Virtual Reader 00";

class CardOpsTest : public IccLibTest {
  protected:
    // token refers into file, so file has to stay declared before it, or the reference would be
    // taken from a file not yet constructed.
    CardOpsTest() : token(file.addSlot(kReader).token.value()) {}

    void TearDown() override {
        if (session) CloseCard(session);
        IccLibTest::TearDown();
    }

    // Writes the card and opens a session on it.
    void open() {
        card.write(file);
        openSession();
    }

    // Ends the run as a workflow does and starts the next on the card as the module left it.
    void nextRun() {
        ASSERT_EQ(CloseCard(session), ICC_OK);
        session = nullptr;
        ASSERT_EQ(FreeIccLib(), ICC_OK);
        // openSession and not open: open would write file over the card and undo a blocked or
        // changed PIN, which the callers need to see kept.
        openSession();
    }

    void openSession() {
        std::int32_t index = 0;
        ASSERT_EQ(FindSlotByReader(kReader.c_str(), &index), ICC_OK);
        ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    }

    // The token as the module last wrote it.
    simcard::Token stored() const { return card.read().slots.at(0).token.value(); }
    long seen(const char* name) const { return card.observations().count(name); }
    CK_STATE sessionState() const { return iccSessionState(session); }

    IccResult verify(const std::string& pin) { return iccVerifyPin(session, pin); }

    std::string readCertificate(CertKind kind, IccResult* result) {
        // The first call, with a null buffer, gets the size, and the second fills a buffer of that
        // size. A non-empty string is no proof of success, since the buffer is sized before the
        // second call, so callers have to look at *result.
        std::int32_t length = 0;
        *result = ReadCardCertificate(session, kind, nullptr, &length);
        if (*result != ICC_OK) return {};
        std::string der(static_cast<std::size_t>(length), '\0');
        *result = ReadCardCertificate(session, kind, reinterpret_cast<unsigned char*>(der.data()),
                                      &length);
        der.resize(static_cast<std::size_t>(length));
        return der;
    }

    simcard::TestCard card;
    simcard::CardFile file;
    simcard::Token& token;
    IccSession* session = nullptr;
};

TEST_F(CardOpsTest, VerifyPinLeavesTheUserLoggedInAndProvesThePinAgain) {
    open();
    EXPECT_EQ(verify(kUserPin), ICC_OK);
    EXPECT_EQ(sessionState(), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(verify(kUserPin), ICC_OK);
    EXPECT_EQ(sessionState(), CKS_RW_USER_FUNCTIONS);
    // Three calls but two logins: the first verify logs in, and the second finds the user already
    // logged in, logs out once and logs in again, so that the PIN is really checked.
    EXPECT_EQ(seen("C_Login"), 3);
    EXPECT_EQ(seen("logout"), 1);
    EXPECT_EQ(seen("login"), 2);

    // Logged in, a wrong PIN is not taken for the old login.
    EXPECT_EQ(verify("00000000"), 0x63C2u);
}

TEST_F(CardOpsTest, WrongPinsGiveTheStatusWordUntilBlocked) {
    open();
    // The card starts with three tries. The last digit of 0x63C2, 0x63C1 and 0x63C0 is the number
    // left after the wrong PIN; with none left, the fourth attempt gives 0x6983 for a blocked PIN.
    const IccResult expected[] = {0x63C2, 0x63C1, 0x63C0, 0x6983};
    for (IccResult result : expected) EXPECT_EQ(verify("00000000"), result);
    // Blocked: the right PIN no longer opens the card, in this run or the next.
    EXPECT_EQ(verify(kUserPin), 0x6983u);
    EXPECT_EQ(stored().userTriesLeft, 0);
    nextRun();
    EXPECT_EQ(verify(kUserPin), 0x6983u);
}

TEST_F(CardOpsTest, VerifyPinWithoutAStatusWordGivesTheModulesCode) {
    file.faults.deviceError = 0x9000;
    open();
    EXPECT_EQ(verify("00000000"), CKR_PIN_INCORRECT);

    // A failure other than a wrong or locked PIN is passed on even with a status word.
    file.faults.deviceError = 0x63C2;
    token.userPinInitialized = false;
    card.write(file);
    EXPECT_EQ(verify(kUserPin), CKR_USER_PIN_NOT_INITIALIZED);
}

TEST_F(CardOpsTest, ChangePinKeepsTheNewPinAcrossRuns) {
    open();
    const std::string newPin = "24681357";
    // The refused change costs one try, as 0x63C2 shows, and the successful one puts the counter
    // back to 3. No login happens: PKCS#11 lets C_SetPIN change the user PIN in a public
    // read-write session, where the old PIN is the proof.
    EXPECT_EQ(iccChangePin(session, "11111111", newPin), 0x63C2u);
    EXPECT_EQ(stored().userPin, kUserPin);
    EXPECT_EQ(iccChangePin(session, kUserPin, newPin), ICC_OK);
    EXPECT_EQ(stored().userPin, newPin);
    EXPECT_EQ(stored().userTriesLeft, 3);
    EXPECT_EQ(seen("login"), 0);
    nextRun();
    EXPECT_EQ(verify(newPin), ICC_OK);
}

TEST_F(CardOpsTest, UnblockPinSetsANewUserPinOnASecondSession) {
    token.userTriesLeft = 0;
    open();
    const std::string newPin = "11223344";
    // Unblocking logs the security officer in on a session of its own, then logs out and closes
    // it: two sessions opened, one left. In PKCS#11 the login state is shared by an application's
    // sessions on a token, so without that logout the caller's session would not be back in the
    // public state checked below.
    EXPECT_EQ(iccUnblockPin(session, kSoPin, newPin), ICC_OK);
    EXPECT_EQ(stored().userPin, newPin);
    EXPECT_EQ(stored().userTriesLeft, 3);
    EXPECT_EQ(seen("opened"), 2);
    EXPECT_EQ(seen("open_sessions"), 1);
    EXPECT_EQ(seen("logout"), 1);
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(verify(newPin), ICC_OK);
}

TEST_F(CardOpsTest, UnblockPinFailuresCloseTheSecondSession) {
    open();
    const std::string newPin = "11223344";
    EXPECT_EQ(iccUnblockPin(session, "00000000", newPin), 0x63C2u);
    EXPECT_EQ(stored().soTriesLeft, 2);
    EXPECT_EQ(seen("open_sessions"), 1);

    // C_InitPIN refuses a PIN too short, after the SO login: logged out and closed.
    EXPECT_EQ(iccUnblockPin(session, kSoPin, "123"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(seen("logout"), 1);
    EXPECT_EQ(seen("open_sessions"), 1);
    EXPECT_EQ(stored().userPin, kUserPin);

    // A failing close is reported, though the PIN is set.
    file.faults.closeSessionFails = true;
    token.soTriesLeft = 3;
    card.write(file);
    // An error from iccUnblockPin does not prove that the user PIN is unchanged: here the close
    // fails after the new PIN was stored.
    EXPECT_EQ(iccUnblockPin(session, kSoPin, newPin), CKR_DEVICE_ERROR);
    EXPECT_EQ(stored().userPin, newPin);

    file.faults.closeSessionFails = false;
    file.faults.openSessionFails = true;
    card.write(file);
    EXPECT_EQ(iccUnblockPin(session, kSoPin, newPin), CKR_DEVICE_ERROR);
}

// A card with certificates for three keys, the third one's ID "SIGN", and both CA
// certificates. Each certificate's subject names its own CKA_ID.
class CertificateKindTest : public CardOpsTest {
  protected:
    void addCertificate(const std::string& id) {
        certificates[id] = simcard::selfSignedCertificate(simcard::rsaKeyPem(0), id);
        token.addCertificate(id, certificates[id]);
    }

    std::map<std::string, std::string> certificates;
};

// Key kinds pick the public key by its position on the card, then look for a certificate with that
// key's CKA_ID. The certificates are added in another order, so a lookup by position would return
// the wrong one. The third key's ID "SIGN" is looked up as "SIGN02", and with a "SIGN" certificate
// also present a missed rename would show as the wrong bytes. The CA kinds use fixed IDs and no
// key.
TEST_F(CertificateKindTest, EachKindFindsItsCertificate) {
    std::string key = simcard::rsaKeyPem(0);
    token.addPublicKey("KEY1", key);
    token.addPublicKey("KEY2", key);
    token.addPublicKey("SIGN", key);
    for (const char* id : {"SIGN", "CACert", "KEY2", "SIGN02", "KEY1", "ROOTCACert"})
        addCertificate(id);
    open();

    // With three keys on the card, KEY4 and KEY6 are valid kinds that have no key, while 7, 0, -1
    // and 12 are not valid kinds. The two groups give different errors.
    const struct {
        CertKind kind;
        IccResult result;
        const char* id;
    } cases[] = {
        {CERT_KIND_KEY1, ICC_OK, "KEY1"},
        {CERT_KIND_KEY2, ICC_OK, "KEY2"},
        {CERT_KIND_KEY3, ICC_OK, "SIGN02"},
        {CERT_KIND_ROOT_CA, ICC_OK, "ROOTCACert"},
        {CERT_KIND_CA, ICC_OK, "CACert"},
        {CERT_KIND_KEY4, ICC_ERR_KEY_NOT_FOUND, ""},
        {CERT_KIND_KEY6, ICC_ERR_KEY_NOT_FOUND, ""},
        {static_cast<CertKind>(7), ICC_ERR_BAD_KIND, ""},
        {static_cast<CertKind>(0), ICC_ERR_BAD_KIND, ""},
        {static_cast<CertKind>(-1), ICC_ERR_BAD_KIND, ""},
        {static_cast<CertKind>(12), ICC_ERR_BAD_KIND, ""},
    };
    for (const auto& c : cases) {
        IccResult result = 0;
        std::string der = readCertificate(c.kind, &result);
        EXPECT_EQ(result, c.result) << c.kind;
        if (c.result == ICC_OK) {
            EXPECT_EQ(der, certificates[c.id]) << c.kind;
        }
    }
}

// The rename needs the exact ID "SIGN" on the third key. "SIGX" and "SIG" rule out a comparison of
// the first three characters or of a prefix, and "SIGN02" must not be extended again.
TEST_F(CertificateKindTest, OnlyTheThirdKeysIdSignIsRenamed) {
    const struct {
        const char* keyId;
        const char* certificateId;
    } cases[] = {{"SIGN", "SIGN02"}, {"SIGX", "SIGX"}, {"SIGN02", "SIGN02"}, {"SIG", "SIG"}};
    std::string key = simcard::rsaKeyPem(0);
    token.addPublicKey("SIGN", key);  // first key: kind 1 takes "SIGN" as it is
    token.addPublicKey("KEY2", key);
    token.addPublicKey("placeholder", key);
    for (const char* id : {"SIGN", "SIGN02", "SIGX", "SIG"}) addCertificate(id);

    for (const auto& c : cases) {
        // The keys were added before the certificates, so objects[2] is the third public key.
        // open() then writes the new ID out for this round.
        token.objects[2].id = c.keyId;
        open();
        IccResult result = 0;
        EXPECT_EQ(readCertificate(CERT_KIND_KEY3, &result), certificates[c.certificateId])
            << c.keyId;
        EXPECT_EQ(result, ICC_OK);
        EXPECT_EQ(readCertificate(CERT_KIND_KEY1, &result), certificates["SIGN"]);
        CloseCard(session);
        session = nullptr;
    }
}

// With no public key on the card even 7, 0 and -1 report ICC_ERR_KEY_NOT_FOUND, though they give
// ICC_ERR_BAD_KIND on a card with keys: missing keys are noticed before the kind is checked
// against its range. The root CA kind needs no key, so what it reports missing is the certificate.
TEST_F(CertificateKindTest, MissingKeysAndCertificates) {
    addCertificate("KEY1");
    open();
    // No public key at all: every key kind, in range or not, finds no key.
    for (int kind : {1, 2, 7, 0, -1}) {
        IccResult result = 0;
        readCertificate(static_cast<CertKind>(kind), &result);
        EXPECT_EQ(result, ICC_ERR_KEY_NOT_FOUND) << kind;
    }
    IccResult result = 0;
    readCertificate(CERT_KIND_ROOT_CA, &result);
    EXPECT_EQ(result, ICC_ERR_CERT_NOT_FOUND);

    token.addPublicKey("KEY1", simcard::rsaKeyPem(0));
    token.addPublicKey("NOCERT", simcard::rsaKeyPem(0));
    card.write(file);
    EXPECT_EQ(readCertificate(CERT_KIND_KEY1, &result), certificates["KEY1"]);
    readCertificate(CERT_KIND_KEY2, &result);
    EXPECT_EQ(result, ICC_ERR_CERT_NOT_FOUND);
    readCertificate(CERT_KIND_KEY3, &result);
    EXPECT_EQ(result, ICC_ERR_KEY_NOT_FOUND);
}

TEST_F(CertificateKindTest, OutputBufferRuleAndTokenQueries) {
    token.addPublicKey("KEY1", simcard::rsaKeyPem(0));
    addCertificate("KEY1");
    open();
    const std::string& der = certificates["KEY1"];
    std::int32_t needed = static_cast<std::int32_t>(der.size());

    std::int32_t length = 0;
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length), ICC_OK);
    EXPECT_EQ(length, needed);

    std::vector<unsigned char> buffer(der.size() + 10, 0xEE);
    // One byte short: the call fails, reports the full size in length and leaves the buffer alone.
    // With ten bytes to spare, the next call sets length to the real size and does not touch the
    // byte after it.
    length = needed - 1;
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, buffer.data(), &length),
              ICC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(buffer[0], 0xEE);

    length = static_cast<std::int32_t>(buffer.size());
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, buffer.data(), &length), ICC_OK);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + needed), der);
    EXPECT_EQ(buffer[der.size()], 0xEE);

    file.faults.tokenInfoFailsFor = file.slots[0].id;
    card.write(file);
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length), ICC_ERR_TOKEN_INFO);
    // The token fault is still set, yet the slot error comes back, so the slot is asked before the
    // token.
    file.faults.slotInfoFailsFor = file.slots[0].id;
    card.write(file);
    EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length), ICC_ERR_SLOT_INFO);
}

TEST_F(CertificateKindTest, CaKindsTakeTheRawPathOnlyOnGTokens) {
    for (const char* model : {"C7", "T4", "G3"}) {
        token.model = model;
        token.objects.clear();
        addCertificate("ROOTCACert");
        open();
        // Counts from here on cover the read alone and not the opening of the session. For the G
        // model the test checks which calls were made and leaves the result open, since that read
        // goes past the module's objects.
        card.clearObservations();
        IccResult result = 0;
        std::string der = readCertificate(CERT_KIND_ROOT_CA, &result);
        if (model[0] == 'G') {
            // The card handle comes from the module; the file then from the card itself.
            EXPECT_EQ(seen("C_SeedRandom"), 1);
            EXPECT_EQ(seen("C_GenerateRandom"), 1);
            EXPECT_EQ(seen("C_FindObjectsInit"), 0);
        } else {
            EXPECT_EQ(result, ICC_OK) << model;
            EXPECT_EQ(der, certificates["ROOTCACert"]) << model;
            EXPECT_EQ(seen("C_SeedRandom"), 0);
        }
        CloseCard(session);
        session = nullptr;
    }
}

class SignTest : public CardOpsTest {
  protected:
    // Asks for the size, then signs, with a login and a logout in both calls. A wrong PIN
    // therefore ends at the size query and costs one try, not two, and signature is left as it
    // was.
    IccResult sign(std::int32_t index, const std::string& data, std::string* signature,
                   const std::string& pin = kUserPin) {
        std::int32_t length = 0;
        IccResult result = SignWithCardKey(session, index, iccBytes(data), iccLength(data), nullptr,
                                           &length, iccBytes(pin), iccLength(pin));
        if (result != ICC_OK) return result;
        signature->assign(static_cast<std::size_t>(length), '\0');
        result = SignWithCardKey(session, index, iccBytes(data), iccLength(data),
                                 reinterpret_cast<unsigned char*>(signature->data()), &length,
                                 iccBytes(pin), iccLength(pin));
        signature->resize(static_cast<std::size_t>(length));
        return result;
    }
};

TEST_F(SignTest, IndexOutsideOneToSixComesBeforeTheSession) {
    std::int32_t length = 0;
    for (std::int32_t index : {0, 7, -1})
        EXPECT_EQ(SignWithCardKey(nullptr, index, iccBytes("x"), 1, nullptr, &length,
                                  iccBytes(kUserPin), iccLength(kUserPin)),
                  ICC_ERR_BAD_KIND)
            << index;
    EXPECT_EQ(SignWithCardKey(nullptr, 1, iccBytes("x"), 1, nullptr, &length, iccBytes(kUserPin),
                              iccLength(kUserPin)),
              ICC_ERR_BAD_SESSION);
}

TEST_F(SignTest, SizeQueryLogsInAndOut) {
    token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder");
    open();
    std::int32_t length = 0;
    EXPECT_EQ(SignWithCardKey(session, 1, iccBytes("x"), 1, nullptr, &length, iccBytes(kUserPin),
                              iccLength(kUserPin)),
              ICC_OK);
    // An RSA signature is as long as its modulus, here 256 bytes or 2048 bits, so the size is
    // known without C_Sign. The PIN is still checked, with a login and a logout for the query.
    EXPECT_EQ(length, 256);
    EXPECT_EQ(seen("login"), 1);
    EXPECT_EQ(seen("logout"), 1);
    EXPECT_EQ(seen("C_Sign"), 0);

    std::vector<unsigned char> small(255);
    length = 255;
    EXPECT_EQ(SignWithCardKey(session, 1, iccBytes("x"), 1, small.data(), &length,
                              iccBytes(kUserPin), iccLength(kUserPin)),
              ICC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(seen("logout"), 2);
}

TEST_F(SignTest, SignatureOfTheIndexedKeyVerifies) {
    // addKeyPair returns the certificate in DER form, and its public key later checks the
    // signature. Two different keys show that the index picks the right one, and the altered text
    // must fail, or the check before it would prove little.
    std::string first = token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "First");
    std::string second = token.addKeyPair("KEY2", simcard::rsaKeyPem(1), "Second");
    open();
    const std::string data = "registration request text";
    std::string signature;
    ASSERT_EQ(sign(1, data, &signature), ICC_OK);
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_TRUE(simcard::verifySha1RsaSignature(first, data, signature));
    EXPECT_FALSE(simcard::verifySha1RsaSignature(first, data + ".", signature));

    ASSERT_EQ(sign(2, data, &signature), ICC_OK);
    EXPECT_TRUE(simcard::verifySha1RsaSignature(second, data, signature));
    EXPECT_EQ(sign(3, data, &signature), ICC_ERR_KEY_NOT_FOUND);
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
}

TEST_F(SignTest, AnEarlierVerifyPinIsUndoneAndAWrongPinLeavesNoLogout) {
    std::string der = token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder");
    open();
    ASSERT_EQ(verify(kUserPin), ICC_OK);
    std::string signature;
    ASSERT_EQ(sign(1, "data", &signature), ICC_OK);
    EXPECT_TRUE(simcard::verifySha1RsaSignature(der, "data", signature));
    // The signing call logs out at its end even when the login came from VerifyPin, so the caller
    // is back in the public state and must verify again before anything that needs the login.
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);

    card.clearObservations();
    std::int32_t length = 0;
    EXPECT_EQ(
        SignWithCardKey(session, 1, iccBytes("data"), 4, nullptr, &length, iccBytes("00000000"), 8),
        0x63C2u);
    EXPECT_EQ(seen("C_Logout"), 0);
}

TEST_F(SignTest, ARefusedSignatureIsTheModulesCodeAndStillLogsOut) {
    token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder");
    // A status word that mapping the failure would wrongly hand back.
    file.faults.deviceError = 0x63C2;
    open();
    // A signing operation already running on the session makes the module refuse C_SignInit.
    ASSERT_EQ(verify(kUserPin), ICC_OK);
    CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE byClass{CKA_CLASS, &privateKey, sizeof privateKey};
    CK_OBJECT_HANDLE key = CK_INVALID_HANDLE;
    CK_ULONG found = 0;
    ASSERT_EQ(FindCardObjects(session->hSession, &byClass, 1, &key, 1, &found), CKR_OK);
    ASSERT_EQ(found, 1u);
    CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(iccFunctionList->C_SignInit(session->hSession, &mechanism, key), CKR_OK);

    card.clearObservations();
    std::vector<unsigned char> signature(256, 0xEE);
    std::int32_t length = 256;
    EXPECT_EQ(SignWithCardKey(session, 1, iccBytes("data"), 4, signature.data(), &length,
                              iccBytes(kUserPin), iccLength(kUserPin)),
              CKR_OPERATION_ACTIVE);
    EXPECT_EQ(length, 256);
    EXPECT_EQ(seen("C_Logout"), 1);
    EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
}

// A card that fails to read an attribute: the certificate read and the signing that need it
// give ICC_ERR_ATTRIBUTE and leave the caller's buffer and length as they were; the signing
// still logs out.
TEST_F(CardOpsTest, ARefusedAttributeGivesTheAttributeError) {
    const std::string der = token.addKeyPair("KEY1", simcard::rsaKeyPem(0), "Holder");
    // The three expected results are for the certificate's size query, its full read, and signing.
    // The key ID's value is needed to find the certificate at all, so refusing it fails even the
    // size query, while refusing the certificate's value alone fails just the full read. Signing
    // depends on the modulus and not on the ID or the certificate.
    const struct {
        const char* what;
        CK_ATTRIBUTE_TYPE type;
        bool valueOnly;
        IccResult certificateSize, certificate, signature;
    } cases[] = {
        {"key ID", CKA_ID, false, ICC_ERR_ATTRIBUTE, ICC_ERR_ATTRIBUTE, ICC_OK},
        {"key ID's value", CKA_ID, true, ICC_ERR_ATTRIBUTE, ICC_ERR_ATTRIBUTE, ICC_OK},
        {"certificate", CKA_VALUE, false, ICC_ERR_ATTRIBUTE, ICC_ERR_ATTRIBUTE, ICC_OK},
        // The size comes, the certificate itself does not.
        {"certificate's value", CKA_VALUE, true, ICC_OK, ICC_ERR_ATTRIBUTE, ICC_OK},
        {"modulus", CKA_MODULUS, false, ICC_OK, ICC_OK, ICC_ERR_ATTRIBUTE},
        // Signing asks only for the modulus's length.
        {"modulus's value", CKA_MODULUS, true, ICC_OK, ICC_OK, ICC_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file.faults.attributeRefused = c.type;
        file.faults.attributeRefusedForValueOnly = c.valueOnly;
        open();

        std::int32_t length = 0;
        EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length),
                  c.certificateSize);
        if (c.certificateSize == ICC_OK) {
            EXPECT_EQ(length, static_cast<std::int32_t>(der.size()));
        }
        std::vector<unsigned char> buffer(der.size() + 10, 0xEE);
        length = static_cast<std::int32_t>(buffer.size());
        EXPECT_EQ(ReadCardCertificate(session, CERT_KIND_KEY1, buffer.data(), &length),
                  c.certificate);
        if (c.certificate == ICC_OK) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), der);
        } else {
            EXPECT_EQ(length, static_cast<std::int32_t>(buffer.size()));
            EXPECT_EQ(buffer, std::vector<unsigned char>(buffer.size(), 0xEE));
        }

        card.clearObservations();
        std::vector<unsigned char> signature(256, 0xEE);
        length = 256;
        EXPECT_EQ(SignWithCardKey(session, 1, iccBytes("data"), 4, signature.data(), &length,
                                  iccBytes(kUserPin), iccLength(kUserPin)),
                  c.signature);
        if (c.signature == ICC_OK) {
            EXPECT_TRUE(simcard::verifySha1RsaSignature(
                der, "data", std::string(signature.begin(), signature.begin() + length)));
        } else {
            EXPECT_EQ(length, 256);
            EXPECT_EQ(signature, std::vector<unsigned char>(256, 0xEE));
        }
        EXPECT_EQ(seen("logout"), 1);
        EXPECT_EQ(sessionState(), CKS_RW_PUBLIC_SESSION);
        ASSERT_EQ(CloseCard(session), ICC_OK);
        session = nullptr;
        // Unloads the module so that the next round begins with a fresh load; openSession brings
        // it back through FindSlotByReader.
        ASSERT_EQ(FreeIccLib(), ICC_OK);
    }
}

TEST_F(CardOpsTest, SerialNumberFollowsTheOutputBufferRule) {
    token.serialNumber = "GP12345678901234";
    open();
    char buffer[20];
    std::memset(buffer, 'x', sizeof buffer);
    // 16 is the exact length of the serial number, with no room for a terminator, so none is
    // written and the x after it stays. With 17 the terminator goes in as the last byte; with 15
    // the call fails and reports 16.
    std::int32_t length = 16;
    EXPECT_EQ(GetCardSerialNumber(session, buffer, &length), ICC_OK);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(std::string(buffer, 16), token.serialNumber);
    EXPECT_EQ(buffer[16], 'x');

    length = 17;
    EXPECT_EQ(GetCardSerialNumber(session, buffer, &length), ICC_OK);
    EXPECT_EQ(buffer[16], '\0');

    length = 15;
    EXPECT_EQ(GetCardSerialNumber(session, buffer, &length), ICC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 16);

    // The size is known without the card.
    file.slots[0].token.reset();
    card.write(file);
    card.clearObservations();
    length = 0;
    EXPECT_EQ(GetCardSerialNumber(session, nullptr, &length), ICC_OK);
    EXPECT_EQ(length, 16);
    EXPECT_EQ(seen("C_GetTokenInfo"), 0);
    length = 16;
    EXPECT_EQ(GetCardSerialNumber(session, buffer, &length), ICC_ERR_TOKEN_INFO);
}

TEST_F(CardOpsTest, EveryOperationRefusesASessionItDidNotOpen) {
    open();
    IccSession* closed = session;
    ASSERT_EQ(CloseCard(closed), ICC_OK);
    session = nullptr;
    // forged sits on the stack with a real slot ID, and closed points to a freed record. Both are
    // refused because the library did not hand them out or has already closed them, so plausible
    // contents do not help, and a freed record must not be read to find out.
    IccSession forged{file.slots[0].id, 1};
    for (IccSession* s : {static_cast<IccSession*>(nullptr), closed, &forged}) {
        std::int32_t length = 0;
        EXPECT_EQ(VerifyPin(s, 1, iccBytes(kUserPin), 8), ICC_ERR_BAD_SESSION);
        EXPECT_EQ(ChangePin(s, 1, iccBytes(kUserPin), 8, iccBytes(kUserPin), 8),
                  ICC_ERR_BAD_SESSION);
        EXPECT_EQ(UnblockPin(s, 1, iccBytes(kSoPin), 8, iccBytes(kUserPin), 8),
                  ICC_ERR_BAD_SESSION);
        EXPECT_EQ(ReadCardCertificate(s, CERT_KIND_KEY1, nullptr, &length), ICC_ERR_BAD_SESSION);
        EXPECT_EQ(SignWithCardKey(s, 1, iccBytes("x"), 1, nullptr, &length, iccBytes(kUserPin), 8),
                  ICC_ERR_BAD_SESSION);
        EXPECT_EQ(GetCardSerialNumber(s, nullptr, &length), ICC_ERR_BAD_SESSION);
    }
    EXPECT_EQ(seen("C_Login"), 0);
}

TEST_F(CardOpsTest, NegativeLengthsNeverReachTheModule) {
    open();
    std::int32_t length = 0;
    // CK_ULONG is unsigned, so a negative length passed on would become a huge one. The lengths
    // are checked before the first step: a bad new PIN length stops ChangePin although the old PIN
    // is right, and UnblockPin opens no second session, which leaves the one C_OpenSession from
    // open().
    EXPECT_EQ(VerifyPin(session, 1, iccBytes(kUserPin), -1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(VerifyPin(session, 1, nullptr, 8), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(ChangePin(session, 1, iccBytes(kUserPin), 8, iccBytes(kUserPin), -8),
              CKR_ARGUMENTS_BAD);
    EXPECT_EQ(UnblockPin(session, 1, iccBytes(kSoPin), -8, iccBytes(kUserPin), 8),
              CKR_ARGUMENTS_BAD);
    EXPECT_EQ(
        SignWithCardKey(session, 1, iccBytes("x"), -1, nullptr, &length, iccBytes(kUserPin), 8),
        CKR_ARGUMENTS_BAD);
    EXPECT_EQ(seen("C_Login"), 0);
    EXPECT_EQ(seen("C_SetPIN"), 0);
    EXPECT_EQ(seen("C_OpenSession"), 1);
}

}  // namespace
