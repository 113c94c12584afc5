// The serial step and the certificate field reader of CardInfoReader on a session of the
// simulated card, with certificates made by the tests.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/icc_test.h"
#include "support/simcard_file.h"
#include "support/test_certificate.h"
#include "workflows/card_info_reader.h"
#include "workflows/result_codes.h"

namespace {

using testcert::CertificateBuilder;
using testcert::text;
using workflows::CardInfoReader;

// The simulated slot is added under this name and open() looks it up by the same name, so the two
// have to agree.
constexpr char kReader[] = "Virtual Reader 00";

std::string asString(const testcert::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Tests edit the token in memory first; open() then writes it out and opens a session, so an edit
// made after open() reaches the card only with the next open(). The reader under test holds that
// session until CloseCard.
class CardInfoReaderTest : public IccLibTest {
  protected:
    simcard::Token& token() { return *file.slots[0].token; }

    void SetUp() override { file.addSlot(kReader); }

    // Writes the card and gives the reader a session on it, as the run does.
    void open() {
        // Written before the lookup, so that the library finds the slot with its current contents.
        // A failing ASSERT here leaves only this helper, not the test that called it.
        card.write(file);
        std::int32_t slot = 0;
        ASSERT_EQ(FindSlotByReader(kReader, &slot), ICC_OK);
        IccSession* opened = nullptr;
        ASSERT_EQ(OpenCardSession(slot, &opened), ICC_OK);
        // The reader's smart pointer takes over the raw session, and its old one, if any, would be
        // released here.
        reader.session.reset(opened);
    }
    void TearDown() override {
        // The session goes before the base fixture tears down. Some tests have already closed the
        // card by then, so CloseCard has to cope with a second call.
        reader.CloseCard();
        IccLibTest::TearDown();
    }

    // Key and certificate share the label "KEY1", which is how the reader gets from one to the
    // other. The DER is stored as given, so a test can put broken bytes on the card.
    void holderCertificate(const std::string& der) {
        token().addPublicKey("KEY1", simcard::rsaKeyPem(0));
        token().addCertificate("KEY1", der);
    }

    // The reader run on a card whose certificate of kind 1 the builder made.
    int readFields(const CertificateBuilder& builder) {
        holderCertificate(asString(builder.der()));
        open();
        return reader.readCertificateFields();
    }

    void expectNoCertificateFields() {
        EXPECT_EQ(reader.subject, u"");
        EXPECT_EQ(reader.issuer, u"");
        EXPECT_EQ(reader.notBefore, u"");
        EXPECT_EQ(reader.notAfter, u"");
    }

    simcard::TestCard card;
    simcard::CardFile file;
    CardInfoReader reader;
};

struct SerialCase {
    const char* serial;
    int result;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.serial; }

class SerialStepTest : public CardInfoReaderTest,
                       public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialStepTest, AcceptsTheSixFamiliesWithoutACaName) {
    token().serialNumber = GetParam().serial;
    open();
    EXPECT_EQ(reader.readSerialNumber(), GetParam().result);
    if (GetParam().result == OP_OK) {
        // Widened unit by unit, which is right only because the serials are ASCII.
        std::string serial = GetParam().serial;
        EXPECT_EQ(reader.smartcardID, std::u16string(serial.begin(), serial.end()));
    } else {
        // A refused serial isn't kept, even though it was read from the card.
        EXPECT_EQ(reader.smartcardID, u"");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, SerialStepTest,
    ::testing::Values(SerialCase{"GC00000000000017", OP_OK}, SerialCase{"MG00000000000017", OP_OK},
                      SerialCase{"XC00000000000017", OP_OK}, SerialCase{"MT00000000000017", OP_OK},
                      SerialCase{"TP00000000000017", OP_OK}, SerialCase{"GP00000000000017", OP_OK},
                      SerialCase{"tp00000000000017", OP_ERR_UNSUPPORTED_CARD},
                      SerialCase{"AB00000000000017", OP_ERR_UNSUPPORTED_CARD}));

struct FieldsCase {
    const char* name;
    CertificateBuilder certificate;
    std::u16string subject;
    std::u16string issuer;
    std::u16string notBefore;
    std::u16string notAfter;
};

void PrintTo(const FieldsCase& c, std::ostream* os) { *os << c.name; }

class CertificateFieldsTest : public CardInfoReaderTest,
                              public ::testing::WithParamInterface<FieldsCase> {};

TEST_P(CertificateFieldsTest, FillsIssuerSubjectAndValidity) {
    const FieldsCase& c = GetParam();
    ASSERT_EQ(readFields(c.certificate), OP_OK);
    EXPECT_EQ(reader.subject, c.subject);
    EXPECT_EQ(reader.issuer, c.issuer);
    EXPECT_EQ(reader.notBefore, c.notBefore);
    EXPECT_EQ(reader.notAfter, c.notAfter);
}

// Ten characters, each two bytes in the certificate's BMPString but three in the UTF-8 printout.
// That difference makes the printout longer than the DER.
const std::u16string kChinese = u"\u6797\u5c0f\u660e\u738b\u5927\u540c\u9673\u7f8e\u9e97\u83ef";

// In the first case 03:30 at +0800 becomes 19:30 UTC on the day before, and the half second is
// dropped. The separator ", " turns into a line break even inside the quoted "Acme, Ltd". In the
// last case the +1300 offset empties notAfter only: the other fields are filled and the result is
// still OP_OK.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateFieldsTest,
    ::testing::Values(
        FieldsCase{"LinesAndUtcTimes",
                   CertificateBuilder()
                       .subject({{"C", V_ASN1_PRINTABLESTRING, text("TW")},
                                 {"CN", V_ASN1_UTF8STRING, text("Holder One")}})
                       .issuer({{"O", V_ASN1_UTF8STRING, text("Acme, Ltd")},
                                {"CN", V_ASN1_UTF8STRING, text("Card CA")}})
                       .validity({V_ASN1_UTCTIME, "250101033000+0800"},
                                 {V_ASN1_GENERALIZEDTIME, "20271231235959.5Z"}),
                   u"C = TW\r\nCN = Holder One", u"O = \"Acme\r\nLtd\"\r\nCN = Card CA",
                   u"2024-12-31T19:30:00Z", u"2027-12-31T23:59:59Z"},
        // The name's DER has 33 bytes, its printout 35: "CN = ", nine whole characters and
        // the first byte of the tenth, which widens to a replacement character.
        FieldsCase{
            "ChineseSubjectCutAtItsDerLength",
            CertificateBuilder().subject({{"CN", V_ASN1_BMPSTRING, testcert::utf16be(kChinese)}}),
            u"CN = " + kChinese.substr(0, 9) + u"\ufffd", u"CN = Test CA", u"2025-01-01T00:00:00Z",
            u"2027-12-31T23:59:59Z"},
        FieldsCase{"MalformedTimeLeavesOnlyItsTextEmpty",
                   CertificateBuilder().validity({V_ASN1_UTCTIME, "250101033000Z"},
                                                 {V_ASN1_UTCTIME, "271231235959+1300"}),
                   u"CN = Test Holder", u"CN = Test CA", u"2025-01-01T03:30:00Z", u""}),
    [](const ::testing::TestParamInfo<FieldsCase>& info) { return std::string(info.param.name); });

TEST_F(CardInfoReaderTest, BytesThatAreNoCertificateGiveTheFormatCode) {
    std::string der = asString(CertificateBuilder().der());
    // Plain text, a certificate cut in half, and a lone SEQUENCE tag with no length after it.
    const std::string cases[] = {"not a certificate", der.substr(0, der.size() / 2),
                                 std::string(1, '\x30')};
    for (const std::string& bytes : cases) {
        // Removes the previous round's key and certificate, which would otherwise stay on the
        // token under the same label.
        file.slots[0].token->objects.clear();
        holderCertificate(bytes);
        open();
        // A marker that shows the fields aren't cleared when parsing fails; notAfter, never set,
        // stays empty.
        reader.subject = u"kept";
        EXPECT_EQ(reader.readCertificateFields(), OP_ERR_CERT_FORMAT);
        EXPECT_EQ(reader.subject, u"kept") << "no field changes";
        EXPECT_EQ(reader.notAfter, u"");
        // Ends this round's session before the next round rewrites the card and opens another.
        reader.CloseCard();
    }
}

TEST_F(CardInfoReaderTest, MissingKeyOrCertificateGivesTheCardCode) {
    open();
    // With neither object on the card the key error comes back, so the key is looked up before the
    // certificate.
    EXPECT_EQ(reader.readCertificateFields(), static_cast<int>(ICC_ERR_KEY_NOT_FOUND));
    expectNoCertificateFields();
    reader.CloseCard();

    token().addPublicKey("KEY1", simcard::rsaKeyPem(0));
    // A certificate is present but under another label. The reader has to report it as not found
    // and not take whatever certificate the card holds.
    token().addCertificate("OTHER", asString(CertificateBuilder().der()));
    open();
    EXPECT_EQ(reader.readCertificateFields(), static_cast<int>(ICC_ERR_CERT_NOT_FOUND));
    expectNoCertificateFields();
}

}  // namespace
