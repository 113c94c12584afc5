// CardOpener's own steps: its narrower family check, the RA's answer, and the RA record it
// builds on a session of the simulated card (read back as the RA reads it).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/text.h"
#include "support/icc_test.h"
#include "support/opening_card.h"
#include "support/simcard_file.h"
#include "workflows/card_opener.h"
#include "workflows/result_codes.h"

namespace {

using platform::text::CP_BIG5;
using workflows::CardOpener;

// Exercises CardOpener one member at a time, by filling its fields by hand and then calling the
// step under test. The family check reads serialText and caname, and the answer parse reads
// cms.reply with replyLength. The record build works from an open session, the serial text and the
// PIN held in rdata, and leaves its result in raRequest. For the last of these a fixture writes a
// simulated card, opens a session on it and hands that session to the opener. Results are read
// from return codes, errorMessage, the built request and the counts of calls the card has
// observed.
constexpr char kReader[] = "Virtual Reader 00";
constexpr char kSerial[] = "GC00000000000042";

// The answer's bytes from the sixth on are appended straight after the colon with no separator, so
// "00000-921" ends the message in ":-921".
constexpr char16_t kRaConnectionText[] = u"RA連線發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kCmsText[] = u"CMS發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
// Also the fallback text: the rows below expect it for 12, for code 0 and for an answer too short
// to hold a code.
constexpr char16_t kCaText[] = u"CA\\RA發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";

std::string big5(const char16_t* text) { return platform::text::toMultiByte(CP_BIG5, text); }

// Writes the high half of a byte first, so 0xA5 becomes "A5". The loop variable must be unsigned:
// a signed byte above 0x7F would shift to a negative index into the digit table.
std::string upperHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

// SHA-1 over the whole DER certificate as 40 upper-case digits, the form in which the record
// carries its fingerprints.
std::string fingerprint(const testcert::Bytes& der) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), digest);
    return upperHex(std::string(reinterpret_cast<char*>(digest), sizeof digest));
}

std::string asString(const testcert::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---- family check

struct FamilyCase {
    // Sixteen characters, so that the 17-byte buffer in the test also takes the terminating zero.
    const char* serial;
    const char16_t* caname;
    int result;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing parameter would be
// dumped as raw bytes.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.serial; }

class OpenerFamilyTest : public ::testing::TestWithParam<FamilyCase> {};

TEST_P(OpenerFamilyTest, OnlyGcAndXcCardsWithTheirOwnCaName) {
    const FamilyCase& c = GetParam();
    CardOpener opener;
    opener.serialText.reset(new char[17]);
    // The count of 17 takes in the terminator of a 16-character serial; strncpy adds no zero of
    // its own when the source fills the count.
    std::strncpy(opener.serialText.get(), c.serial, 17);
    opener.caname = c.caname;
    EXPECT_EQ(opener.checkCardAgainstCaName(), c.result) << c.serial;
}

// The rows pin down a case-sensitive comparison of the first two letters: "GCA1 root" passes for a
// GC card, while "gc01" and the one-letter "G" do not. On a mismatch the code names the card's
// family, not that of the CA name, so GC with "XC01" gives OP_ERR_CANAME_GC. A serial outside both
// families is refused even when the CA name would suit, as "gc..." with "GC01" shows.
INSTANTIATE_TEST_SUITE_P(
    Families, OpenerFamilyTest,
    ::testing::Values(FamilyCase{"GC00000000000001", u"GC", OP_OK},
                      FamilyCase{"GC00000000000001", u"GCA1 root", OP_OK},
                      FamilyCase{"XC00000000000001", u"XC01", OP_OK},
                      FamilyCase{"GC00000000000001", u"XC01", OP_ERR_CANAME_GC},
                      FamilyCase{"GC00000000000001", u"gc01", OP_ERR_CANAME_GC},
                      FamilyCase{"GC00000000000001", u"G", OP_ERR_CANAME_GC},
                      FamilyCase{"XC00000000000001", u"GC01", OP_ERR_CANAME_XC},
                      FamilyCase{"XC00000000000001", u"xC01", OP_ERR_CANAME_XC},
                      // The families other operations take, with their own CA names.
                      FamilyCase{"MT00000000000001", u"MN01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"MG00000000000001", u"MN01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"TP00000000000001", u"NP01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"GP00000000000001", u"NP01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"gc00000000000001", u"GC01", OP_ERR_UNSUPPORTED_CARD}));

// ---- the RA's answer

struct AnswerCase {
    const char* name;
    // A std::string rather than a char pointer, because one row has a zero byte inside the answer.
    std::string answer;
    int result;
    std::u16string errorMessage;  // after a refusal
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class RaAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RaAnswerTest, CodeChoosesTheTextAndTheAnswerFollowsIt) {
    const AnswerCase& c = GetParam();
    CardOpener opener;
    // As the post leaves it: the answer at the start, zero behind it.
    std::memcpy(opener.cms.reply, c.answer.data(), c.answer.size());
    opener.cms.replyLength = static_cast<std::int32_t>(c.answer.size());
    // Seeds an older message, so the test can tell that an accepted answer leaves the field alone
    // while a refusal replaces the text instead of adding to it.
    opener.errorMessage = u"earlier";
    EXPECT_EQ(opener.parseRaReply(), c.result);
    EXPECT_EQ(opener.errorMessage, c.result == OP_OK ? u"earlier" : c.errorMessage);
}

// The sixth byte decides first: '0' means accepted whatever surrounds it, as in "abcde0-922
// refused". Otherwise a number is read from that byte on, so "00000-922 no link" gives -922 and
// "0000012 late" gives 12. Blanks before the number are skipped for the code but kept in the text.
// The shown text stops at the first zero byte or at replyLength: the 13-byte answer loses its "b",
// and the 500-byte one (9 + 491) keeps all 495 bytes after the fifth.
INSTANTIATE_TEST_SUITE_P(
    Answers, RaAnswerTest,
    ::testing::Values(
        AnswerCase{"Accepted", "000000 done", OP_OK, u""},
        AnswerCase{"SixthByteZeroWhateverFollows", "abcde0-922 refused", OP_OK, u""},
        AnswerCase{"RaConnection922", "00000-922 no link", OP_ERR_RA_REJECTED,
                   std::u16string(kRaConnectionText) + u"-922 no link"},
        AnswerCase{"RaConnection921", "00000-921", OP_ERR_RA_REJECTED,
                   std::u16string(kRaConnectionText) + u"-921"},
        AnswerCase{"RaConnection906NotCms", "00000-906 x", OP_ERR_RA_REJECTED,
                   std::u16string(kRaConnectionText) + u"-906 x"},
        AnswerCase{"Cms908", "00000-908 x", OP_ERR_RA_REJECTED,
                   std::u16string(kCmsText) + u"-908 x"},
        AnswerCase{"Cms905", "00000-905", OP_ERR_RA_REJECTED, std::u16string(kCmsText) + u"-905"},
        AnswerCase{"Cms901", "00000-901 x", OP_ERR_RA_REJECTED,
                   std::u16string(kCmsText) + u"-901 x"},
        AnswerCase{"Ca909", "00000-909 x", OP_ERR_RA_REJECTED, std::u16string(kCaText) + u"-909 x"},
        AnswerCase{"Ca900", "00000-900 x", OP_ERR_RA_REJECTED, std::u16string(kCaText) + u"-900 x"},
        AnswerCase{"CaPositive", "0000012 late", OP_ERR_RA_REJECTED,
                   std::u16string(kCaText) + u"12 late"},
        AnswerCase{"BlanksBeforeTheCode", "00000  \t-906", OP_ERR_RA_REJECTED,
                   std::u16string(kRaConnectionText) + u"  \t-906"},
        AnswerCase{"NoNumberIsCodeZero", "00000x-922", OP_ERR_RA_REJECTED,
                   std::u16string(kCaText) + u"x-922"},
        AnswerCase{"FiveBytes", "00000", OP_ERR_RA_REJECTED, kCaText},
        AnswerCase{"NoBytes", "", OP_ERR_RA_REJECTED, kCaText},
        AnswerCase{"AnswerEndsAtItsFirstZero", std::string("00000-901 a\0b", 13),
                   OP_ERR_RA_REJECTED, std::u16string(kCmsText) + u"-901 a"},
        AnswerCase{"FullReplyWithoutAZero", "00000-922" + std::string(491, 'x'), OP_ERR_RA_REJECTED,
                   std::u16string(kRaConnectionText) + u"-922" + std::u16string(491, u'x')}));

TEST(RaAnswerTextTest, IsReadInTheThreadsCodePage) {
    CardOpener opener;
    const std::string answer = "00000-922 " + big5(u"連線逾時");
    std::memcpy(opener.cms.reply, answer.data(), answer.size());
    opener.cms.replyLength = static_cast<std::int32_t>(answer.size());
    // The parse turns the answer's bytes into UTF-16 with this thread-wide setting, so it has to
    // be in place before the call. It is set to 0 again straight after, and the check between is
    // an EXPECT, which lets the test go on to that line even when it fails.
    platform::text::setThreadCodePage(CP_BIG5);
    EXPECT_EQ(opener.parseRaReply(), OP_ERR_RA_REJECTED);
    platform::text::setThreadCodePage(0);
    EXPECT_EQ(opener.errorMessage, std::u16string(kRaConnectionText) + u"-922 連線逾時");
}

// ---- the RA record

class RaRecordTest : public IccLibTest {
  protected:
    // Prepares the card in memory and the opener's inputs but opens nothing, so that a test can
    // still add keys or drop objects before open() writes the card out.
    void SetUp() override {
        file.addSlot(kReader).token->serialNumber = kSerial;
        opener.serialText.reset(new char[17]);
        std::strncpy(opener.serialText.get(), kSerial, 17);
        // The holder's PIN is what the build logs in with and signs under, so text and length must
        // agree.
        std::strcpy(opener.rdata, vedoro_test::kHolderPin);
        opener.rdataLength = static_cast<std::int32_t>(std::strlen(vedoro_test::kHolderPin));
    }
    // Runs after a failed assertion too, so a session left open is closed before the base class
    // cleans up. With no session the call does nothing and returns 0.
    void TearDown() override {
        opener.CloseCard();
        IccLibTest::TearDown();
    }
    // Edits the card description in memory; the simulated card sees a change after the next
    // card.write(), which open() performs.
    simcard::Token& token() { return *file.slots[0].token; }

    void open() {
        card.write(file);
        std::int32_t slot = 0;
        ASSERT_EQ(FindSlotByReader(kReader, &slot), ICC_OK);
        IccSession* opened = nullptr;
        ASSERT_EQ(OpenCardSession(slot, &opened), ICC_OK);
        // Hands the session to the opener's owning pointer, from where CloseCard() ends it.
        opener.session.reset(opened);
    }
    long seen(const char* name) const { return card.observations().count(name); }

    // Members are destroyed last to first, so the opener goes before the card it was using.
    simcard::TestCard card;
    simcard::CardFile file;
    CardOpener opener;
};

// The body read back as the RA reads it: Base64 of the Big5 wrapper around the signed text
// and the signature's hexadecimal text.
TEST_F(RaRecordTest, SignedTextWrapperAndBodyAreLaidOutForTheRa) {
    const vedoro_test::OpeningCard keys = vedoro_test::openingCard();
    keys.putOn(token());
    open();
    ASSERT_EQ(opener.buildRaRequest(), OP_OK);

    // Reads raRequest up to its first zero, so this also relies on the build terminating the body.
    const std::string body(opener.raRequest);
    const std::string prefix = "SubmitData=";
    ASSERT_EQ(body.compare(0, prefix.size(), prefix), 0);
    const std::string base64 = body.substr(prefix.size());
    // The alphabet has no line break and no '%', so the check also shows that '+', '/' and '='
    // stand in the body unescaped.
    ASSERT_EQ(base64.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "one line of the standard alphabet";
    std::string wrapper(base64.size(), '\0');
    int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(wrapper.data()),
                                  reinterpret_cast<const unsigned char*>(base64.data()),
                                  static_cast<int>(base64.size()));
    ASSERT_GT(decoded, 0);
    // EVP_DecodeBlock counts padding as decoded bytes: "Zg==" yields 3, and taking off its two '='
    // leaves the 1 real byte. Stepping back two characters is valid because a positive count means
    // at least one group of four.
    wrapper.resize(static_cast<std::size_t>(decoded) -
                   std::count(base64.end() - 2, base64.end(), '='));

    // Both certificates appear by fingerprint, but the full hexadecimal text is that of
    // certificate 1, whose key signs.
    const std::string signedText =
        big5(u"<待簽資料><卡片資料><卡號>") + kSerial + big5(u"</卡號><憑證資訊><憑證指紋>") +
        fingerprint(keys.certificate1) + big5(u"</憑證指紋><憑證指紋>") +
        fingerprint(keys.certificate2) + big5(u"</憑證指紋><用途>簽章</用途><憑證>") +
        upperHex(asString(keys.certificate1)) + big5(u"</憑證></憑證資訊></卡片資料></待簽資料>");
    // In Big5 each Chinese character takes two bytes. The tags and the usage label come to 148
    // bytes, the serial to 16 and the two fingerprints to 80, which makes 244; the certificate
    // adds two digits per byte.
    EXPECT_EQ(signedText.size(), 244 + 2 * keys.certificate1.size());
    const std::string head = big5(u"<傳送資料>") + signedText + big5(u"<簽章>");
    const std::string tail = big5(u"</簽章></傳送資料>");
    ASSERT_EQ(wrapper.size(), head.size() + 2 * 256 + tail.size()) << "a 2048-bit signature";
    EXPECT_TRUE(wrapper.compare(0, head.size(), head) == 0) << "the signed text, in Big5";
    EXPECT_EQ(wrapper.substr(wrapper.size() - tail.size()), tail);
    // 11 is the length of "SubmitData=". Base64 gives four characters for each started group of
    // three bytes, so a 4-byte wrapper would give (4 + 2) / 3 = 2 groups and 8 characters.
    EXPECT_EQ(body.size(), 11 + 4 * ((wrapper.size() + 2) / 3));

    const std::string signatureHex = wrapper.substr(head.size(), 2 * 256);
    ASSERT_EQ(signatureHex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string signature;
    for (std::size_t i = 0; i < signatureHex.size(); i += 2)
        signature += static_cast<char>(std::stoi(signatureHex.substr(i, 2), nullptr, 16));
    // Checks against the public key in certificate 1. The signature covers the signed text alone,
    // not the wrapper's tags around it.
    EXPECT_TRUE(simcard::verifySha1RsaSignature(asString(keys.certificate1), signedText, signature))
        << "signed by key 1 over the signed text's bytes";
    EXPECT_EQ(seen("login"), 2) << "the PIN logs in, then serves the signature";
}

TEST_F(RaRecordTest, AMissingCertificateEndsTheBuildWithTheCardsCode) {
    const vedoro_test::OpeningCard keys = vedoro_test::openingCard();
    const struct {
        const char* name;
        const char* without;
        IccResult result;
    } cases[] = {{"no certificate 1", "KEY1", ICC_ERR_CERT_NOT_FOUND},
                 {"no certificate 2", "KEY2", ICC_ERR_CERT_NOT_FOUND}};
    for (const auto& c : cases) {
        // Puts the full set of objects back before one is taken away, so the first case's gap does
        // not carry over into the second.
        token().objects.clear();
        keys.putOn(token());
        // Matches on kind as well as id, so other objects under the same id stay on the card and
        // it is the certificate lookup that fails.
        token().objects.erase(std::remove_if(token().objects.begin(), token().objects.end(),
                                             [&](const simcard::CardObject& o) {
                                                 return o.kind ==
                                                            simcard::ObjectKind::Certificate &&
                                                        o.id == c.without;
                                             }),
                              token().objects.end());
        open();
        // The card library's code comes back unchanged as an int rather than mapped to an OP_
        // value.
        EXPECT_EQ(opener.buildRaRequest(), static_cast<int>(c.result)) << c.name;
        EXPECT_EQ(seen("C_Login"), 0) << c.name << ": no login before both are read";
        EXPECT_TRUE(std::all_of(std::begin(opener.raRequest), std::end(opener.raRequest),
                                [](char b) { return b == 0; }))
            << c.name;
        // The session is closed before the counts are cleared, so its closing calls do not show up
        // in the next case, which opens a new one on the same opener.
        opener.CloseCard();
        card.clearObservations();
    }
}

// ---- the close member

using OpenerCloseTest = RaRecordTest;

// 0 whatever the module's unloading returns (ICC_OK is no run's result), with a session and
// without one.
TEST_F(OpenerCloseTest, IsZeroAlsoAfterClosingARealSession) {
    EXPECT_EQ(opener.CloseCard(), 0) << "no session";
    EXPECT_EQ(seen("load"), 0) << "and no card call";
    open();
    EXPECT_EQ(opener.CloseCard(), 0) << "a session";
    EXPECT_EQ(opener.session, nullptr);
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("unload"), 1);
    // The first close emptied the session pointer, so this one takes the path without a session
    // and the unload count stays at 1.
    EXPECT_EQ(opener.CloseCard(), 0) << "again";
    EXPECT_EQ(seen("unload"), 1) << "once";
}

}  // namespace
