// The CMS exchange against the CMS's side in support/cms_peer: the request the library
// builds is opened with the development private key, and the answers are sealed with
// OpenSSL's AES under the session key recovered from it. PIN values and keys are compared,
// never printed.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "platform/ossl.h"
#include "support/cms_peer.h"
#include "workflows/cms_exchange.h"
#include "workflows/result_codes.h"

namespace ossl = platform::ossl;

namespace {

using namespace workflows;
using testsupport::Bytes;

// The macro has to expand to a string literal, since the path is joined to it at compile time. The
// key is therefore found whatever directory the tests are started from.
const char kPrivateKeyPath[] = VEDORO_TEST_SOURCE_DIR "/fixtures/servers/cms-development-key.pem";
const char kSerial[] = "GC00000000012345";
const std::u16string kServiceId = u"SVC-UNBLOCK-01";

// Makes a serial text as the library takes it: 16 characters in a 17-byte buffer that starts
// zeroed. strncpy adds no terminator to a source of 16 or more characters, so the last byte must
// already be zero. A shorter serial leaves zeros from its end on.
std::unique_ptr<char[]> serialText(const char* serial = kSerial) {
    std::unique_ptr<char[]> text(new char[17]());
    std::strncpy(text.get(), serial, 16);
    return text;
}

// Taking the array by reference keeps its size N, so the whole member is checked and not just the
// text up to its first zero. A pointer such as new char[] gives will not compile here.
template <std::size_t N>
bool allZero(const char (&bytes)[N]) {
    return std::all_of(bytes, bytes + N, [](char b) { return b == 0; });
}

// What the CMS expects as serviceid: Base64 of the SHA-1 of the ANSI bytes.
std::string serviceValue(const std::string& ansi) {
    unsigned char digest[20];
    unsigned int size = 0;
    if (EVP_Digest(ansi.data(), ansi.size(), digest, &size, EVP_sha1(), nullptr) != 1) return "";
    return testsupport::base64(Bytes(digest, digest + size));
}

class CmsRequest : public ::testing::Test {
  protected:
    ossl::Ptr<EVP_PKEY> privateKey = testsupport::readPrivateKey(kPrivateKeyPath);

    // Call this after a build that returned OP_OK. The length is cast to an unsigned size, so a
    // negative count would turn into a huge one. The body is taken by its count, not up to a
    // terminator.
    testsupport::OpenedRequest open(const CmsExchange& exchange) {
        return testsupport::openCmsRequest(
            std::string(exchange.requestBody, static_cast<std::size_t>(exchange.requestBodyLength)),
            privateKey.get());
    }
};

// Holds the service ID and, written out by hand, the bytes it must be hashed as, so the conversion
// is checked against a fixed answer. In the NonAscii case 9 UTF-16 units become 11 bytes, because
// each of the two letters after "Dienst-" takes two bytes in UTF-8.
struct ServiceCase {
    const char* name;
    std::u16string serviceID;
    std::string ansi;  // its bytes in the tests' locale, C.UTF-8
};

// GoogleTest prints the parameter of a failed case. With this overload it prints the name; without
// one it would dump the object's raw bytes.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

class CmsRequestShape : public CmsRequest, public ::testing::WithParamInterface<ServiceCase> {};

// Whatever the serviceID, every part has its fixed length; the CMS finds the serial number
// and the digest in a text that OpenSSL decrypts, under the session key the object holds.
TEST_P(CmsRequestShape, FixedLengthsAndWhatTheServerReads) {
    const ServiceCase& c = GetParam();
    CmsExchange exchange;
    auto serial = serialText();
    ASSERT_EQ(buildCmsRequest(&exchange, &serial, SerialAfterRequest::release, c.serviceID), OP_OK);

    // The total follows from the parts checked below: 344 characters of cmsheader and 108 of
    // cmsdata make 452, which leaves 19 for the field names and separators. 344 is the Base64
    // length of 256 bytes, and 108 that of the 80 encrypted bytes.
    EXPECT_EQ(exchange.requestBodyLength, 471);
    EXPECT_EQ(std::strlen(exchange.requestBody), 471u);
    // The request text has 67 bytes. Padding fills it up to whole 16-byte AES blocks, so 13 bytes
    // are added and 80 come out. The byte after them is checked to be zero.
    EXPECT_EQ(exchange.cipherTextLength, 80);
    EXPECT_EQ(exchange.cipherText[80], 0);
    // The request text, serial number included, is put together in this buffer, and a successful
    // build must not leave it there.
    EXPECT_TRUE(allZero(exchange.plaintext));

    const testsupport::OpenedRequest request = open(exchange);
    EXPECT_EQ(request.cmsheader.size(), 344u);
    EXPECT_EQ(request.cmsdata.size(), 108u);
    // Wrapped in EXPECT_TRUE so that a failure reports just false. EXPECT_EQ on the two keys would
    // print their bytes.
    EXPECT_TRUE(
        std::equal(request.sessionKey.begin(), request.sessionKey.end(), exchange.sessionKey));
    EXPECT_EQ(testsupport::unbase64(request.cmsdata),
              Bytes(exchange.cipherText, exchange.cipherText + 80));

    const std::string service = serviceValue(c.ansi);
    // A SHA-1 digest has 20 bytes: six groups of three and two bytes over. Base64 makes seven
    // groups of four characters from that, 28 in all, with one '=' at the end. A second '=' at
    // index 26 would mean a digest of another length.
    ASSERT_EQ(service.size(), 28u);
    EXPECT_EQ(service.back(), '=');
    EXPECT_NE(service[26], '=');
    // 12 characters of "smartcardid=", 16 of serial number, 11 of "&serviceid=" and 28 of digest
    // make 67. The service ID enters as a digest, so even the 200-character one leaves this length
    // unchanged.
    EXPECT_EQ(request.text.size(), 67u);
    EXPECT_EQ(request.text, std::string("smartcardid=") + kSerial + "&serviceid=" + service);
}

INSTANTIATE_TEST_SUITE_P(
    ServiceIds, CmsRequestShape,
    ::testing::Values(ServiceCase{"SixCharacters", u"SVC001", "SVC001"},
                      ServiceCase{"Long", std::u16string(200, u'x'), std::string(200, 'x')},
                      ServiceCase{"NonAscii", u"Dienst-\u00e4\u00df", "Dienst-\xc3\xa4\xc3\x9f"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

struct ShortIdCase {
    const char* name;
    std::u16string serviceID;
    int expected;
};

void PrintTo(const ShortIdCase& c, std::ostream* os) { *os << c.name; }

class CmsRequestServiceId : public CmsRequest, public ::testing::WithParamInterface<ShortIdCase> {};

// Below six characters only a new session key is drawn: the earlier request, the
// plaintext room and the serial number stay as they were.
TEST_P(CmsRequestServiceId, FewerThanSixCharactersBuildNothing) {
    const ShortIdCase& c = GetParam();
    CmsExchange exchange;
    auto earlierSerial = serialText();
    // A good request comes first, so that the object has a body, a length and a key whose survival
    // or replacement can be seen after the second build.
    ASSERT_EQ(buildCmsRequest(&exchange, &earlierSerial, SerialAfterRequest::release, kServiceId),
              OP_OK);
    // The first build left this buffer zeroed, which would hide another wipe. Filling it with 'p'
    // makes both a write and a wipe visible. The earlier body is likewise saved in its whole room,
    // so a change behind the 471 bytes would show as well.
    std::memset(exchange.plaintext, 'p', sizeof exchange.plaintext);
    const std::string earlierBody(exchange.requestBody, sizeof exchange.requestBody);
    const Bytes earlierKey(exchange.sessionKey, exchange.sessionKey + kSessionKeySize);

    auto serial = serialText();
    ASSERT_EQ(buildCmsRequest(&exchange, &serial, SerialAfterRequest::release, c.serviceID),
              c.expected);
    // Holds for the refused IDs too, so the key is drawn before the length is checked. After a
    // refusal the object therefore has the old body with a key that no longer belongs to it, and
    // an answer to that earlier request could not be decrypted.
    EXPECT_FALSE(std::equal(earlierKey.begin(), earlierKey.end(), exchange.sessionKey));
    const std::string body(exchange.requestBody, sizeof exchange.requestBody);
    if (c.expected == OP_ERR_SERVICE_ID) {
        EXPECT_EQ(body, earlierBody);
        EXPECT_EQ(exchange.requestBodyLength, 471);
        EXPECT_TRUE(std::all_of(exchange.plaintext, exchange.plaintext + kPlaintextRoom,
                                [](char b) { return b == 'p'; }));
        ASSERT_TRUE(serial);
        EXPECT_STREQ(serial.get(), kSerial);
    } else {
        // The six-unit case is the other side of the limit. It shows that the same object and the
        // same steps do replace the body, clear the plaintext and release the serial once the ID
        // is long enough.
        EXPECT_NE(body, earlierBody);
        EXPECT_TRUE(allZero(exchange.plaintext));
        EXPECT_FALSE(serial);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CmsRequestServiceId,
    ::testing::Values(ShortIdCase{"Empty", u"", OP_ERR_SERVICE_ID},
                      ShortIdCase{"Five", u"SVC01", OP_ERR_SERVICE_ID},
                      // UTF-16 units count: two characters outside the BMP are four units.
                      ShortIdCase{"FourUnitsOfTwoCharacters", u"\U0001F511\U0001F512",
                                  OP_ERR_SERVICE_ID},
                      ShortIdCase{"Six", u"SVC012", OP_OK}),
    [](const ::testing::TestParamInfo<ShortIdCase>& info) { return std::string(info.param.name); });

// PinUnblocker and PinResetter let go of the serial text once the request text is made;
// CardOpener keeps it for its RA text.
TEST_F(CmsRequest, SerialTextReleasedOrKept) {
    for (SerialAfterRequest after : {SerialAfterRequest::release, SerialAfterRequest::keep}) {
        const bool keep = after == SerialAfterRequest::keep;
        SCOPED_TRACE(keep ? "keep" : "release");
        CmsExchange exchange;
        auto serial = serialText();
        ASSERT_EQ(buildCmsRequest(&exchange, &serial, after, kServiceId), OP_OK);
        if (keep) {
            ASSERT_TRUE(serial);
            EXPECT_STREQ(serial.get(), kSerial);
        } else {
            EXPECT_FALSE(serial);
        }
        // Offset 12 is the length of "smartcardid=" and 16 that of the serial number. Reading it
        // from the opened request shows that the serial was used before it was released.
        EXPECT_EQ(open(exchange).text.substr(12, 16), kSerial);
    }
}

// A new session key and new RSA padding each time: the same request text gives another
// body, header and data.
TEST_F(CmsRequest, TwoBuildsOfTheSameRequestDiffer) {
    CmsExchange exchange;
    testsupport::OpenedRequest requests[2];
    std::string bodies[2];
    // The object is reused on purpose, so each round's results must be copied out before the next
    // build overwrites them. Everything that goes in is the same in both rounds, and any
    // difference comes from the library's random data.
    for (int i = 0; i < 2; ++i) {
        auto serial = serialText();
        ASSERT_EQ(buildCmsRequest(&exchange, &serial, SerialAfterRequest::keep, kServiceId), OP_OK);
        bodies[i] = exchange.requestBody;
        requests[i] = open(exchange);
    }
    EXPECT_NE(bodies[0], bodies[1]);
    EXPECT_NE(requests[0].cmsheader, requests[1].cmsheader);
    EXPECT_NE(requests[0].cmsdata, requests[1].cmsdata);
    // Written as a negated comparison and not as EXPECT_NE, which would print both keys if they
    // were equal.
    EXPECT_FALSE(requests[0].sessionKey == requests[1].sessionKey);
    EXPECT_EQ(requests[0].text, requests[1].text);
}

// A request that cannot be made leaves nothing to post.
TEST_F(CmsRequest, NoUsableSerialLeavesNothingToPost) {
    // The two unusable serials are a missing text and one of 12 characters instead of 16. Here the
    // earlier body must go, unlike with a service ID that is too short, which leaves it in place.
    for (const char* serial : {static_cast<const char*>(nullptr), "GC0000012345"}) {
        SCOPED_TRACE(serial ? "short serial" : "no serial");
        CmsExchange exchange;
        auto first = serialText();
        ASSERT_EQ(buildCmsRequest(&exchange, &first, SerialAfterRequest::keep, kServiceId), OP_OK);
        // The pointer passed to the build is valid in both rounds; in the first one it is the
        // unique_ptr behind it that is empty.
        auto text = serial ? serialText(serial) : nullptr;
        EXPECT_EQ(buildCmsRequest(&exchange, &text, SerialAfterRequest::release, kServiceId),
                  OP_ERR_CMS_REQUEST);
        EXPECT_EQ(exchange.requestBodyLength, 0);
        EXPECT_TRUE(allZero(exchange.requestBody));
        EXPECT_TRUE(allZero(exchange.plaintext));
    }
}

TEST_F(CmsRequest, WipesLeaveNoKeyOrValue) {
    CmsExchange exchange;
    auto serial = serialText();
    ASSERT_EQ(buildCmsRequest(&exchange, &serial, SerialAfterRequest::keep, kServiceId), OP_OK);
    const std::string answer = testsupport::sealCmsAnswer(
        Bytes(exchange.sessionKey, exchange.sessionKey + kSessionKeySize),
        "rcode=0&rdata=87654321");
    std::memcpy(exchange.reply, answer.data(), answer.size());
    exchange.replyLength = static_cast<std::int32_t>(answer.size());
    wipeCmsSecrets(&exchange);
    EXPECT_TRUE(std::all_of(exchange.sessionKey, exchange.sessionKey + kSessionKeySize,
                            [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(allZero(exchange.plaintext));
    EXPECT_TRUE(allZero(exchange.reply)) << "the answer, which the key opened";
    EXPECT_EQ(exchange.replyLength, 0);

    char value[kCmsValueRoom] = "12345678";
    std::int32_t length = 8;
    wipeCmsValue(value, &length);
    EXPECT_TRUE(allZero(value));
    EXPECT_EQ(length, 0);
}

// How an answer reaches the parse.
enum class Form {
    clear,       // the bytes as the server sent them
    sealed,      // "cmsresp=" and the text under this exchange's session key
    earlierKey,  // the same under the key of the object's previous exchange
};

// An exchange whose request went out, with the session keys the server recovered.
class CmsReply : public CmsRequest {
  protected:
    CmsExchange exchange;
    Bytes sessionKey;
    Bytes earlierKey;

    void SetUp() override {
        // The order matters: the key of the second build is the one the exchange still holds, and
        // the first has been replaced. Both are recovered by opening the request, so the answers
        // are sealed with what a server would know and not with the object's own member.
        for (Bytes* key : {&earlierKey, &sessionKey}) {
            auto serial = serialText();
            ASSERT_EQ(buildCmsRequest(&exchange, &serial, SerialAfterRequest::keep, kServiceId),
                      OP_OK);
            *key = open(exchange).sessionKey;
        }
    }

    // What the post leaves: the answer at the start of a zeroed reply.
    void receive(Form form, const std::string& payload, int replyLength = -1) {
        // The clear form goes in unchanged, while the other two are sealed with one of the two
        // recovered keys. An answer under earlierKey is well formed and fails just because its key
        // is out of date.
        std::string answer = form == Form::clear ? payload
                             : form == Form::sealed
                                 ? testsupport::sealCmsAnswer(sessionKey, payload)
                                 : testsupport::sealCmsAnswer(earlierKey, payload);
        // Has to come before the memcpy, which would otherwise write past the reply. As a fatal
        // assertion it leaves this function at once.
        ASSERT_LE(answer.size(), kReplyRoom);
        std::memset(exchange.reply, 0, kReplyRoom);
        std::memcpy(exchange.reply, answer.data(), answer.size());
        // A count of 0 or more overrides the real size, so a case can declare fewer bytes than the
        // buffer holds. With 5 for "rcode=0", the parse may see no more than "rcode".
        exchange.replyLength = replyLength >= 0 ? replyLength : static_cast<int>(answer.size());
    }
};

// 13 characters, longer than the 8 of a usual test value. A parse that stored the new bytes
// without clearing the rest would leave bytes 8 to 12 behind, which holds() detects.
const std::string kEarlierValue = "earlier-value";

bool holds(const char (&member)[kCmsValueRoom], std::int32_t length, const std::string& value) {
    // Nothing of a longer earlier value may stay behind the terminator.
    return length == static_cast<std::int32_t>(value.size()) &&
           std::memcmp(member, value.data(), value.size()) == 0 &&
           std::all_of(member + value.size(), member + kCmsValueRoom,
                       [](char b) { return b == 0; });
}

struct ReplyCase {
    const char* name;
    Form form;
    std::string payload;
    int expected;
    std::string value;     // rdata on success
    int replyLength = -1;  // -1: the whole answer
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class CmsRdataReply : public CmsReply, public ::testing::WithParamInterface<ReplyCase> {};

// A failed parse leaves the earlier value; a good one stores exactly the value.
TEST_P(CmsRdataReply, Parses) {
    // Both outputs are filled with the earlier value and its length, so the one call to holds()
    // covers either outcome: replaced completely on OP_OK, unchanged on an error.
    const ReplyCase& c = GetParam();
    receive(c.form, c.payload, c.replyLength);
    char rdata[kCmsValueRoom] = {};
    std::memcpy(rdata, kEarlierValue.data(), kEarlierValue.size());
    std::int32_t rdataLength = static_cast<std::int32_t>(kEarlierValue.size());

    EXPECT_EQ(parseCmsReply(exchange, rdata, &rdataLength), c.expected);
    EXPECT_TRUE(holds(rdata, rdataLength, c.expected == OP_OK ? c.value : kEarlierValue));
}

// The longest value that is accepted; one more character gives OP_ERR_REPLY_FIELDS.
const std::string kValue27(27, '7');
const std::string kRdata = "rcode=0&rdata=";

// The expected code tells how far the parse got: format when neither prefix is recognised, content
// when the decrypted text is unusable, fields when the code is zero but the values do not fit.
// Server refusals add the byte after "rcode=" to a base code, so '1' gives OP_ERR_SERVER_RCODE +
// 49. The 14 characters of kRdata and 113 of value make 127, which decrypts and then fails on the
// value's length; 114 make 128, which padding carries to 144.
INSTANTIATE_TEST_SUITE_P(
    Answers, CmsRdataReply,
    ::testing::Values(
        // The clear form is always a refusal, even with "0"; its byte counts unsigned.
        ReplyCase{"ClearZero", Form::clear, "rcode=0", OP_ERR_SERVER_PLAIN + '0', ""},
        ReplyCase{"ClearNothingAfter", Form::clear, "rcode=", OP_ERR_SERVER_PLAIN, ""},
        ReplyCase{"ClearHighByte", Form::clear, "rcode=\xE9-refused", OP_ERR_SERVER_PLAIN + 0xE9,
                  ""},
        // Only replyLength bytes are the answer.
        ReplyCase{"ClearCutShort", Form::clear, "rcode=0", OP_ERR_REPLY_FORMAT, "", 5},
        ReplyCase{"Empty", Form::clear, "", OP_ERR_REPLY_FORMAT, ""},
        ReplyCase{"NoEqualsSign", Form::clear, "cmsresp", OP_ERR_REPLY_FORMAT, ""},
        ReplyCase{"OtherText", Form::clear, "<html>busy</html>", OP_ERR_REPLY_FORMAT, ""},
        ReplyCase{"NothingEncrypted", Form::clear, "cmsresp=", OP_ERR_REPLY_CONTENT, ""},
        ReplyCase{"NotBase64", Form::clear, "cmsresp=%%%%", OP_ERR_REPLY_CONTENT, ""},
        ReplyCase{"NotWholeBlocks", Form::clear, "cmsresp=" + testsupport::base64(Bytes(15, 0x41)),
                  OP_ERR_REPLY_CONTENT, ""},
        ReplyCase{"EarlierKey", Form::earlierKey, kRdata + "12345678", OP_ERR_REPLY_CONTENT, ""},
        ReplyCase{"TextNotRcode", Form::sealed, "status=0&rdata=12345678", OP_ERR_REPLY_CONTENT,
                  ""},
        ReplyCase{"RcodeOne", Form::sealed, "rcode=1", OP_ERR_SERVER_RCODE + '1', ""},
        ReplyCase{"RcodeOneWithValue", Form::sealed, "rcode=1&rdata=12345678",
                  OP_ERR_SERVER_RCODE + '1', ""},
        ReplyCase{"RcodeNothingAfter", Form::sealed, "rcode=", OP_ERR_SERVER_RCODE, ""},
        ReplyCase{"RcodeZeroAlone", Form::sealed, "rcode=0", OP_ERR_REPLY_FIELDS, ""},
        ReplyCase{"OtherField", Form::sealed, "rcode=0&rdatx=12345678", OP_ERR_REPLY_FIELDS, ""},
        ReplyCase{"RdataNotAtOffset7", Form::sealed, "rcode=0&id=1&rdata=12345678",
                  OP_ERR_REPLY_FIELDS, ""},
        ReplyCase{"Value8", Form::sealed, kRdata + "12345678", OP_OK, "12345678"},
        ReplyCase{"Value27", Form::sealed, kRdata + kValue27, OP_OK, kValue27},
        ReplyCase{"Value28", Form::sealed, kRdata + kValue27 + "8", OP_ERR_REPLY_FIELDS, ""},
        ReplyCase{"ValueEmpty", Form::sealed, kRdata, OP_OK, ""},
        // 127 bytes of text are 128 encrypted, the most the parse decrypts; 128 are 144.
        ReplyCase{"Cipher128", Form::sealed, kRdata + std::string(113, 'v'), OP_ERR_REPLY_FIELDS,
                  ""},
        ReplyCase{"Cipher144", Form::sealed, kRdata + std::string(114, 'v'), OP_ERR_REPLY_CONTENT,
                  ""}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

struct ResetCase {
    const char* name;
    Form form;
    std::string payload;
    int expected;
    std::string userpin;  // on success
    std::string sopin;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class CmsResetReply : public CmsReply, public ::testing::WithParamInterface<ResetCase> {};

// Both values are stored or neither is. In the Sopin28 case the userpin is acceptable, yet it must
// keep its earlier content, so both fields have to be checked before the first is written.
TEST_P(CmsResetReply, Parses) {
    const ResetCase& c = GetParam();
    receive(c.form, c.payload);
    char userpin[kCmsValueRoom] = {};
    char sopin[kCmsValueRoom] = {};
    std::memcpy(userpin, kEarlierValue.data(), kEarlierValue.size());
    std::memcpy(sopin, kEarlierValue.data(), kEarlierValue.size());
    std::int32_t userpinLength = static_cast<std::int32_t>(kEarlierValue.size());
    std::int32_t sopinLength = userpinLength;

    EXPECT_EQ(parseCmsResetReply(exchange, userpin, &userpinLength, sopin, &sopinLength),
              c.expected);
    const bool ok = c.expected == OP_OK;
    EXPECT_TRUE(holds(userpin, userpinLength, ok ? c.userpin : kEarlierValue));
    EXPECT_TRUE(holds(sopin, sopinLength, ok ? c.sopin : kEarlierValue));
}

// Unlike rdata, userpin need not follow the code directly: "&card=7" may stand between them. The
// order of the two fields is fixed all the same, and sopin before userpin is refused. Two values
// of 27 characters make a text of 77 bytes, well below the 127 that the parse can decrypt.
INSTANTIATE_TEST_SUITE_P(
    Answers, CmsResetReply,
    ::testing::Values(
        ResetCase{"BothValues", Form::sealed, "rcode=0&userpin=12345678&sopin=87654321", OP_OK,
                  "12345678", "87654321"},
        ResetCase{"OtherFieldsBefore", Form::sealed, "rcode=0&card=7&userpin=123456&sopin=654321",
                  OP_OK, "123456", "654321"},
        ResetCase{"Values27", Form::sealed,
                  "rcode=0&userpin=" + kValue27 + "&sopin=" + std::string(27, 's'), OP_OK, kValue27,
                  std::string(27, 's')},
        ResetCase{"ValuesEmpty", Form::sealed, "rcode=0&userpin=&sopin=", OP_OK, "", ""},
        ResetCase{"OtherOrder", Form::sealed, "rcode=0&sopin=654321&userpin=123456",
                  OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"NoSopin", Form::sealed, "rcode=0&userpin=123456", OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"NoUserpin", Form::sealed, "rcode=0&sopin=654321", OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"RcodeZeroAlone", Form::sealed, "rcode=0", OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"Userpin28", Form::sealed, "rcode=0&userpin=" + kValue27 + "8&sopin=654321",
                  OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"Sopin28", Form::sealed, "rcode=0&userpin=123456&sopin=" + kValue27 + "8",
                  OP_ERR_REPLY_FIELDS, "", ""},
        ResetCase{"Clear", Form::clear, "rcode=9", OP_ERR_SERVER_PLAIN + '9', "", ""},
        ResetCase{"RcodeTwo", Form::sealed, "rcode=2&userpin=123456&sopin=654321",
                  OP_ERR_SERVER_RCODE + '2', "", ""},
        ResetCase{"EarlierKey", Form::earlierKey, "rcode=0&userpin=123456&sopin=654321",
                  OP_ERR_REPLY_CONTENT, "", ""}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

}  // namespace
