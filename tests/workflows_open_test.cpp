// Card opening from start to end: a simulated card with two real key pairs in a vpcd reader,
// chosen through the real card chooser, against the test CMS and RA (whose verify mode
// checks the signed record against the card), with the host's message box captured.
//
// The new PIN is in the boxes, the CMS answer and the recorded request lines: none of them
// is ever printed, so box texts are compared with EXPECT_TRUE and no message.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "card/icc.h"
#include "platform/host_hooks.h"
#include "platform/message_box.h"
#include "support/opening_card.h"
#include "support/reader_cards.h"
#include "support/scoped_env.h"
#include "support/scripted_chooser.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "workflows/card_opener.h"
#include "workflows/result_codes.h"

namespace {

namespace servers = vedoro_test::servers;
using servers::Listener;
using vedoro_test::OpeningCard;
using workflows::CardOpener;

// pointAt() puts this PIN in the CMS's default answer and expectPinShown() looks for it in the
// boxes, so one constant ties the two ends together.
constexpr const char* kPin = vedoro_test::kHolderPin;
// Default CA name for getCert(). It starts with GC like the serial numbers that most tests use, so
// the first step's family check passes.
constexpr char16_t kCaName[] = u"GCA01";

// The box hook receives const char*, so these texts are UTF-8 bytes, while opener.errorMessage is
// compared with the char16_t texts below.
constexpr char kBoxText[] = u8"開卡成功，PIN碼 : ";
constexpr char kNoteCaption[] = u8"建議您，用筆記下您的PIN碼!";
constexpr char kCheckCaption[] = u8"請您核對一下，剛記下的PIN碼是否相符!";

// The RA's answer is appended straight after the final colon, so tests compare this text plus a
// tail, or the text alone when the answer is too short to have one.
constexpr char16_t kRaConnectionText[] = u"RA連線發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kCmsText[] = u"CMS發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kCaText[] = u"CA\\RA發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kNoBoxText[] = u"無法顯示訊息視窗，未開卡!";
constexpr char16_t kPinNotShownText[] = u"無法顯示PIN碼訊息視窗!\n請洽憑證管理中心!";

// Widens char by char, which is right for ASCII alone. The callers pass serial numbers, decimal
// codes and similar plain text.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Takes the array by reference, so a pointer does not compile and the whole buffer is checked,
// including the part beyond the last used byte.
template <std::size_t N, typename T>
bool allZero(const T (&bytes)[N]) {
    return std::all_of(std::begin(bytes), std::end(bytes), [](T b) { return b == 0; });
}

// The keys are made on first use and shared by later tests in the same process. They are const: a
// test that needs a variant must copy them first, as ForeignRecordTest does.
const OpeningCard& standardKeys() {
    static const OpeningCard keys = vedoro_test::openingCard();
    return keys;
}

struct Box {
    std::string text;  // holds the PIN: compared, never printed
    std::string caption;
    unsigned type;
    std::size_t requestsAnswered;  // requests the servers had recorded when it appeared
};

// Fixture for both steps: addCard(), cards.write(), getCert(), pointAt(), runCms() is the usual
// order. addCard() must precede pointAt(), which copies raCard into the RA's query.
class CardOpeningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The variable names a file in this test's own temporary directory, so what one test
        // leaves there cannot reach another.
        setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1);
        VedoroSetMessageBox(&CardOpeningTest::showBox, this);
    }
    // Runs after a failed ASSERT too. The hook goes first because its context is this fixture,
    // which is about to be destroyed.
    void TearDown() override {
        VedoroSetMessageBox(nullptr, nullptr);
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
        // The captured texts hold the PIN. OPENSSL_cleanse is used because a plain memset just
        // before the strings are freed may be optimised away.
        for (Box& box : boxes) OPENSSL_cleanse(box.text.data(), box.text.size());
    }

    // A card to be opened in reader 0, registered with the test RA under its own name.
    simcard::Token& addCard(const std::string& serial, const OpeningCard& keys = standardKeys()) {
        // The reference is returned so that a test can still change the token, such as its serial
        // number or key objects. Such changes must come before the cards.write() that is to
        // publish them.
        simcard::Token& token = cards.add(0, serial, false);
        keys.putOn(token);
        raCard = registerWithRa(serial, keys);
        return token;
    }
    // The RA's view of the card: its number and the certificates it issued for it.
    static std::string registerWithRa(const std::string& serial, const OpeningCard& keys) {
        const char* dir = std::getenv("VEDORO_TEST_SERVERS_DIR");
        // Checked before the path is built, since a std::filesystem::path made from a null pointer
        // is undefined behaviour. The exception fails the test that called addCard().
        if (dir == nullptr) throw std::runtime_error("VEDORO_TEST_SERVERS_DIR is not set");
        // A new tag for each registration lets one card be registered twice under separate
        // directories; ForeignRecordTest then points raCard at the second one.
        const std::string name = servers::newTag();
        const std::filesystem::path cardDir = std::filesystem::path(dir) / "cards" / name;
        std::filesystem::create_directories(cardDir);
        auto write = [&](const char* file, const std::string& content) {
            // The temporary stream closes at the end of the statement, so the content is flushed
            // before the servers can be asked about the card. Binary mode keeps the DER bytes as
            // they are.
            std::ofstream(cardDir / file, std::ios::binary) << content;
        };
        write("serial", serial);
        write("1.der", std::string(keys.certificate1.begin(), keys.certificate1.end()));
        write("2.der", std::string(keys.certificate2.begin(), keys.certificate2.end()));
        return name;
    }

    // Settings of the second step: the CMS answers with cmsText under the request's key, the
    // RA in raMode (verify: against the registered card).
    void pointAt(Listener listener, const std::string& raMode = "verify",
                 servers::Query raQuery = {},
                 const std::string& cmsText = std::string("rcode=0&rdata=") + kPin) {
        // Verify mode alone needs the registered card. The other modes give a scripted answer
        // whatever the record says, so their query goes through as the test wrote it.
        if (raMode == "verify") raQuery.emplace_back("card", raCard);
        // CMS and RA share one listener and differ by path. Both paths carry this fixture's tag,
        // which is how servers::recorded(tag) finds the requests of one test.
        opener.cmsip = servers::host(listener);
        opener.cmsport = servers::port(listener);
        opener.cgi = servers::cmsPath(tag, "encrypt", {{"text", cmsText}});
        opener.racgi = servers::raPath(tag, raMode, raQuery);
        opener.serviceID = u"opening-service-01";
    }

    // First step. The card number and message are cleared beforehand, so a value found afterwards
    // was set by this run, which matters where a failing run is expected to leave the number.
    int getCert(const std::u16string& caname = kCaName) {
        opener.caname = caname;
        opener.smartcardID.clear();
        opener.errorMessage.clear();
        return opener.runGetCert();
    }
    // Second step. Only the message is cleared: the card choice left by getCert() has to survive,
    // since without one the run ends with OP_ERR_NO_CARD_READ.
    int runCms() {
        opener.errorMessage.clear();
        return opener.runCms();
    }

    // The CMS's request is recorded under the same tag and is left out here by its path. After a
    // successful opening recorded(tag) has two entries and this returns one.
    std::vector<servers::Request> raRequests() const {
        std::vector<servers::Request> ra;
        for (servers::Request& r : servers::recorded(tag))
            if (r.requestLine.find("/ra/") != std::string::npos) ra.push_back(std::move(r));
        return ra;
    }
    // Counts build up over both steps until cards.card.clearObservations() is called. A full run
    // without clearing gives "unload" 2, one for each step.
    long seen(const char* name) const { return cards.seen(name); }

    // Both boxes, in order, with the text of the new PIN, once the RA had answered.
    void expectPinShown() {
        // A failed ASSERT leaves this helper but not the calling test; it is here to protect the
        // indexing of boxes[0] and boxes[1] below.
        ASSERT_EQ(boxes.size(), 2u);
        const std::string text = kBoxText + std::string(kPin);
        for (const Box& box : boxes) {
            EXPECT_TRUE(box.text == text) << "the box text (not printed: it holds the PIN)";
            EXPECT_EQ(box.type, platform::MB_OK);
            EXPECT_EQ(box.requestsAnswered, 2u) << "the CMS and the RA answered before";
        }
        EXPECT_EQ(boxes[0].caption, kNoteCaption);
        EXPECT_EQ(boxes[1].caption, kCheckCaption);
    }
    // As an earlier exchange of the same object would have left them without the wipe.
    void leaveSecretsBehind() {
        // Plants non-zero bytes so that expectWiped() proves an erasure. On runs that end before
        // the CMS is asked, these buffers would otherwise hold nothing from the exchange and the
        // check would say little.
        std::memset(opener.rdata, '7', 8);
        opener.rdataLength = 8;
        std::memset(opener.cms.sessionKey, 0xA5, sizeof opener.cms.sessionKey);
    }
    // What the second step wipes at its end, whatever its result.
    void expectWiped() {
        // Called after failures as well as successes, because each early return of the second step
        // has to pass through the same wipe.
        EXPECT_TRUE(allZero(opener.rdata)) << "the new PIN";
        EXPECT_EQ(opener.rdataLength, 0);
        EXPECT_TRUE(allZero(opener.cms.sessionKey));
        EXPECT_TRUE(allZero(opener.cms.plaintext));
        EXPECT_TRUE(allZero(opener.cms.requestBody));
        EXPECT_TRUE(allZero(opener.raRequest));
        // Null pointers show that the object keeps no reference to a card session or serial text
        // that has been released.
        EXPECT_EQ(opener.session, nullptr);
        EXPECT_EQ(opener.serialText, nullptr);
    }

    vedoro_test::TempDir store;
    vedoro_test::ReaderCards cards{WORKFLOW_CARD_ATR};
    vedoro_test::ScriptedChooser chooser{0};
    CardOpener opener;
    // Made anew for each fixture object, that is for each test, so request counts are not mixed
    // with those of other tests.
    std::string tag = servers::newTag();
    std::string raCard;
    std::vector<Box> boxes;
    std::size_t failingBox = 0;  // the box (1, 2) that the host cannot show; 0: none

  private:
    // Static because the hook is a plain function pointer; the fixture comes back through context.
    static int showBox(void* context, const char* text, const char* caption, unsigned type) {
        auto* self = static_cast<CardOpeningTest*>(context);
        // The box is stored before the comparison below, so boxes.size() is the number of the
        // current box. With failingBox 1 the first call sees 1 and returns 0, the second sees 2
        // and returns IDOK; failingBox 0 never matches.
        self->boxes.push_back({text, caption, type, servers::recorded(self->tag).size()});
        return self->boxes.size() == self->failingBox ? 0 : platform::IDOK;
    }
};

// ---- the way back to the card

TEST_F(CardOpeningTest, SecondStepBeforeAnyCardChoiceGives264WithoutCardAccess) {
    addCard("GC00000000000001");
    cards.write();
    pointAt(Listener::http);
    leaveSecretsBehind();
    // The missing choice is noticed before anything else: the chooser does not appear, the card
    // library is not loaded and nothing is posted, yet the planted secrets must still go.
    EXPECT_EQ(runCms(), OP_ERR_NO_CARD_READ);
    EXPECT_FALSE(chooser.asked());
    EXPECT_EQ(seen("load"), 0);
    EXPECT_TRUE(servers::recorded(tag).empty());
    EXPECT_TRUE(boxes.empty());
    expectWiped();
}

TEST_F(CardOpeningTest, ACardSwappedBetweenTheStepsGives263AndItsSessionIsClosed) {
    simcard::Token& token = addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    // Only the number changes while keys and certificates stay the same, so the card number by
    // itself must be enough to detect the swap.
    token.serialNumber = "GC00000000000002";
    cards.write();
    pointAt(Listener::http);
    leaveSecretsBehind();
    EXPECT_EQ(runCms(), OP_ERR_CARD_CHANGED);
    // One session for each step: the second step has to open the card to read its number, and must
    // close it again on finding a different one.
    EXPECT_EQ(seen("opened"), 2);
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 2);
    EXPECT_TRUE(servers::recorded(tag).empty());
    EXPECT_TRUE(boxes.empty());
    expectWiped();
}

TEST_F(CardOpeningTest, TheReaderGoneGivesTheSlotSearchsCodeWithNothingToClose) {
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    // The slot now carries another reader's name, so the reader chosen in the first step cannot be
    // found although a card is still present.
    cards.file.slots[0].description = vedoro_test::virtualReaderName(1);
    cards.write();
    pointAt(Listener::http);
    EXPECT_EQ(runCms(), static_cast<int>(ICC_ERR_READER_NOT_FOUND));
    EXPECT_EQ(seen("opened"), 1) << "only the first step's session";
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("unload"), 1);
    EXPECT_TRUE(servers::recorded(tag).empty());
    expectWiped();
}

// ---- the boxes that show the PIN

// Without the host's box, a display or the dialog program nothing shows the holder the new
// PIN: the CMS is not asked for it.
TEST_F(CardOpeningTest, WithNoWayToShowABoxTheSecondStepFailsBeforeTheCms) {
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    // Removes the fixture's hook so that the opener has to look for another way to show a box. It
    // comes after getCert(), which must succeed first.
    VedoroSetMessageBox(nullptr, nullptr);
    pointAt(Listener::http);
    const struct {
        const char* name;
        const char* display;
    } cases[] = {{"no display", nullptr}, {"a display nobody serves", ":4242"}};
    // Both passes rely on the single getCert() above, so they also show that a failed second step
    // leaves the card choice usable for another try.
    for (const auto& c : cases) {
        vedoro_test::ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", nullptr);
        // Reset in each pass, so that "opened" equal to 1 counts this second step alone and not
        // the first step or the previous pass.
        cards.card.clearObservations();
        // Planted again in each pass because the previous runCms() has already wiped the buffers.
        leaveSecretsBehind();
        EXPECT_EQ(runCms(), OP_ERR_NO_MESSAGE_BOX) << c.name;
        EXPECT_EQ(opener.errorMessage, kNoBoxText) << c.name;
        EXPECT_TRUE(servers::recorded(tag).empty()) << c.name << ": nothing is posted";
        EXPECT_EQ(seen("opened"), 1) << c.name << ": the card was checked first";
        EXPECT_EQ(seen("open_sessions"), 0) << c.name;
        expectWiped();
    }
}

// The parameter is the number of the box that fails, counted from 1.
class FailingBoxTest : public CardOpeningTest, public ::testing::WithParamInterface<std::size_t> {};

// The RA has the card, but the holder may not have seen the PIN: the run does not succeed.
TEST_P(FailingBoxTest, AfterTheRaAcceptedGivesItsCode) {
    // Must be set before runCms(), as showBox() reads it while the run is in progress.
    failingBox = GetParam();
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http);
    EXPECT_EQ(runCms(), OP_ERR_PIN_NOT_SHOWN);
    EXPECT_EQ(opener.errorMessage, kPinNotShownText);
    const std::vector<servers::Request> ra = raRequests();
    ASSERT_EQ(ra.size(), 1u);
    EXPECT_EQ(ra[0].check, "OK");
    EXPECT_EQ(boxes.size(), 2u) << "the other box is still tried";
    EXPECT_EQ(seen("open_sessions"), 0);
    expectWiped();
}

INSTANTIATE_TEST_SUITE_P(Boxes, FailingBoxTest, ::testing::Values(1u, 2u));

// ---- the first step's family check, and the second step going on regardless

struct FamilyCase {
    const char* serial;
    const char16_t* caname;
    int result;
};

// Without a PrintTo, gtest would describe a parameter of this type by dumping its raw bytes,
// pointers included.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.serial << " " << c.result; }

class FamilyMismatchTest : public CardOpeningTest,
                           public ::testing::WithParamInterface<FamilyCase> {};

TEST_P(FamilyMismatchTest, LeavesTheCardNumberAndTheSecondStepOpensThatCard) {
    const FamilyCase& c = GetParam();
    addCard(c.serial);
    cards.write();
    // The run fails, but the card number must already have been stored, since that is what the
    // second step goes on with.
    EXPECT_EQ(getCert(c.caname), c.result);
    EXPECT_EQ(opener.smartcardID, wide(c.serial));
    EXPECT_EQ(opener.subject, u"") << "no certificate field is read";
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 1);

    pointAt(Listener::http);
    // The mismatched CA name is still set in opener here, so success shows that the second step
    // does not repeat the family check.
    EXPECT_EQ(runCms(), OP_OK);
    const std::vector<servers::Request> ra = raRequests();
    ASSERT_EQ(ra.size(), 1u);
    EXPECT_EQ(ra[0].check, "OK");
    EXPECT_EQ(boxes.size(), 2u);
}

// The card's number decides the code: a GC card with XC01 gives OP_ERR_CANAME_GC, an XC card with
// GC01 gives OP_ERR_CANAME_XC, and the MT, MG, TP and GP cards count as unsupported. The gc01 row
// shows that the comparison is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Families, FamilyMismatchTest,
    ::testing::Values(FamilyCase{"MT00000000000001", u"MN01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"MG00000000000001", u"MN01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"TP00000000000001", u"NP01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"GP00000000000001", u"NP01", OP_ERR_UNSUPPORTED_CARD},
                      FamilyCase{"GC00000000000001", u"XC01", OP_ERR_CANAME_GC},
                      FamilyCase{"GC00000000000001", u"gc01", OP_ERR_CANAME_GC},
                      FamilyCase{"XC00000000000001", u"GC01", OP_ERR_CANAME_XC}));

// ---- a successful opening

struct OpeningCase {
    const char* serial;
    const char16_t* caname;
    Listener listener;
};

void PrintTo(const OpeningCase& c, std::ostream* os) {
    *os << c.serial << (c.listener == Listener::http ? " over http" : " over https");
}

class SuccessfulOpeningTest : public CardOpeningTest,
                              public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(SuccessfulOpeningTest, TheRaVerifiesTheRecordAndThePinIsShownTwice) {
    const OpeningCase& c = GetParam();
    addCard(c.serial);
    cards.write();
    ASSERT_EQ(getCert(c.caname), OP_OK);
    EXPECT_EQ(opener.smartcardID, wide(c.serial));
    EXPECT_EQ(opener.subject, vedoro_test::kHolderFields.subject);
    EXPECT_EQ(opener.notBefore, vedoro_test::kOpeningNotBefore);
    EXPECT_EQ(opener.notAfter, vedoro_test::kOpeningNotAfter);
    EXPECT_EQ(opener.cardType, wide(vedoro_test::kOpeningCardType));
    EXPECT_EQ(opener.oid, wide(vedoro_test::kOpeningOid));
    EXPECT_TRUE(boxes.empty());
    // From here the counters cover the second step alone, which the login and unload counts at the
    // end depend on.
    cards.card.clearObservations();

    pointAt(c.listener);
    EXPECT_EQ(runCms(), OP_OK);
    EXPECT_EQ(opener.errorMessage, u"");
    const std::vector<servers::Request> seenByServers = servers::recorded(tag);
    // Guards the indexing below. The order matters as well: the CMS must come first because its
    // PIN is needed for the card login before the record can be signed for the RA.
    ASSERT_EQ(seenByServers.size(), 2u);
    EXPECT_NE(seenByServers[0].requestLine.find("/cms/"), std::string::npos);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used for the other prefix checks.
    EXPECT_EQ(seenByServers[0].check.rfind(std::string("smartcardid=") + c.serial, 0), 0u);
    EXPECT_NE(seenByServers[1].requestLine.find("/ra/"), std::string::npos);
    EXPECT_EQ(seenByServers[1].check, "OK") << "numbers, fingerprints and signature";
    expectPinShown();

    // The CMS's PIN logged in and then served the signature.
    EXPECT_EQ(seen("login"), 2);
    // The counter is still at its full 3, so neither login was refused; a refused PIN would leave
    // 2, as in CardFailureTest.
    EXPECT_EQ(cards.token().userTriesLeft, 3);
    EXPECT_EQ(seen("open_sessions"), 0);
    EXPECT_EQ(seen("unload"), 1);
    expectWiped();
}

// Each CA name shares its first two letters with the serial number, as the first step demands, and
// each card runs over both listeners.
INSTANTIATE_TEST_SUITE_P(
    Cards, SuccessfulOpeningTest,
    ::testing::Values(OpeningCase{"GC00000000000042", u"GCA01", Listener::http},
                      OpeningCase{"GC00000000000042", u"GCA01", Listener::https},
                      OpeningCase{"XC00000000000043", u"XCA01", Listener::http},
                      OpeningCase{"XC00000000000043", u"XCA01", Listener::https}));

// The test RA's check is not a formality: a record that is not the registered card's is
// refused, with verify's code -909.
struct ForeignRecordCase {
    const char* name;
    bool swapRegistered;   // the RA knows the two certificates the other way round
    bool swapSigningKeys;  // the card's first private key is that of certificate 2
    const char* check;
};

void PrintTo(const ForeignRecordCase& c, std::ostream* os) { *os << c.name; }

class ForeignRecordTest : public CardOpeningTest,
                          public ::testing::WithParamInterface<ForeignRecordCase> {};

TEST_P(ForeignRecordTest, IsRefusedByTheRa) {
    const ForeignRecordCase& c = GetParam();
    simcard::Token& token = addCard("GC00000000000001");
    if (c.swapRegistered) {
        // A copy, because standardKeys() is shared by other tests. The card keeps the right order
        // and only the RA's registration is swapped, so the first fingerprint already differs.
        OpeningCard swapped = standardKeys();
        std::swap(swapped.certificate1, swapped.certificate2);
        raCard = registerWithRa("GC00000000000001", swapped);
    }
    if (c.swapSigningKeys) {
        // Pointers into token.objects stay valid because nothing is added or removed before the
        // swap.
        std::vector<simcard::CardObject*> privateKeys;
        for (simcard::CardObject& o : token.objects)
            if (o.kind == simcard::ObjectKind::PrivateKey) privateKeys.push_back(&o);
        ASSERT_EQ(privateKeys.size(), 2u);
        // Only the private keys change places. The certificates still match the registration, so
        // the RA gets past the fingerprints and fails at the signature, which is the check meant
        // here.
        std::swap(privateKeys[0]->keyPem, privateKeys[1]->keyPem);
    }
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http);
    EXPECT_EQ(runCms(), OP_ERR_RA_REJECTED);
    const std::vector<servers::Request> ra = raRequests();
    ASSERT_EQ(ra.size(), 1u);
    EXPECT_EQ(ra[0].check.rfind(c.check, 0), 0u) << ra[0].check;
    // The blank after -909 is part of the prefix, so a longer number beginning with the same
    // digits would not match.
    EXPECT_EQ(opener.errorMessage.rfind(std::u16string(kCaText) + u"-909 ", 0), 0u);
    EXPECT_TRUE(boxes.empty());
    expectWiped();
}

INSTANTIATE_TEST_SUITE_P(
    Records, ForeignRecordTest,
    ::testing::Values(ForeignRecordCase{"CertificatesRegisteredTheOtherWayRound", true, false,
                                        "ERROR: fingerprint 1"},
                      ForeignRecordCase{"SignedWithTheSecondKey", false, true,
                                        "ERROR: the signature does not verify"}));

// ---- the RA's answer

struct RefusalCase {
    int code;
    const char16_t* text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.code; }

class RaRefusalTest : public CardOpeningTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RaRefusalTest, Gives1536WithTheCodesTextAndTheAnswerAndNoBox) {
    const RefusalCase& c = GetParam();
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http, "refuse", {{"code", std::to_string(c.code)}});
    EXPECT_EQ(runCms(), OP_ERR_RA_REJECTED);
    // For -922 the expected message is the RA connection text followed directly by "-922 refused
    // by the test RA": the code selects the text and is also shown as part of the answer.
    EXPECT_EQ(opener.errorMessage,
              c.text + wide(std::to_string(c.code) + " refused by the test RA"));
    EXPECT_EQ(raRequests().size(), 1u);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(seen("open_sessions"), 0);
    expectWiped();
}

// Three codes lead to the connection text and three to the CMS text. The rest, including the
// positive 17, get the CA\RA text, which also serves codes that have no group of their own.
INSTANTIATE_TEST_SUITE_P(Codes, RaRefusalTest,
                         ::testing::Values(RefusalCase{-922, kRaConnectionText},
                                           RefusalCase{-921, kRaConnectionText},
                                           RefusalCase{-906, kRaConnectionText},
                                           RefusalCase{-908, kCmsText}, RefusalCase{-905, kCmsText},
                                           RefusalCase{-901, kCmsText}, RefusalCase{-909, kCaText},
                                           RefusalCase{-900, kCaText}, RefusalCase{17, kCaText}));

struct AnswerCase {
    const char* name;
    std::string mode;
    servers::Query query;
    int result;
    std::u16string errorMessage;
    // Number of boxes expected: 2 for an acceptance, 0 otherwise, so a refused or failed answer
    // must not reveal the PIN.
    std::size_t boxes;
};

void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class RaAnswerTest : public CardOpeningTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RaAnswerTest, ShortAnswersAcceptanceByTheSixthByteAndTransportFailures) {
    const AnswerCase& c = GetParam();
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http, c.mode, c.query);
    EXPECT_EQ(runCms(), c.result);
    EXPECT_EQ(opener.errorMessage, c.errorMessage);
    EXPECT_EQ(boxes.size(), c.boxes);
    // One request even when the answer is an error status: the record is not posted a second time.
    EXPECT_EQ(raRequests().size(), 1u);
    expectWiped();
}

// The sixth byte decides, and a refusal shows the answer from that byte on. "00000 0 refused" has
// a blank there and leaves " 0 refused"; "xyzzy0-922 refused" has '0' and is accepted despite the
// -922. Answers of five bytes or fewer have no sixth byte and give the bare text. Status 204
// counts as a failure although HTTP classes it as a success.
INSTANTIATE_TEST_SUITE_P(
    Answers, RaAnswerTest,
    ::testing::Values(
        AnswerCase{"Empty", "plain", {{"text", ""}}, OP_ERR_RA_REJECTED, kCaText, 0},
        AnswerCase{"FourBytes", "plain", {{"text", "0000"}}, OP_ERR_RA_REJECTED, kCaText, 0},
        AnswerCase{"FiveBytes", "plain", {{"text", "00000"}}, OP_ERR_RA_REJECTED, kCaText, 0},
        // Code 0 written as "0" right after the five bytes would be an acceptance.
        AnswerCase{"CodeZeroAfterABlank",
                   "plain",
                   {{"text", "00000 0 refused"}},
                   OP_ERR_RA_REJECTED,
                   kCaText + std::u16string(u" 0 refused"),
                   0},
        AnswerCase{"NoCodeIsCodeZero",
                   "plain",
                   {{"text", "00000refused"}},
                   OP_ERR_RA_REJECTED,
                   kCaText + std::u16string(u"refused"),
                   0},
        AnswerCase{"SixthByteZero", "plain", {{"text", "000000"}}, OP_OK, u"", 2},
        AnswerCase{"SixthByteZeroWhateverFollows",
                   "plain",
                   {{"text", "xyzzy0-922 refused"}},
                   OP_OK,
                   u"",
                   2},
        AnswerCase{
            "Status500", "status", {{"code", "500"}}, OP_ERR_RA_HTTP, u"HTTP STATUS =500\n", 0},
        AnswerCase{
            "Status204", "status", {{"code", "204"}}, OP_ERR_RA_HTTP, u"HTTP STATUS =204\n", 0}));

TEST_F(CardOpeningTest, AConnectionClosedByTheRaIsAComErrorWithoutABox) {
    addCard("GC00000000000001");
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http, "close");
    EXPECT_EQ(runCms(), OP_ERR_RA_COM);
    // Only the start is compared, because the detail inside the parentheses depends on how the
    // connection failed.
    EXPECT_EQ(opener.errorMessage.rfind(u"COM ERROR (", 0), 0u);
    EXPECT_TRUE(boxes.empty());
    expectWiped();
}

// ---- the size of the record

class RecordSizeTest : public CardOpeningTest, public ::testing::WithParamInterface<std::size_t> {};

// With a 2048-bit key the body is 11 + 4 * ceil((790 + 2 * size) / 3) bytes: 8191 at 2672.
TEST_P(RecordSizeTest, ACertificateOneOf2672BytesIsTheLargestThatIsPosted) {
    const std::size_t size = GetParam();
    // Keys of its own instead of standardKeys(), since the size of certificate 1 is what varies.
    // The RA gets the same keys, so the record can still verify.
    const OpeningCard keys = vedoro_test::openingCard(size);
    addCard("GC00000000000001", keys);
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http);
    const int result = runCms();
    const std::vector<servers::Request> ra = raRequests();
    // At 2672 the sum 790 + 5344 = 6134 takes 2045 groups, giving 11 + 8180 = 8191 bytes. At 2673
    // it is 6136, which takes 2046 groups and gives 8195, over the limit.
    if (size <= 2672) {
        EXPECT_EQ(result, OP_OK);
        ASSERT_EQ(ra.size(), 1u);
        // The exact length holds for 2672 and not for every smaller size: 2671 would give 8187, so
        // a new parameter below the limit needs its own expected value.
        EXPECT_EQ(ra[0].body.size(), 8191u);
        EXPECT_EQ(ra[0].check, "OK");
        EXPECT_EQ(boxes.size(), 2u);
    } else {
        EXPECT_EQ(result, OP_ERR_RA_REQUEST_SIZE);
        EXPECT_TRUE(ra.empty()) << "nothing is posted";
        EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(seen("open_sessions"), 0);
    expectWiped();
}

// The two values on either side of the limit, so a shift by a single byte in either direction is
// noticed.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordSizeTest, ::testing::Values(2672, 2673));

// ---- a failing card call while the record is made

struct CardFailureCase {
    const char* name;
    std::string cmsText;
    bool withSigningKeys;
    int result;
    int triesLeft;
};

// Prints the name alone, because cmsText can contain the PIN.
void PrintTo(const CardFailureCase& c, std::ostream* os) { *os << c.name; }

class CardFailureTest : public CardOpeningTest,
                        public ::testing::WithParamInterface<CardFailureCase> {};

TEST_P(CardFailureTest, EndsTheRunWithTheCardsCodeBeforeTheRaIsAsked) {
    const CardFailureCase& c = GetParam();
    simcard::Token& token = addCard("GC00000000000001");
    // Removes the private keys before the card is written but leaves the certificates, so the
    // first step still succeeds and the failure appears when the record is to be signed.
    if (!c.withSigningKeys)
        token.objects.erase(std::remove_if(token.objects.begin(), token.objects.end(),
                                           [](const simcard::CardObject& o) {
                                               return o.kind == simcard::ObjectKind::PrivateKey;
                                           }),
                            token.objects.end());
    cards.write();
    ASSERT_EQ(getCert(), OP_OK);
    pointAt(Listener::http, "verify", {}, c.cmsText);
    EXPECT_EQ(runCms(), c.result);
    // The CMS has to be asked first, since its answer supplies the PIN; the missing second request
    // shows that the run stopped at the card.
    EXPECT_EQ(servers::recorded(tag).size(), 1u) << "the CMS request alone";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(cards.token().userTriesLeft, c.triesLeft);
    EXPECT_EQ(seen("open_sessions"), 0);
    expectWiped();
}

// In the wrong-PIN row 0x63C2 is the card's own status word, whose last digit is the number of
// tries left, in line with the expected 2. In the other row the PIN is right, so the counter stays
// at 3 and the search for the key fails.
INSTANTIATE_TEST_SUITE_P(Calls, CardFailureTest,
                         ::testing::Values(
                             // The card refuses the PIN the CMS gave and counts the try.
                             CardFailureCase{"WrongPinFromTheCms", "rcode=0&rdata=99999999", true,
                                             0x63C2, 2},
                             CardFailureCase{"NoSigningKey", std::string("rcode=0&rdata=") + kPin,
                                             false, static_cast<int>(ICC_ERR_KEY_NOT_FOUND), 3}));

}  // namespace
