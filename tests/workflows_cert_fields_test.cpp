#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstring>
#include <ostream>
#include <string>

#include "platform/ossl.h"
#include "support/test_certificate.h"
#include "workflows/cert_fields.h"

namespace ossl = platform::ossl;

namespace {

using namespace workflows;
using testcert::attribute;
using testcert::attributes;
using testcert::Bytes;
using testcert::CertificateBuilder;
using testcert::NameEntry;
using testcert::text;
using testcert::tlv;

// Fetches the subject or issuer text and checks the contract on the way: result 0, a buffer handed
// over to the caller, and a zero character right behind the reported length. The string is built
// from that length, so a zero inside the text would show up in a comparison.
std::string nameText(const X509* cert, bool subject) {
    std::unique_ptr<char[]> buffer;
    int length = -1;
    EXPECT_EQ(
        subject ? getSubjectText(cert, &buffer, &length) : getIssuerText(cert, &buffer, &length),
        0);
    EXPECT_NE(buffer, nullptr);
    if (!buffer) return {};
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\0');
    return std::string(buffer.get(), static_cast<std::size_t>(length));
}

// Length of the encoded name with its outer SEQUENCE header. The pointer from OpenSSL still
// belongs to the name, so nothing is freed here.
std::size_t derLength(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t length = 0;
    X509_NAME_get0_der(name, &der, &length);
    return length;
}

// ---- names ------------------------------------------------------------------------

TEST(NameText, OnePartPerLineInEncodingOrder) {
    ossl::Ptr<X509> cert = CertificateBuilder()
                                 .subject({{"C", V_ASN1_PRINTABLESTRING, text("TW")},
                                           {"O", V_ASN1_UTF8STRING, text("Acme")},
                                           {"CN", V_ASN1_UTF8STRING, text("Holder One")}})
                                 .issuer({{"C", V_ASN1_PRINTABLESTRING, text("TW")},
                                          {"CN", V_ASN1_UTF8STRING, text("Root")}})
                                 .build();
    EXPECT_EQ(nameText(cert.get(), true), "C = TW, O = Acme, CN = Holder One");
    EXPECT_EQ(subjectLines(cert.get()), u"C = TW\r\nO = Acme\r\nCN = Holder One");
    EXPECT_EQ(issuerLines(cert.get()), u"C = TW\r\nCN = Root");
}

TEST(NameText, CommaSpaceInsideAValueBreaksTheLineToo) {
    ossl::Ptr<X509> cert = CertificateBuilder()
                                 .subject({{"O", V_ASN1_UTF8STRING, text("Acme, Ltd")},
                                           {"CN", V_ASN1_UTF8STRING, text("Holder")}})
                                 .build();
    std::u16string lines = subjectLines(cert.get());
    // The value is printed quoted; its ", " is broken exactly like the separator.
    EXPECT_EQ(lines, u"O = \"Acme\r\nLtd\"\r\nCN = Holder");
}

TEST(NameText, ChineseBmpValuesAreCutAtTheDerLength) {
    // Ten CJK characters take 20 bytes in BMPString and 30 in UTF-8, so the printout is
    // longer than the whole name's DER encoding.
    const std::u16string value = u"\u6797\u5c0f\u660e\u738b\u5927\u540c\u9673\u7f8e\u9e97\u83ef";
    ossl::Ptr<X509> cert =
        CertificateBuilder().subject({{"CN", V_ASN1_BMPSTRING, testcert::utf16be(value)}}).build();
    std::size_t limit = derLength(X509_get_subject_name(cert.get()));
    std::string full = "CN = ";
    std::u16string fullWide = u"CN = ";
    for (char16_t c : value) {
        full += static_cast<char>(0xE0 | (c >> 12));
        full += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        full += static_cast<char>(0x80 | (c & 0x3F));
    }
    ASSERT_GT(full.size(), limit);
    std::string cut = nameText(cert.get(), true);
    EXPECT_EQ(cut, full.substr(0, limit));

    // 5 + 3k bytes of whole characters, then a broken sequence at the end.
    std::size_t whole = (limit - 5) / 3;
    ASSERT_NE((limit - 5) % 3, 0u) << "the cut must fall inside a character for this test";
    std::u16string lines = subjectLines(cert.get());
    std::u16string expectedStart = fullWide + value.substr(0, whole);
    ASSERT_GT(lines.size(), expectedStart.size());
    EXPECT_EQ(lines.substr(0, expectedStart.size()), expectedStart);
    for (std::size_t i = expectedStart.size(); i < lines.size(); ++i)
        EXPECT_EQ(lines[i], u'\ufffd');
}

TEST(NameText, EmptyNamePrintsAsNothing) {
    ossl::Ptr<X509> cert = CertificateBuilder().subject({}).build();
    EXPECT_EQ(nameText(cert.get(), true), "");
    EXPECT_EQ(subjectLines(cert.get()), u"");
}

struct CommaCase {
    std::u16string in;
    std::u16string out;
    // The expected return value: the number of pairs replaced, not the number of characters.
    int replaced;
};

// Only a comma directly followed by a space counts. In ",, " the first comma is kept and the
// second one is replaced together with the space; in ",  x" just one of the two spaces is used up.
TEST(CommaSpaceToCrLf, ReplacesInPlaceKeepingTheLength) {
    const CommaCase cases[] = {
        {u"a, b, c", u"a\r\nb\r\nc", 2}, {u"a,b", u"a,b", 0},     {u", ", u"\r\n", 1},
        {u",, ", u",\r\n", 1},           {u",  x", u"\r\n x", 1}, {u"", u"", 0},
        {u"a ,b", u"a ,b", 0},
    };
    for (const CommaCase& c : cases) {
        std::u16string text = c.in;
        EXPECT_EQ(commaSpaceToCrLf(&text), c.replaced);
        EXPECT_EQ(text, c.out);
    }
}

// ---- validity times ---------------------------------------------------------------

struct TimeCase {
    int type;
    const char* text;
    const char* format;
    std::u16string expected;  // empty: malformed
};

// The test framework finds this overload by argument type and prints it for a failing case, in
// place of a dump of the struct's bytes.
void PrintTo(const TimeCase& c, std::ostream* os) {
    *os << (c.type == V_ASN1_UTCTIME           ? "UTCTime "
            : c.type == V_ASN1_GENERALIZEDTIME ? "GeneralizedTime "
                                               : "other ")
        << c.text << " as " << c.format;
}

class ValidityTextTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ValidityTextTest, Formats) {
    const TimeCase& c = GetParam();
    ossl::Ptr<ASN1_STRING> owner(ASN1_STRING_type_new(c.type));
    ASN1_STRING* time = owner.get();
    ASSERT_NE(time, nullptr);
    ASSERT_EQ(ASN1_STRING_set(time, c.text, static_cast<int>(std::strlen(c.text))), 1);
    CalendarTime calendar;
    bool ok = asn1TimeToTime(&calendar, time);
    EXPECT_EQ(ok, !c.expected.empty());
    if (!ok) {
        EXPECT_EQ(calendar.year + calendar.month + calendar.day, 0);
    }
    EXPECT_EQ(validityText(time, c.format, 29), c.expected);
}

constexpr int UTC = V_ASN1_UTCTIME;
constexpr int GEN = V_ASN1_GENERALIZEDTIME;

// Two-digit years from 50 belong to the 1900s, so 49 gives 2049 and 50 gives 1950. Offsets are
// subtracted to reach UTC: 03:30 at +0800 is 19:30 the day before. Days up to 31 are accepted in a
// short month and carried over, so 31 February 2025 becomes 3 March. Fractions and a missing zone
// pass for GeneralizedTime only, and a UTCTime may lack its seconds. The last two GeneralizedTime
// rows fail because the offset would move them out of the years 0000 to 9999.
INSTANTIATE_TEST_SUITE_P(
    Times, ValidityTextTest,
    ::testing::Values(TimeCase{UTC, "491231235959Z", kDateTimeFormat, u"2049-12-31T23:59:59Z"},
                      TimeCase{UTC, "500101000000Z", kDateTimeFormat, u"1950-01-01T00:00:00Z"},
                      TimeCase{UTC, "2501010330Z", kDateTimeFormat, u"2025-01-01T03:30:00Z"},
                      TimeCase{GEN, "20250101033007.123Z", kDateTimeFormat,
                               u"2025-01-01T03:30:07Z"},
                      TimeCase{GEN, "20250101033007,5Z", kDateTimeFormat, u"2025-01-01T03:30:07Z"},
                      TimeCase{GEN, "20250101033007", kDateTimeFormat, u"2025-01-01T03:30:07Z"},
                      TimeCase{GEN, "20250101033007.25", kDateTimeFormat, u"2025-01-01T03:30:07Z"},
                      TimeCase{UTC, "250101033000+0800", kDateTimeFormat, u"2024-12-31T19:30:00Z"},
                      TimeCase{UTC, "250101033000+0800", kDateFormat, u"2024/12/31 UTC"},
                      TimeCase{UTC, "241231200000-0530", kDateTimeFormat, u"2025-01-01T01:30:00Z"},
                      TimeCase{GEN, "20250231120000Z", kDateTimeFormat, u"2025-03-03T12:00:00Z"},
                      TimeCase{GEN, "20240229120000Z", kDateTimeFormat, u"2024-02-29T12:00:00Z"},
                      TimeCase{GEN, "21000229120000Z", kDateTimeFormat, u"2100-03-01T12:00:00Z"},
                      TimeCase{GEN, "20000230120000Z", kDateTimeFormat, u"2000-03-01T12:00:00Z"},
                      TimeCase{GEN, "00000101000000Z", kDateTimeFormat, u"0000-01-01T00:00:00Z"},
                      // Malformed: out-of-range fields, unknown zones, trailing text, bad years.
                      TimeCase{UTC, "250101033000+1300", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101033000+0860", kDateTimeFormat, u""},
                      TimeCase{UTC, "251301000000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250132000000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250100000000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101240000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101006000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101000060Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "25010103a000Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101033000Zx", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101033000Q", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101033000", kDateTimeFormat, u""},
                      TimeCase{UTC, "250101033000.5Z", kDateTimeFormat, u""},
                      TimeCase{UTC, "2501", kDateTimeFormat, u""},
                      TimeCase{UTC, "", kDateTimeFormat, u""},
                      TimeCase{GEN, "00000101000000+0100", kDateTimeFormat, u""},
                      TimeCase{GEN, "99991231233000-0100", kDateTimeFormat, u""},
                      TimeCase{V_ASN1_OCTET_STRING, "250101033000Z", kDateTimeFormat, u""}));

TEST(ValidityText, ZeroInsideTheTimeIsNotItsEnd) {
    // "250101033000Z\0" of length 14: the zero is a character after the zone.
    ossl::Ptr<ASN1_STRING> time(ASN1_STRING_type_new(V_ASN1_UTCTIME));
    ASSERT_NE(time, nullptr);
    ASSERT_EQ(ASN1_STRING_set(time.get(), "250101033000Z\0", 14), 1);
    EXPECT_EQ(validityText(time.get(), kDateTimeFormat, 25), u"");
}

// Covers the value, the error flag and how far the cursor moves. An out-of-range number is still
// returned, as 13 for a month, with the flag set. A non-digit gives 0 and leaves the cursor on
// that character, so "1x12" advances by one.
TEST(ParseDecimalField, StopsAtNonDigitsAndFlagsRange) {
    struct Case {
        const char* text;
        int digits, minimum, maximum;
        int value;
        int flag;
        std::ptrdiff_t advanced;
    };
    const Case cases[] = {
        {"0712", 2, 1, 12, 7, 0, 2}, {"1312", 2, 1, 12, 13, 1, 2}, {"1x12", 2, 0, 99, 0, 1, 1},
        {"x1", 2, 0, 99, 0, 1, 0},   {"", 2, 0, 99, 0, 1, 0},      {"2025", 4, 0, 9999, 2025, 0, 4},
    };
    for (const Case& c : cases) {
        int flag = 0;
        const char* cursor = c.text;
        EXPECT_EQ(parseDecimalField(c.digits, &flag, &cursor, c.minimum, c.maximum), c.value)
            << c.text;
        EXPECT_EQ(flag, c.flag) << c.text;
        EXPECT_EQ(cursor - c.text, c.advanced) << c.text;
    }
    // Starts with the flag already set: a good field must not reset it, so a caller can read
    // several fields in a row and test the flag once at the end.
    int flag = 1;
    const char* cursor = "05";
    EXPECT_EQ(parseDecimalField(2, &flag, &cursor, 0, 59), 5);
    EXPECT_EQ(flag, 1) << "never cleared";
}

// ---- subject-directory attributes -------------------------------------------------

std::string arc(const char* suffix) { return std::string(ATTR_ARC) + suffix; }

// 0x0C is the DER tag of a UTF8String.
Bytes utf8(const std::string& s) { return tlv(0x0C, text(s)); }

class AttributeTest : public ::testing::Test {
  protected:
    ossl::Ptr<X509> withAttributes(const std::vector<Bytes>& list) {
        return CertificateBuilder().subjectDirectoryAttributes(attributes(list)).build();
    }
    ossl::Ptr<X509> withRaw(const Bytes& value) {
        return CertificateBuilder().subjectDirectoryAttributes(value).build();
    }
};

struct ValueCase {
    const char* name;
    Bytes value;  // the attribute's first value, DER
    // The length passed in, that is, the room claimed for the buffer. It can differ from the real
    // size of the test's buffer.
    int room;
    PkiResult result;
    // The length after the call: bytes written on success, bytes needed when the room is too
    // small, and the unchanged input for an unsupported type.
    int length;
    Bytes bytes;             // expected at the start of the buffer
    bool sizeQuery = false;  // asked without a buffer
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class AttributeValueTest : public AttributeTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(AttributeValueTest, FirstValueByType) {
    const ValueCase& c = GetParam();
    ossl::Ptr<X509> cert = withAttributes({attribute(arc(".2.2"), {c.value, utf8("second")})});
    unsigned char buffer[64];
    std::memset(buffer, 0xAA, sizeof buffer);
    int length = c.room;
    EXPECT_EQ(getCertAttribute(&length, cert.get(), arc(".2.2").c_str(),
                               c.sizeQuery ? nullptr : buffer),
              c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(Bytes(buffer, buffer + c.bytes.size()), c.bytes);
    if (c.result != PKI_OK) {
        EXPECT_EQ(buffer[0], 0xAA) << "nothing written on failure";
    }
}

// An INTEGER comes out as four little-endian bytes: the DER content 01 02 is 258 and gives 02 01
// 00 00. It therefore needs a room of four even for a one-byte number. Strings are copied without
// a terminator, so five characters fit a room of exactly five. An object identifier is returned as
// dotted text, here 21 characters, not as its encoded bytes.
INSTANTIATE_TEST_SUITE_P(
    Values, AttributeValueTest,
    ::testing::Values(
        ValueCase{"Integer", tlv(0x02, {0x01, 0x02}), 20, PKI_OK, 4, {0x02, 0x01, 0x00, 0x00}},
        ValueCase{"IntegerFourBytes",
                  tlv(0x02, {0x11, 0x22, 0x33, 0x44}),
                  4,
                  PKI_OK,
                  4,
                  {0x44, 0x33, 0x22, 0x11}},
        ValueCase{"IntegerRoomBelowFour", tlv(0x02, {0x05}), 3, PKI_ERR_BUFFER_TOO_SMALL, 4, {}},
        ValueCase{"IntegerLongerThanRoom",
                  tlv(0x02, {1, 2, 3, 4, 5, 6}),
                  5,
                  PKI_ERR_BUFFER_TOO_SMALL,
                  4,
                  {}},
        ValueCase{"OctetString", tlv(0x04, {0x00, 0xFF, 0x10}), 20, PKI_OK, 3, {0x00, 0xFF, 0x10}},
        ValueCase{"Utf8String", utf8("\xe5\x8d\xa1"), 20, PKI_OK, 3, {0xe5, 0x8d, 0xa1}},
        ValueCase{"PrintableString", tlv(0x13, text("GC32K")), 20, PKI_OK, 5, text("GC32K")},
        ValueCase{"ExactRoom", tlv(0x13, text("GC32K")), 5, PKI_OK, 5, text("GC32K")},
        ValueCase{"LongerThanRoom", tlv(0x13, text("GC32K")), 4, PKI_ERR_BUFFER_TOO_SMALL, 5, {}},
        ValueCase{"ObjectIdentifier", testcert::oid("1.2.840.113549.1.1.11"), 30, PKI_OK, 21,
                  text("1.2.840.113549.1.1.11")},
        ValueCase{
            "Ia5StringUnsupported", tlv(0x16, text("x")), 20, PKI_ERR_UNSUPPORTED_TYPE, 20, {}},
        ValueCase{"BooleanUnsupported", tlv(0x01, {0xFF}), 20, PKI_ERR_UNSUPPORTED_TYPE, 20, {}},
        // Without a buffer every kind gives its needed length, whatever room is claimed.
        ValueCase{"IntegerSizeQuery", tlv(0x02, {0x01, 0x02}), 0, PKI_ERR_BUFFER_TOO_SMALL, 4, {},
                  true},
        ValueCase{"OctetStringSizeQuery", tlv(0x04, {0x00, 0xFF, 0x10}), 20,
                  PKI_ERR_BUFFER_TOO_SMALL, 3, {}, true},
        ValueCase{"Utf8StringSizeQuery", utf8("\xe5\x8d\xa1"), 0, PKI_ERR_BUFFER_TOO_SMALL, 3, {},
                  true},
        ValueCase{"PrintableStringSizeQuery", tlv(0x13, text("GC32K")), 20,
                  PKI_ERR_BUFFER_TOO_SMALL, 5, {}, true},
        ValueCase{"ObjectIdentifierSizeQuery", testcert::oid("1.2.840.113549.1.1.11"), 0,
                  PKI_ERR_BUFFER_TOO_SMALL, 21, {}, true}),
    [](const ::testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.name); });

TEST_F(AttributeTest, NotFoundCases) {
    const struct {
        const char* name;
        ossl::Ptr<X509> cert;
    } cases[] = {
        {"no extension", CertificateBuilder().build()},
        {"other type only", withAttributes({attribute(arc(".2.3"), {utf8("x")})})},
        {"empty sequence", withAttributes({})},
        {"empty value set", withAttributes({attribute(arc(".2.2"), {})})},
        {"not a sequence", withRaw(tlv(0x04, {0x01}))},
        {"truncated attribute", withRaw(tlv(0x30, {0x30, 0x05, 0x06}))},
        // The wanted attribute decodes, but the value as a whole does not (a type, no set).
        {"wanted attribute, then one that does not decode",
         withAttributes(
             {attribute(arc(".2.2"), {utf8("GC")}), tlv(0x30, testcert::oid(arc(".2.3")))})},
        {"garbage", withRaw({0xFF, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        unsigned char buffer[32];
        int length = 20;
        EXPECT_EQ(getCertAttribute(&length, c.cert.get(), arc(".2.2").c_str(), buffer),
                  PKI_ERR_NOT_FOUND)
            << c.name;
    }
}

TEST_F(AttributeTest, FirstMatchingAttributeWins) {
    ossl::Ptr<X509> cert = withAttributes({attribute(arc(".2.3"), {utf8("other")}),
                                             attribute(arc(".2.2"), {utf8("first")}),
                                             attribute(arc(".2.2"), {utf8("second")})});
    unsigned char buffer[21] = {};
    int length = 20;
    ASSERT_EQ(getCertAttribute(&length, cert.get(), arc(".2.2").c_str(), buffer), PKI_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(length)),
              "first");
}

TEST_F(AttributeTest, ExtensionValueRoom) {
    Bytes value = attributes({attribute(arc(".2.2"), {utf8("GC")})});
    ossl::Ptr<X509> cert = withRaw(value);
    int length = 0;
    EXPECT_EQ(getSubjectDirectoryAttributes(cert.get(), nullptr, &length),
              PKI_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, static_cast<int>(value.size()));
    Bytes buffer(value.size());
    length = static_cast<int>(value.size()) - 1;
    EXPECT_EQ(getSubjectDirectoryAttributes(cert.get(), buffer.data(), &length),
              PKI_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, static_cast<int>(value.size()));
    EXPECT_EQ(getSubjectDirectoryAttributes(cert.get(), buffer.data(), &length), PKI_OK);
    EXPECT_EQ(buffer, value);
}

TEST_F(AttributeTest, ExtensionLongerThanThousandBytesIsPassedOn) {
    ossl::Ptr<X509> cert =
        withAttributes({attribute(arc(".2.2"), {utf8("GC")}),
                        attribute(arc(".2.9"), {tlv(0x04, Bytes(1000, 0x55))})});
    unsigned char buffer[32];
    int length = 20;
    EXPECT_EQ(getCertAttribute(&length, cert.get(), arc(".2.2").c_str(), buffer),
              PKI_ERR_BUFFER_TOO_SMALL);
}

struct ProfileCase {
    const char* name;
    std::vector<Bytes> attributes;
    // Both expected texts describe the state after the call, so "old type" and "old oid" mean the
    // field was left alone.
    std::u16string cardType;
    std::u16string oid;
};

void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class ProfileAttributesTest : public AttributeTest,
                              public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ProfileAttributesTest, FieldsChangeOnlyForAttributesRead) {
    const ProfileCase& c = GetParam();
    ossl::Ptr<X509> cert = withAttributes(c.attributes);
    std::u16string cardType = u"old type";
    std::u16string oid = u"old oid";
    readProfileAttributes(cert.get(), &cardType, &oid);
    EXPECT_EQ(cardType, c.cardType);
    EXPECT_EQ(oid, c.oid);
}

// When both identifiers are present the one under .2.102 wins over .2.101, although it comes
// earlier in the list. The card type and the short identifier have room for 20 bytes and the long
// one for at least 100; a longer value is dropped, not cut, as the 21-character cases show. The
// INTEGER 42 41 is stored as 41 42 00 00, which reads as "AB".
INSTANTIATE_TEST_SUITE_P(
    Readers, ProfileAttributesTest,
    ::testing::Values(
        ProfileCase{
            "Both",
            {attribute(arc(".2.2"), {utf8("G32K")}), attribute(arc(".2.102"), {utf8("long-id")}),
             attribute(arc(".2.101"), {utf8("short-id")})},
            u"G32K",
            u"long-id"},
        ProfileCase{
            "OnlyShort", {attribute(arc(".2.101"), {utf8("short-id")})}, u"old type", u"short-id"},
        ProfileCase{"OnlyLong",
                    {attribute(arc(".2.102"), {testcert::oid("1.2.3.4")})},
                    u"old type",
                    u"1.2.3.4"},
        ProfileCase{"Neither", {attribute(arc(".2.3"), {utf8("x")})}, u"old type", u"old oid"},
        ProfileCase{"CardTypeTooLong",
                    {attribute(arc(".2.2"), {utf8(std::string(21, 'T'))})},
                    u"old type",
                    u"old oid"},
        ProfileCase{"CardTypeExactlyTwenty",
                    {attribute(arc(".2.2"), {utf8(std::string(20, 'T'))})},
                    std::u16string(20, u'T'),
                    u"old oid"},
        ProfileCase{"ShortIdRoomIsTwenty",
                    {attribute(arc(".2.101"), {utf8(std::string(21, '1'))})},
                    u"old type",
                    u"old oid"},
        ProfileCase{"LongIdRoomIsHundred",
                    {attribute(arc(".2.102"), {utf8(std::string(100, '9'))})},
                    u"old type",
                    std::u16string(100, u'9')},
        // An INTEGER shows as its low-order bytes up to the first zero byte.
        ProfileCase{"IntegerCardType",
                    {attribute(arc(".2.2"), {tlv(0x02, {0x42, 0x41})})},
                    u"AB",
                    u"old oid"},
        ProfileCase{"UnsupportedType",
                    {attribute(arc(".2.2"), {tlv(0x16, text("x"))})},
                    u"old type",
                    u"old oid"}),
    [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

}  // namespace
