// The server workflow methods of libvedoro.so end to end: page scripts in the test host call
// "unblockCardGetCert", "unblockCardCMS", "openCardGetCert", "openCardCMS" and
// "resetToDefaultUserPIN" through the library's exported entry points, against the demo
// cards in the test world's vpcd readers (the simulated card module behind them) and the test
// CMS and RA. The pages check what they can see themselves; the test checks what the cards,
// the module and the servers saw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ossl.h"
#include "support/aes_vectors.h"
#include "support/cms_peer.h"
#include "support/cms_runs.h"
#include "support/demo_card.h"
#include "support/page_run.h"
#include "support/process_memory.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/vcard.h"

namespace ossl = platform::ossl;

namespace {

namespace servers = vedoro_test::servers;
using ::testing::Contains;
using ::testing::IsEmpty;
using testsupport::Bytes;
using vedoro_test::Needle;
using vedoro_test::PageRun;

constexpr char kPageUrl[] = "https://www.example.com/cards/manage.html";
// The prelude gives the pages this value as newPin, and the test whose second step succeeds after
// a failed CA name check expects to find it on the holder's card afterwards.
constexpr char kNewPin[] = "13572468";

// What the test CMS answers, encrypted, for the demo cards.
const std::string kUnblockAnswer = std::string("rcode=0&rdata=") + demo_card::kHolderSoPin;
const std::string kResetAnswer = std::string("rcode=0&userpin=") + demo_card::kHolderResetPin +
                                 "&sopin=" + demo_card::kHolderSoPin;
const std::string kOpenAnswer = std::string("rcode=0&rdata=") + demo_card::kNewCardPin;

// These numbers pick the virtual card's reader in insert() and the reader name in a chooser
// answer. A test that uses both must pass the same constant to each, or the answer names a reader
// it put no card in.
constexpr int kDemoReader = 0;
constexpr int kHolderReader = 1;
constexpr int kNewCardReader = 2;

std::string pagePath(const char* name) {
    return std::string(VEDORO_TEST_SOURCE_DIR) + "/pages/" + name;
}

// Each UTF-16 unit is cut down to one char, so this works for ASCII only. It turns the server
// helpers' wide hosts, ports and paths into text for the prelude.
std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// The demo cards' file, the virtual cards a test puts in, and the settings of its pages:
// the test CMS and RA over HTTPS under a tag of the test's own, answering what a CMS would
// issue for the demo cards.
class ServerMethodsTest : public ::testing::Test {
  protected:
    // The variable has to be set before the test program starts. The check comes before the string
    // is built, because making a std::string from a null pointer is undefined; a fatal failure
    // here also keeps the test body from running.
    void SetUp() override {
        const char* serversDir = std::getenv("VEDORO_TEST_SERVERS_DIR");
        ASSERT_NE(serversDir, nullptr) << "the test world is not up";
        demo_card::registerWithRa(file, std::string(serversDir) + "/cards");
    }

    // The card object stays in the vector until the fixture is destroyed, so it outlives the
    // page's run. The ASSERT leaves only this helper: after a failed insertion the calling test
    // still goes on.
    void insert(int reader) {
        cards.push_back(std::make_unique<vedoro_test::VirtualCard>(reader, demo_card::atrHex()));
        ASSERT_TRUE(cards.back()->insert()) << cards.back()->reader();
    }

    // The reference points into the in-memory file, so a change made through it reaches the card
    // file only with the next card.write(file). There is no token to refer to for an unknown
    // serial number, hence the exception.
    simcard::Token& token(const char* serial) {
        for (simcard::Slot& slot : file.slots)
            if (slot.token && slot.token->serialNumber == serial) return *slot.token;
        throw std::runtime_error("no such demo card");
    }
    // Reads the card file again instead of using the in-memory copy, and so sees what the module
    // wrote during the run. A missing card is recorded as a failure and gives an empty token,
    // which lets the caller's remaining checks run.
    simcard::Token tokenAfter(const char* serial) const {
        for (const simcard::Slot& slot : card.read().slots)
            if (slot.token && slot.token->serialNumber == serial) return *slot.token;
        ADD_FAILURE() << "no card " << serial;
        return {};
    }
    long seen(const char* name) const { return card.observations().count(name); }

    std::string prelude() const {
        using servers::Listener;
        const auto cms = [this](const std::string& mode, const servers::Query& query) {
            return narrow(servers::cmsPath(tag, mode, query));
        };
        const std::pair<const char*, std::string> settings[] = {
            {"cmsip", narrow(servers::host(Listener::https))},
            {"cmsport", narrow(servers::port(Listener::https))},
            {"caname", demo_card::kCaName},
            {"serviceID", demo_card::kServiceId},
            {"cmsunblockpincgi", cms("encrypt", {{"text", kUnblockAnswer}})},
            {"cmsresetuserpincgi", cms("encrypt", {{"text", kResetAnswer}})},
            {"cmsopencardcgi", cms("encrypt", {{"text", kOpenAnswer}})},
            {"rasopencardcgi",
             narrow(servers::raPath(tag, "verify", {{"card", demo_card::kNewCardRaName}}))},
            {"failingReset", cms("status", {{"code", "500"}})},
        };
        std::string text = "var site = {\n";
        for (const auto& [name, value] : settings)
            text += "    " + std::string(name) + ": \"" + value + "\",\n";
        text += "};\nvar newPin = \"" + std::string(kNewPin) + "\";\nvar openPin = \"" +
                demo_card::kNewCardPin + "\";\nvar checkpointDir = \"" + store.path() + "\";\n";
        return text;
    }

    // The host on libvedoro.so with the shared checks, the server helpers, the prelude (and
    // what a test adds to it) and the page; the chooser gives its answers in order. The host's
    // message box answers as messageBox says (nphost's --message-box), and there is no
    // desktop: where the host has no box, none can be shown.
    std::unique_ptr<PageRun> startPage(const char* page, const std::string& chooser = "cancel",
                                       const std::string& messageBox = "ok",
                                       const std::string& morePrelude = "") {
        card.write(file);
        const std::string preludePath = store.file("prelude.js");
        std::ofstream(preludePath) << prelude() << morePrelude;
        const std::vector<std::string> args = {std::string(VEDORO_FIXTURE_DIR) + "/nphost",
                                               "--plugin",
                                               VEDORO_PLUGIN_PATH,
                                               "--url",
                                               kPageUrl,
                                               "--chooser",
                                               chooser,
                                               "--message-box",
                                               messageBox,
                                               pagePath("check.js"),
                                               pagePath("vexa_server.js"),
                                               preludePath,
                                               pagePath(page)};
        const std::vector<std::string> ours = {
            std::string("LD_LIBRARY_PATH=") + VEDORO_FIXTURE_DIR,
            std::string(simcard::kCardFileVariable) + "=" + card.path(), "LC_ALL=" + locale,
            "VEDORO_CARD_TYPES=" + store.file("card-types"), "DISPLAY=", "WAYLAND_DISPLAY="};
        return std::make_unique<PageRun>(args, vedoro_test::environmentWith(ours));
    }

    // finish() comes first so that the output is complete when its lines are searched. Both checks
    // are needed: an exit code of 0 alone would not show that the page got as far as printing its
    // verdict.
    static void expectPagePassed(PageRun& run) {
        EXPECT_EQ(run.finish(), 0) << run.output();
        EXPECT_THAT(run.lines(), Contains("PAGE OK")) << run.output();
    }
    // Compares the counters with each other rather than with fixed numbers, so it holds for any
    // number of loads and openings, including none.
    void expectModuleLeftClean() const {
        EXPECT_EQ(seen("open_sessions"), 0);
        EXPECT_EQ(seen("opened"), seen("closed"));
        EXPECT_EQ(seen("unload"), seen("load"));
    }

    vedoro_test::TempDir store;
    simcard::TestCard card;
    simcard::CardFile file = demo_card::worldFile();
    std::vector<std::unique_ptr<vedoro_test::VirtualCard>> cards;
    const std::string tag = servers::newTag();
    std::string locale = "C.UTF-8";  // of the host, whose ANSI code page it gives
};

TEST_F(ServerMethodsTest, SecondStepsWithoutTheirFirstStepTouchNoCardAndNoServer) {
    insert(kHolderReader);
    auto run = startPage("vexa_second_step_alone.js");
    expectPagePassed(*run);
    // The two failed resets and the successful one posted; the second steps did not.
    const std::vector<servers::Request> requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 3u);
    // rfind with position 0 can match only at the start, so this is a prefix test. The last
    // request recorded is thus one to the status path, not the successful reset.
    EXPECT_EQ(requests[2].requestLine.rfind("POST /" + tag + "/cms/status", 0), 0u);
    // The three resets and the first step reached the card (one module load each); the 264s
    // did not even load the module.
    EXPECT_EQ(seen("load"), 4);
    expectModuleLeftClean();
    // The successful reset set this PIN, and the failed one that was posted after it left it
    // alone.
    EXPECT_TRUE(tokenAfter(demo_card::kHolderSerialNumber).userPin == demo_card::kHolderResetPin);
}

TEST_F(ServerMethodsTest, OpenCardGetCertCancelledKeepsWhatTheOpenerLastRead) {
    insert(kDemoReader);
    insert(kNewCardReader);
    // The answers are used in order: cancel, the new card's reader, cancel. The values read below
    // can therefore come only from the middle call, and they must survive the cancelled one after
    // it.
    auto run =
        startPage("vexa_open_cancelled.js",
                  "cancel,reader=" + vedoro_test::virtualReaderName(kNewCardReader) + ",cancel");
    expectPagePassed(*run);
    const std::vector<std::string> lines = run->lines();
    EXPECT_THAT(lines, Contains("read smartcardID=\"GC26121500004713\""));
    EXPECT_THAT(lines, Contains("read notBefore=\"2026/01/01 UTC\""));
    EXPECT_THAT(lines, Contains("read cardType=\"GC32K\""));
    EXPECT_THAT(lines, Contains(std::string("read oid=\"") + demo_card::kCardOid + "\""));
    EXPECT_TRUE(servers::recorded(tag).empty());
    EXPECT_EQ(seen("opened"), 1) << "only the card that was chosen was opened";
    expectModuleLeftClean();
}

TEST_F(ServerMethodsTest, AnotherCardInTheSameReaderBetweenTheStepsGives263) {
    insert(kHolderReader);
    auto run = startPage("vexa_card_swapped.js");
    // The swap has to wait for this line. Written earlier, the new serial number could already be
    // there for the first step, and both steps would see the same card.
    ASSERT_TRUE(run->waitFor("waiting for another card")) << run->output();
    // Only the serial number changes; reader, PINs and the rest stay as they were, so it is the
    // one thing that can tell the two cards apart.
    token(demo_card::kHolderSerialNumber).serialNumber = "GC26121500009999";
    card.write(file);
    expectPagePassed(*run);
    EXPECT_TRUE(servers::recorded(tag).empty());
    // The old serial number is no longer in the file, so the token is looked up under the new one.
    // Its PIN must be the original.
    const simcard::Token after = tokenAfter("GC26121500009999");
    EXPECT_TRUE(after.userPin == demo_card::kHolderUserPin);
    EXPECT_EQ(seen("C_InitPIN"), 0);
    expectModuleLeftClean();
}

TEST_F(ServerMethodsTest, FailedCaNameCheckShowsTheCardAndTheSecondStepGoesOn) {
    insert(kHolderReader);
    // The chooser keeps its default answer, cancel, and the card is still reached and its PIN
    // changed: with a single card in place these steps do not depend on a choice.
    auto run = startPage("vexa_caname_failed.js");
    expectPagePassed(*run);
    const std::vector<std::string> lines = run->lines();
    EXPECT_THAT(lines, Contains("first smartcardID=\"GC26121500004712\""));
    EXPECT_THAT(lines, Contains("first subject=\"\"")) << "the certificate was not reached";
    const std::vector<servers::Request> requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].check,
              vedoro_test::cmsRequestText(demo_card::kHolderSerialNumber, demo_card::kServiceId));
    const simcard::Token after = tokenAfter(demo_card::kHolderSerialNumber);
    EXPECT_TRUE(after.userPin == kNewPin);
    EXPECT_EQ(after.userTriesLeft, 3);
    expectModuleLeftClean();
}

TEST_F(ServerMethodsTest, SuccessfulSequencesAndResetKeepTheFirstStepsTexts) {
    insert(kHolderReader);
    insert(kNewCardReader);
    const std::string holder = "reader=" + vedoro_test::virtualReaderName(kHolderReader);
    auto run = startPage(
        "vexa_server_sequences.js",
        holder + ",reader=" + vedoro_test::virtualReaderName(kNewCardReader) + "," + holder);
    expectPagePassed(*run);
    const std::vector<std::string> lines = run->lines();
    EXPECT_THAT(lines, Contains("unblock smartcardID=\"GC26121500004712\""));
    EXPECT_THAT(lines, Contains("unblock notAfter=\"2030-12-31T23:59:59Z\""));
    EXPECT_THAT(lines, Contains("open smartcardID=\"GC26121500004713\""));
    EXPECT_THAT(lines, Contains("open subject=\"C = TW\\r\\nO = Vedoro Demo Services\\r\\nOU = "
                                "Card Holders\\r\\nCN = New Card Demo\""));
    EXPECT_EQ(run->output().find(demo_card::kNewCardPin), std::string::npos)
        << "the PIN is not printed";

    // Unblock, open (CMS, then RA) and reset, in that order, each checked by its server.
    const std::vector<servers::Request> requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].check,
              vedoro_test::cmsRequestText(demo_card::kHolderSerialNumber, demo_card::kServiceId));
    EXPECT_EQ(requests[1].check,
              vedoro_test::cmsRequestText(demo_card::kNewCardSerialNumber, demo_card::kServiceId));
    EXPECT_EQ(requests[2].check, "OK");
    EXPECT_EQ(requests[3].check,
              vedoro_test::cmsRequestText(demo_card::kHolderSerialNumber, demo_card::kServiceId));
    // The opening's RA post, and each next operation of the page, over the connection of the
    // post before or at least resuming its TLS session: no new full handshake.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(requests[i].connection == requests[i - 1].connection ||
                    requests[i].tls == servers::Request::Tls::resumed)
            << requests[i].connection << " after " << requests[i - 1].connection;
    }
    EXPECT_EQ(seen("C_InitPIN"), 2) << "the unblock and the reset";
    EXPECT_TRUE(tokenAfter(demo_card::kHolderSerialNumber).userPin == demo_card::kHolderResetPin);
    EXPECT_TRUE(tokenAfter(demo_card::kNewCardSerialNumber).userPin == demo_card::kNewCardPin);
    expectModuleLeftClean();
}

TEST_F(ServerMethodsTest, EmptyServiceIdIsRefusedAfterTheCardChecksWithoutServer) {
    insert(kHolderReader);
    auto run = startPage("vexa_empty_service_id.js");
    expectPagePassed(*run);
    EXPECT_TRUE(servers::recorded(tag).empty());
    // Three openings with no request recorded place the refusal after the card checks and before
    // any contact with the CMS or RA.
    EXPECT_EQ(seen("opened"), 3) << "each run reached the card";
    EXPECT_TRUE(tokenAfter(demo_card::kHolderSerialNumber).userPin == demo_card::kHolderUserPin);
    expectModuleLeftClean();
}

TEST_F(ServerMethodsTest, AFirstStepAfterAFailedSecondStepShowsNoErrorText) {
    insert(kHolderReader);
    insert(kNewCardReader);
    const std::string holder = "reader=" + vedoro_test::virtualReaderName(kHolderReader);
    auto run = startPage("vexa_first_step_clears.js",
                         holder + "," + holder + ",reader=" +
                             vedoro_test::virtualReaderName(kNewCardReader));
    expectPagePassed(*run);
    const std::vector<servers::Request> requests = servers::recorded(tag);
    ASSERT_EQ(requests.size(), 2u) << "the two failing posts";
    for (const servers::Request& request : requests)
        EXPECT_EQ(request.requestLine.rfind("POST /" + tag + "/cms/status", 0), 0u);
    EXPECT_TRUE(tokenAfter(demo_card::kHolderSerialNumber).userPin == demo_card::kHolderUserPin);
    expectModuleLeftClean();
}

// The new PIN reaches the holder only through a box: without one the CMS is not asked, and a
// box that fails after the RA accepted is no success.
TEST_F(ServerMethodsTest, OpeningNeedsABoxToShowThePin) {
    const struct {
        const char* name;
        const char* messageBox;
        int result;
        int boxes;
        std::size_t requests;  // the CMS and the RA, or none
    } cases[] = {
        {"the host's box", "ok", 0, 2, 2},
        {"no box and no desktop", "none", 0x10C, 0, 0},
        {"a box that cannot be shown", "fail", 0x700, 2, 2},
    };
    insert(kNewCardReader);
    std::size_t posted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = startPage("vexa_open_boxes.js",
                             "reader=" + vedoro_test::virtualReaderName(kNewCardReader),
                             c.messageBox,
                             "var openWanted = {result: " + std::to_string(c.result) +
                                 ", boxes: " + std::to_string(c.boxes) + "};\n");
        expectPagePassed(*run);
        const std::vector<servers::Request> requests = servers::recorded(tag);
        ASSERT_EQ(requests.size(), posted + c.requests);
        if (c.requests != 0) {
            EXPECT_EQ(requests[posted].check,
                      vedoro_test::cmsRequestText(demo_card::kNewCardSerialNumber,
                                                  demo_card::kServiceId));
            EXPECT_EQ(requests[posted + 1].check, "OK") << "the RA accepted";
        }
        posted = requests.size();
    }
    expectModuleLeftClean();
}

// After each server operation, with the page and its object still open, the host's memory
// holds nothing from which an issued PIN could be had: no round key of the encryption or
// the decryption schedule of any session key sent so far (either schedule gives the key
// back, and the key opens the answer), and no answer in clear. The session keys come from
// the requests the CMS received.
TEST_F(ServerMethodsTest, NoSessionKeyOrAnswerStaysInTheHostAfterEachOperation) {
    // The test's own key expansion against FIPS-197 Appendix A.3, before it is trusted.
    const std::vector<Bytes> appendix = vedoro_test::aesRoundKeys(
        testsupport::fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"));
    ASSERT_EQ(appendix.size(), 15u + 13u);
    ASSERT_EQ(testsupport::toHex(appendix[14]), "fe4890d1e6188d0b046df344706c631e");
    ASSERT_EQ(testsupport::toHex(appendix[15]), "8ec6bff6829ca03b9e49af7edba96125");

    insert(kHolderReader);
    insert(kNewCardReader);
    const std::string holder = "reader=" + vedoro_test::virtualReaderName(kHolderReader);
    auto run = startPage(
        "vexa_server_memory.js",
        holder + ",reader=" + vedoro_test::virtualReaderName(kNewCardReader) + "," + holder);
    const ossl::Ptr<EVP_PKEY> privateKey = testsupport::readPrivateKey(
        std::string(VEDORO_TEST_SOURCE_DIR) + "/fixtures/servers/cms-development-key.pem");

    std::vector<Needle> answers;
    for (const auto& [name, text] :
         {std::pair{"unblock", kUnblockAnswer}, std::pair{"reset", kResetAnswer},
          std::pair{"open", kOpenAnswer}})
        answers.push_back(
            {std::string("the ") + name + " answer in clear", Bytes(text.begin(), text.end())});

    std::size_t keys = 0;
    for (const char* step : {"unblock", "open", "reset"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(run->waitFor(std::string("holding after ") + step)) << run->output();
        std::vector<Needle> needles = answers;
        keys = 0;
        for (const servers::Request& request : servers::recorded(tag)) {
            if (request.body.rfind("cmsheader=", 0) != 0) continue;  // the RA's
            const Bytes key =
                testsupport::openCmsRequest(request.body, privateKey.get()).sessionKey;
            const std::vector<Bytes> roundKeys = vedoro_test::aesRoundKeys(key);
            for (std::size_t r = 0; r < roundKeys.size(); ++r)
                needles.push_back(
                    {"session key " + std::to_string(keys) + ", round key " +
                         (r < 15 ? std::to_string(r) : std::to_string(r - 14) + " (decryption)"),
                     roundKeys[r]});
            ++keys;
        }
        EXPECT_THAT(vedoro_test::foundInProcessMemory(run->pid(), needles), IsEmpty());
        std::ofstream(store.file(std::string("go-") + step));
    }
    EXPECT_EQ(keys, 3u) << "one session key per operation";
    expectPagePassed(*run);
    expectModuleLeftClean();
}

// A page's PIN as the plug-in converts it in the C locale, whose ANSI code page is ASCII: each
// byte of the UTF-8 the page hands over is decoded on its own, so every byte beyond ASCII
// becomes U+FFFD, which has no ANSI form but "?". A PIN beyond ASCII thus has a wide and an
// ANSI form that neither the page nor the property holds.
Bytes wideInTheCLocale(const std::string& utf8) {
    Bytes wide;
    for (unsigned char c : utf8) {
        const unsigned unit = c < 0x80 ? c : 0xFFFD;
        wide.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        wide.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return wide;
}
Bytes ansiInTheCLocale(const std::string& utf8) {
    Bytes ansi;
    for (unsigned char c : utf8) ansi.push_back(c < 0x80 ? c : '?');
    return ansi;
}

// A path of the CMS that answers text encrypted, with every byte of the text escaped: the
// plug-in keeps the path as a setting, where the PINs of the answer must not be.
std::string escapedEncryptPath(const std::string& tag, const std::string& text) {
    std::string path = narrow(servers::cmsPath(tag, "encrypt")) + "?text=";
    for (unsigned char c : text) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        path += escape;
    }
    return path;
}

// After a PIN change, an unblocking and a reset, with the page and its object still open, the
// host's memory holds no copy of a PIN that the plug-in made: neither the wide nor the ANSI
// form of the PINs the page set (the settings keep the page's own UTF-8), nor a PIN the CMS
// issued. The simulated card lives in the same process and keeps the PINs it accepted, so
// the narrow forms looked for are those only the refused calls see: a wrong old PIN, a
// refused new one and wrongly issued PINs. The wide forms only the plug-in makes, of every
// PIN; a wide text moved from keeps all but its first character, so that is looked for too.
TEST_F(ServerMethodsTest, NoPinStaysInTheHostAfterEachPinMethod) {
    const std::string changed = "2468013";
    const std::string wrongOld = "97\xC3\xA9" "531";  // "97é531"
    const std::string refusedNew = "86\xC3\xA8" "420";
    const std::string unblocked = "1357924";
    const std::string wrongSoPin = "31415926";
    const std::string refusedResetPin = "27182818";
    const std::string wrongResetSoPin = "16180339";
    const std::string wrongUnblockAnswer = "rcode=0&rdata=" + wrongSoPin;
    const std::string wrongResetAnswer =
        "rcode=0&userpin=" + refusedResetPin + "&sopin=" + wrongResetSoPin;

    insert(kHolderReader);
    locale = "C";
    // The holder card for each of the five runs.
    const std::string holder = "reader=" + vedoro_test::virtualReaderName(kHolderReader);
    std::string chooser = holder;
    for (int more = 0; more < 4; ++more) chooser += "," + holder;
    auto run = startPage(
        "vexa_pin_memory.js", chooser, "ok",
        "var pins = {holder: \"" + std::string(demo_card::kHolderUserPin) + "\", changed: \"" +
            changed + "\", wrongOld: \"" + wrongOld + "\", refusedNew: \"" + refusedNew +
            "\", unblocked: \"" + unblocked + "\"};\nsite.wrongSoPinUnblock = \"" +
            escapedEncryptPath(tag, wrongUnblockAnswer) + "\";\nsite.wrongSoPinReset = \"" +
            escapedEncryptPath(tag, wrongResetAnswer) + "\";\n");

    using Texts = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* step;
        Texts pagePins;  // wide forms looked for, from this step on
        Texts ansiPins;
        Texts issued;
    } steps[] = {
        {"change",
         {{"the holder's PIN", demo_card::kHolderUserPin},
          {"the changed PIN", changed},
          {"the wrong old PIN", wrongOld},
          {"the refused new PIN", refusedNew}},
         {{"the wrong old PIN", wrongOld}, {"the refused new PIN", refusedNew}},
         {}},
        {"unblock",
         {{"the unblocked PIN", unblocked}},
         {},
         {{"the wrong SO PIN", wrongSoPin}, {"the wrong unblock answer", wrongUnblockAnswer}}},
        {"reset",
         {},
         {},
         {{"the refused reset PIN", refusedResetPin},
          {"the wrong reset SO PIN", wrongResetSoPin},
          {"the wrong reset answer", wrongResetAnswer}}},
    };
    std::vector<Needle> needles;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        for (const auto& [label, pin] : step.pagePins) {
            Bytes wide = wideInTheCLocale(pin);
            needles.push_back({"the wide form of " + label, wide});
            wide.erase(wide.begin(), wide.begin() + 2);
            needles.push_back({"the wide form of " + label + " but its first character", wide});
        }
        for (const auto& [label, pin] : step.ansiPins)
            needles.push_back({"the ANSI form of " + label, ansiInTheCLocale(pin)});
        for (const auto& [label, text] : step.issued)
            needles.push_back({label, Bytes(text.begin(), text.end())});
        ASSERT_TRUE(run->waitFor(std::string("holding after ") + step.step)) << run->output();
        EXPECT_THAT(vedoro_test::foundInProcessMemory(run->pid(), needles), IsEmpty());
        // What the scan must see: the page's own text of a PIN.
        const Needle pageText{"the page's wrong old PIN", Bytes(wrongOld.begin(), wrongOld.end())};
        EXPECT_THAT(vedoro_test::foundInProcessMemory(run->pid(), {pageText}),
                    Contains(pageText.label));
        std::ofstream(store.file(std::string("go-") + step.step));
    }
    expectPagePassed(*run);
    EXPECT_TRUE(tokenAfter(demo_card::kHolderSerialNumber).userPin == demo_card::kHolderResetPin);
    expectModuleLeftClean();
}

}  // namespace
