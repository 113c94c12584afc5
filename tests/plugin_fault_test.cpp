// The fault matrix: every card operation of libvedoro.so, driven from a page in the test host,
// meets each fault that can reach it: the card module missing or failing, the card pulled out,
// swapped or locked, the CMS and the RA down, hung, refusing or answering nonsense, and TLS
// certificates that must not be trusted. One table per script method.
//
// Each row runs one host process. The page (pages/vexa_fault_steps.js) calls the method's
// steps and stops after each; there, with the host still running, the test reads what the
// simulated module saw (so "unloaded" means unloaded, not merely gone with the process) and
// sets up the row's fault before the last step. A row that fails makes that call once more
// with the fault undone, which must then succeed: a failure loses nothing. The test checks
// each call's result code, error text and card, what the servers received, and that no PIN
// reached the host's output. The sanitizer build runs the same rows with LeakSanitizer in the
// host.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "card/icc.h"
#include "platform/fd.h"
#include "platform/http_request.h"
#include "platform/text.h"
#include "support/demo_card.h"
#include "support/page_run.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/test_servers.h"
#include "support/vcard.h"
#include "workflows/result_codes.h"

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;
namespace servers = vedoro_test::servers;
using servers::Listener;
using ::testing::Contains;
using vedoro_test::PageRun;

constexpr char kPageUrl[] = "https://www.example.com/cards/manage.html";
constexpr char kNewPin[] = "13572468";
constexpr char kWrongSoPin[] = "11223344";
constexpr int kHolderReader = 1;
constexpr int kNewCardReader = 2;
// Long enough for every answer the test servers give at once, short for the one that hangs.
constexpr int kReceiveTimeoutMs = 2000;

// Codes from below the workflows, as they reach the page.
constexpr int kCancelledByUser = static_cast<int>(0x8010006EU);  // SCARD_W_CANCELLED_BY_USER
constexpr int kDeviceRemoved = 0x32;                             // CKR_DEVICE_REMOVED
constexpr int kTokenNotPresent = 0xE0;                           // CKR_TOKEN_NOT_PRESENT
constexpr int kDeviceError = 0x30;                               // CKR_DEVICE_ERROR
constexpr int kPinBlocked = 0x6983;
constexpr int kTwoTriesLeft = 0x63C2;
constexpr int icc(IccResult code) { return static_cast<int>(code); }

// What goes wrong before the operation's last step.
enum class Fault {
    None,
    ModuleMissing,     // the module's file is gone from the library path
    InitializeFails,   // C_Initialize fails
    SlotListFails,     // C_GetSlotList fails
    OpenSessionFails,  // C_OpenSession fails
    CloseFails,        // C_CloseSession fails, closing the session all the same
    NoCard,            // the card is out of its reader: neither PC/SC nor the module sees it
    CardUnseen,        // the card is in its reader, but the module lists no token for it
    CardPulled,        // the card is taken out during the run, at a call of the module
    CardSwapped,       // another card (another serial number) is in the same reader
    UserPinLocked,
    SoPinLocked,
};

// Where the module stands once a step is over, seen while the host still runs.
enum class Module {
    NotLoaded,  // the step did not load it
    Loaded,     // loaded and left loaded: no session was opened
    Unloaded,   // its session closed, then finalised and unloaded by the step's end
};

// The operation's card after a call.
enum class Card { Unchanged, PinSet, SoTryUsed };

// The three error texts of an RA refusal.
enum class RaText { Connection, Cms, Ca };

std::string raText(RaText text) {
    switch (text) {
        case RaText::Connection:
            return "RA連線發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
        case RaText::Cms:
            return "CMS發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
        case RaText::Ca:
            return "CA\\RA發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
    }
    return {};
}

// A server's answer: a mode of the test servers and its query.
struct Mode {
    std::string mode;
    servers::Query query;
};

// One row of a table: the fault, what the servers answer, and what the page, the module,
// the card and the servers must show for it.
struct Row {
    Row(std::string rowName, int result) : name(std::move(rowName)), rc(result) {}

    Row& with(Fault f) {
        fault = f;
        return *this;
    }
    Row& pulledAt(std::string call, long occurrence = 1) {
        fault = Fault::CardPulled;
        pullCall = std::move(call);
        pullOccurrence = occurrence;
        return *this;
    }
    Row& cms(std::string mode, servers::Query query = {}) {
        cmsMode = Mode{std::move(mode), std::move(query)};
        return *this;
    }
    Row& ra(std::string mode, servers::Query query = {}) {
        raMode = Mode{std::move(mode), std::move(query)};
        return *this;
    }
    Row& on(Listener l) {
        listener = l;
        return *this;
    }
    Row& serverDown() {
        down = true;
        return *this;
    }
    Row& leaves(Module m) {
        module = m;
        return *this;
    }
    Row& comError(platform::HRESULT hr) {
        message = Message{Message::Kind::Com, hr, {}};
        return *this;
    }
    Row& httpStatus(int status) {
        message = Message{Message::Kind::Http, status, {}};
        return *this;
    }
    Row& raRefusal(RaText text, std::string answer) {
        message = Message{Message::Kind::Ra, static_cast<long long>(text), std::move(answer)};
        return *this;
    }
    Row& posts(int n) {
        requests = n;
        return *this;
    }
    Row& leavesCard(Card c) {
        card = c;
        return *this;
    }
    Row& showsSerial() {
        serialShown = true;
        return *this;
    }
    Row& recovers(int result, Module m) {
        recoveryRc = result;
        recoveryModule = m;
        return *this;
    }

    struct Message {
        enum class Kind { None, Com, Http, Ra } kind = Kind::None;
        long long value = 0;  // the HRESULT, the status or the RaText
        std::string answer;   // RA: the answer's text from its sixth byte on
    };

    std::string name;
    int rc;
    Fault fault = Fault::None;
    std::string pullCall;
    long pullOccurrence = 1;
    std::optional<Mode> cmsMode;  // unset: the operation's successful answer
    std::optional<Mode> raMode;
    Listener listener = Listener::https;
    bool down = false;  // the servers' address has no listener
    Module module = Module::Unloaded;
    Message message;
    int requests = 0;  // requests the servers recorded
    Card card = Card::Unchanged;
    bool serialShown = false;  // a failed first step got as far as the serial number
    // A row that fails is followed by the same call once more with the fault undone: by then
    // nothing of the failure may be left but what the rules keep.
    int recoveryRc = OP_OK;
    Module recoveryModule = Module::Unloaded;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::string expectedMessage(const Row::Message& m) {
    switch (m.kind) {
        case Row::Message::Kind::None:
            return {};
        case Row::Message::Kind::Com: {
            const auto hr = static_cast<platform::HRESULT>(m.value);
            return "COM ERROR (" + std::to_string(hr) + "): " +
                   platform::text::toMultiByte(platform::text::CP_UTF8, http::errorText(hr)) + "\n";
        }
        case Row::Message::Kind::Http:
            return "HTTP STATUS =" + std::to_string(m.value) + "\n";
        case Row::Message::Kind::Ra:
            return raText(static_cast<RaText>(m.value)) + m.answer;
    }
    return {};
}

// What the card's serial number shows in "smartcardID" after the operation's last step.
enum class Serial { Never, WhenRead, FromFirstStep };

// One script method under test: the page's calls (the row's fault comes before the last),
// the card it works on and the servers' answers of a successful run.
struct Operation {
    std::vector<std::string> steps;
    int reader;
    const char* serial;
    bool choosesCard = true;  // the last step asks the card chooser
    Serial serialShown = Serial::Never;
    bool pinBlocked = false;       // the card's user PIN is blocked before the run
    const char* pinSet = nullptr;  // the user PIN a successful run sets
    int boxesOnSuccess = 0;        // message boxes a successful run shows
    int postsOnSuccess = 0;        // requests a successful run makes
    Mode cms = {"status", {{"code", "500"}}};
    Mode ra = {"status", {{"code", "500"}}};
};

const std::string kSoPin = demo_card::kHolderSoPin;
const Mode kUnblockAnswer{"encrypt", {{"text", "rcode=0&rdata=" + kSoPin}}};
const Mode kResetAnswer{
    "encrypt",
    {{"text", std::string("rcode=0&userpin=") + demo_card::kHolderResetPin + "&sopin=" + kSoPin}}};
const Mode kOpenAnswer{"encrypt",
                       {{"text", std::string("rcode=0&rdata=") + demo_card::kNewCardPin}}};
const Mode kRaVerify{"verify", {{"card", demo_card::kNewCardRaName}}};

Operation showCardInfo() {
    Operation op{{"showCardInfo"}, kHolderReader, demo_card::kHolderSerialNumber};
    op.serialShown = Serial::WhenRead;
    return op;
}
Operation changePin() {
    Operation op{{"changePINCode"}, kHolderReader, demo_card::kHolderSerialNumber};
    op.pinSet = kNewPin;
    return op;
}
// The unblocking and the reset work on the holder card with its PIN blocked.
Operation unblockGetCert() {
    Operation op{{"unblockCardGetCert"}, kHolderReader, demo_card::kHolderSerialNumber};
    op.serialShown = Serial::WhenRead;
    op.pinBlocked = true;
    return op;
}
Operation unblockCms() {
    Operation op{
        {"unblockCardGetCert", "unblockCardCMS"}, kHolderReader, demo_card::kHolderSerialNumber};
    op.choosesCard = false;
    op.serialShown = Serial::FromFirstStep;
    op.pinBlocked = true;
    op.pinSet = kNewPin;
    op.postsOnSuccess = 1;
    op.cms = kUnblockAnswer;
    return op;
}
Operation openGetCert() {
    Operation op{{"openCardGetCert"}, kNewCardReader, demo_card::kNewCardSerialNumber};
    op.serialShown = Serial::WhenRead;
    return op;
}
Operation openCms() {
    Operation op{
        {"openCardGetCert", "openCardCMS"}, kNewCardReader, demo_card::kNewCardSerialNumber};
    op.choosesCard = false;
    op.serialShown = Serial::FromFirstStep;
    op.boxesOnSuccess = 2;
    op.postsOnSuccess = 2;
    op.cms = kOpenAnswer;
    op.ra = kRaVerify;
    return op;
}
Operation reset() {
    Operation op{{"resetToDefaultUserPIN"}, kHolderReader, demo_card::kHolderSerialNumber};
    op.pinBlocked = true;
    op.pinSet = demo_card::kHolderResetPin;
    op.postsOnSuccess = 1;
    op.cms = kResetAnswer;
    return op;
}

std::string narrow(const std::u16string& ascii) { return std::string(ascii.begin(), ascii.end()); }

// A text as the page reports it: JSON.stringify of it.
std::string json(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '"' || c == '\\')
            out += {'\\', c};
        else
            out += c;
    }
    return out + "\"";
}

// A loopback port that refuses connections: bound, so nobody else takes it, but not
// listening.
class RefusingPort {
  public:
    RefusingPort() : socket_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ &&
            bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

  private:
    platform::Fd socket_;
    int port_ = 0;
};

class FaultMatrixTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* serversDir = std::getenv("VEDORO_TEST_SERVERS_DIR");
        ASSERT_NE(serversDir, nullptr) << "the test world is not up";
        demo_card::registerWithRa(file, std::string(serversDir) + "/cards");
        // The module reaches the host through a library path of the test's own, so that a
        // row can take it away.
        fs::create_symlink(VEDORO_MODULE_PATH, modulePath());
    }

    std::string modulePath() const {
        return moduleDir.file(fs::path(VEDORO_MODULE_PATH).filename());
    }

    // The operation's steps with the row's fault set up before the last; a failed row then
    // makes the last call again with the fault undone.
    void run(const Operation& op, const Row& row) {
        std::vector<std::string> calls = op.steps;
        const std::size_t faulted = calls.size() - 1;
        const bool recovers = row.rc != OP_OK;
        if (recovers) calls.push_back(calls.back());

        if (op.pinBlocked) file.slots.at(op.reader).token->userTriesLeft = 0;
        insert(op.reader);
        if (faulted == 0) applyFault(op, row);
        card.write(file);
        std::optional<simcard::Token> tokenBefore = file.slots.at(op.reader).token;

        auto page = startPage(op, row, calls);
        simcard::Observations before;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i] + (i > faulted ? " again" : ""));
            const std::string step = "step " + std::to_string(i);
            ASSERT_TRUE(page->waitFor("checkpoint " + std::to_string(i))) << page->output();
            const simcard::Observations now = card.observations();
            const std::vector<std::string> lines = page->lines();
            if (i < faulted) {
                EXPECT_THAT(lines, Contains(step + " rc=0"));
                expectModule(before, now, Module::Unloaded);
            } else if (i == faulted) {
                EXPECT_THAT(lines, Contains(step + " rc=" + std::to_string(row.rc)));
                expectModule(before, now, row.module);
                expectResults(op, row, lines, step, row.rc, row.message);
                expectCard(op, row.card, tokenBefore);
            } else {
                EXPECT_THAT(lines, Contains(step + " rc=" + std::to_string(row.recoveryRc)));
                expectModule(before, now, row.recoveryModule);
                expectResults(op, row, lines, step, row.recoveryRc, {});
                const bool set = row.recoveryRc == OP_OK && op.pinSet;
                expectCard(op, set ? Card::PinSet : Card::Unchanged, tokenBefore);
            }
            if (i + 1 == faulted || (i == faulted && recovers)) {
                file = card.read();
                if (i + 1 == faulted)
                    applyFault(op, row);
                else
                    undoFault(op, row);
                tokenBefore = file.slots.at(op.reader).token;
            }
            before = now;
            std::ofstream(checkpoints.file("go-" + std::to_string(i)));
        }
        EXPECT_EQ(page->finish(), 0) << page->output();
        EXPECT_THAT(page->lines(), Contains("PAGE OK")) << page->output();

        const int posts =
            row.requests + (recovers && row.recoveryRc == OP_OK ? op.postsOnSuccess : 0);
        EXPECT_EQ(servers::recorded(tag).size(), static_cast<std::size_t>(posts));
        expectNoPinIn(page->output());
    }

    void insert(int reader) {
        cards.push_back(std::make_unique<vedoro_test::VirtualCard>(reader, demo_card::atrHex()));
        ASSERT_TRUE(cards.back()->insert()) << cards.back()->reader();
    }

    void applyFault(const Operation& op, const Row& row) {
        simcard::Slot& slot = file.slots.at(op.reader);
        switch (row.fault) {
            case Fault::None:
                break;
            case Fault::ModuleMissing:
                fs::remove(modulePath());
                break;
            case Fault::InitializeFails:
                file.faults.initializeFails = true;
                break;
            case Fault::SlotListFails:
                file.faults.getSlotListFails = true;
                break;
            case Fault::OpenSessionFails:
                file.faults.openSessionFails = true;
                break;
            case Fault::CloseFails:
                file.faults.closeSessionFails = true;
                break;
            case Fault::NoCard:
                cards.clear();
                EXPECT_TRUE(vedoro_test::waitForCardState(vedoro_test::virtualReaderName(op.reader),
                                                          false));
                takenOut = slot.token;
                slot.token.reset();
                break;
            case Fault::CardUnseen:
                takenOut = slot.token;
                slot.token.reset();
                break;
            case Fault::CardPulled:
                file.faults.removeCardAt = row.pullCall;
                file.faults.removeCardAtCall = row.pullOccurrence;
                break;
            case Fault::CardSwapped:
                slot.token->serialNumber = std::string(op.serial).substr(0, 12) + "9999";
                break;
            case Fault::UserPinLocked:
                slot.token->userTriesLeft = 0;
                break;
            case Fault::SoPinLocked:
                slot.token->soTriesLeft = 0;
                break;
        }
        card.write(file);
    }

    // Puts back what applyFault changed; the servers answer as for a successful run.
    void undoFault(const Operation& op, const Row& row) {
        simcard::Slot& slot = file.slots.at(op.reader);
        switch (row.fault) {
            case Fault::None:
                break;
            case Fault::ModuleMissing:
                fs::create_symlink(VEDORO_MODULE_PATH, modulePath());
                break;
            case Fault::InitializeFails:
                file.faults.initializeFails = false;
                break;
            case Fault::SlotListFails:
                file.faults.getSlotListFails = false;
                break;
            case Fault::OpenSessionFails:
                file.faults.openSessionFails = false;
                break;
            case Fault::CloseFails:
                file.faults.closeSessionFails = false;
                break;
            case Fault::NoCard:
                insert(op.reader);
                slot.token = takenOut;
                break;
            case Fault::CardUnseen:
                slot.token = takenOut;
                break;
            case Fault::CardPulled:
                file.faults.removeCardAt.reset();
                break;
            case Fault::CardSwapped:
                slot.token->serialNumber = op.serial;
                break;
            case Fault::UserPinLocked:
                slot.token->userTriesLeft = slot.token->userMaxTries;
                break;
            case Fault::SoPinLocked:
                slot.token->soTriesLeft = slot.token->soMaxTries;
                break;
        }
        card.write(file);
    }

    // The settings of each call: the row's servers, and those of a successful run for the
    // call made again.
    std::string prelude(const Operation& op, const Row& row,
                        const std::vector<std::string>& calls) const {
        std::string text = "var sites = [\n";
        for (std::size_t i = 0; i < calls.size(); ++i)
            text += site(op, i < op.steps.size() ? row : Row("", OP_OK)) + ",\n";
        text += "];\nvar oldPin = " + json(demo_card::kHolderUserPin) +
                ";\nvar newPin = " + json(kNewPin) +
                ";\nvar checkpointDir = " + json(checkpoints.path()) + ";\nvar steps = [";
        for (const std::string& c : calls) text += json(c) + ", ";
        return text + "];\n";
    }

    std::string site(const Operation& op, const Row& row) const {
        const Mode cms = row.cmsMode.value_or(op.cms);
        const Mode ra = row.raMode.value_or(op.ra);
        const std::string cgi = narrow(servers::cmsPath(tag, cms.mode, cms.query));
        std::string host = narrow(servers::host(row.listener));
        std::string port = narrow(servers::port(row.listener));
        if (row.down) {
            host = "127.0.0.1:" + std::to_string(refusing.port());
            port = "80";
        }
        const std::pair<const char*, std::string> settings[] = {
            {"cmsip", host},
            {"cmsport", port},
            {"caname", demo_card::kCaName},
            {"serviceID", demo_card::kServiceId},
            {"cmsunblockpincgi", cgi},
            {"cmsresetuserpincgi", cgi},
            {"cmsopencardcgi", cgi},
            {"rasopencardcgi", narrow(servers::raPath(tag, ra.mode, ra.query))},
        };
        std::string text = "{";
        for (const auto& [name, value] : settings)
            text += std::string(name) + ": " + json(value) + ", ";
        return text + "}";
    }

    std::unique_ptr<PageRun> startPage(const Operation& op, const Row& row,
                                       const std::vector<std::string>& calls) {
        const std::string preludePath = store.file("prelude.js");
        std::ofstream(preludePath) << prelude(op, row, calls);
        const auto page = [](const char* name) {
            return std::string(VEDORO_TEST_SOURCE_DIR) + "/pages/" + name;
        };
        const std::vector<std::string> args = {std::string(VEDORO_FIXTURE_DIR) + "/nphost",
                                               "--plugin",
                                               VEDORO_PLUGIN_PATH,
                                               "--url",
                                               kPageUrl,
                                               "--chooser",
                                               "cancel",
                                               page("check.js"),
                                               page("vexa_server.js"),
                                               preludePath,
                                               page("vexa_fault_steps.js")};
        const std::vector<std::string> ours = {
            "LD_LIBRARY_PATH=" + moduleDir.path(),
            std::string(simcard::kCardFileVariable) + "=" + card.path(), "LC_ALL=C.UTF-8",
            "VEDORO_CARD_TYPES=" + store.file("card-types"),
            "VEDORO_HTTP_RECEIVE_TIMEOUT_MS=" + std::to_string(kReceiveTimeoutMs)};
        return std::make_unique<PageRun>(args, vedoro_test::environmentWith(ours));
    }

    static void expectModule(const simcard::Observations& before, const simcard::Observations& now,
                             Module module) {
        const auto added = [&](const char* name) { return now.count(name) - before.count(name); };
        EXPECT_EQ(now.count("open_sessions"), 0) << "every session is closed";
        EXPECT_EQ(now.count("opened"), now.count("closed"));
        switch (module) {
            case Module::NotLoaded:
                EXPECT_EQ(added("load"), 0) << "the module was not loaded";
                EXPECT_EQ(now.count("load"), now.count("unload"));
                break;
            case Module::Loaded:
                EXPECT_EQ(now.count("load") - now.count("unload"), 1) << "the module stays loaded";
                EXPECT_EQ(added("C_Finalize"), 0) << "and is not finalised";
                break;
            case Module::Unloaded:
                EXPECT_EQ(now.count("load") - now.count("unload"), 0) << "the module was unloaded";
                EXPECT_EQ(added("unload"), 1);
                EXPECT_EQ(added("C_Finalize"), 1) << "after it was finalised";
                break;
        }
    }

    // The result properties after a call that gave rc.
    static void expectResults(const Operation& op, const Row& row,
                              const std::vector<std::string>& lines, const std::string& step,
                              int rc, const Row::Message& message) {
        // Counted over the page: only taking the card out makes the chooser ask.
        const bool asked = op.choosesCard && row.fault == Fault::NoCard;
        EXPECT_THAT(lines, Contains(step + " asked=" + (asked ? "1" : "0")));
        const int boxes = rc == OP_OK ? op.boxesOnSuccess : 0;
        EXPECT_THAT(lines, Contains(step + " boxes=" + std::to_string(boxes)));
        EXPECT_THAT(lines, Contains(step + " errorMessage=" + json(expectedMessage(message))));
        bool serial = false;
        switch (op.serialShown) {
            case Serial::Never:
                break;
            case Serial::WhenRead:
                serial = rc == OP_OK || (rc == row.rc && row.serialShown);
                break;
            case Serial::FromFirstStep:
                serial = true;
                break;
        }
        EXPECT_THAT(lines, Contains(step + " smartcardID=" + json(serial ? op.serial : "")));
    }

    // The card as the last call left it, against the card as it was before that call.
    void expectCard(const Operation& op, Card expected,
                    const std::optional<simcard::Token>& before) const {
        const std::optional<simcard::Token> after = card.read().slots.at(op.reader).token;
        ASSERT_EQ(after.has_value(), before.has_value());
        if (!after) {
            EXPECT_EQ(expected, Card::Unchanged);
            return;
        }
        // PINs are compared, never printed.
        switch (expected) {
            case Card::Unchanged:
                EXPECT_TRUE(after->userPin == before->userPin) << "the user PIN is unchanged";
                EXPECT_EQ(after->userTriesLeft, before->userTriesLeft);
                EXPECT_EQ(after->soTriesLeft, before->soTriesLeft);
                break;
            case Card::PinSet:
                ASSERT_NE(op.pinSet, nullptr);
                EXPECT_TRUE(after->userPin == op.pinSet) << "the user PIN is the new one";
                EXPECT_EQ(after->userTriesLeft, after->userMaxTries);
                EXPECT_EQ(after->soTriesLeft, after->soMaxTries);
                break;
            case Card::SoTryUsed:
                EXPECT_TRUE(after->userPin == before->userPin) << "the user PIN is unchanged";
                EXPECT_EQ(after->userTriesLeft, before->userTriesLeft);
                EXPECT_EQ(after->soTriesLeft, before->soTriesLeft - 1);
                break;
        }
    }

    void expectNoPinIn(const std::string& output) const {
        std::vector<std::string> pins = {kNewPin, kWrongSoPin, demo_card::kHolderResetPin,
                                         demo_card::kNewCardPin};
        for (const simcard::Slot& slot : demo_card::worldFile().slots) {
            pins.push_back(slot.token->userPin);
            pins.push_back(slot.token->soPin);
        }
        for (std::size_t i = 0; i < pins.size(); ++i)
            EXPECT_EQ(output.find(pins[i]), std::string::npos)
                << "PIN number " << i << " of the test reached the host's output";
    }

    vedoro_test::TempDir store;
    vedoro_test::TempDir moduleDir;
    vedoro_test::TempDir checkpoints;
    simcard::TestCard card;
    simcard::CardFile file = demo_card::worldFile();
    std::vector<std::unique_ptr<vedoro_test::VirtualCard>> cards;
    std::optional<simcard::Token> takenOut;
    RefusingPort refusing;
    const std::string tag = servers::newTag();
};

// ---- rows that several tables share ----

std::vector<Row> rows(std::vector<std::vector<Row>> parts) {
    std::vector<Row> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The module failing before a step that opens the card, first or second.
std::vector<Row> moduleRows() {
    return {
        Row("ModuleMissing", icc(ICC_ERR_MODULE_NOT_LOADED))
            .with(Fault::ModuleMissing)
            .leaves(Module::NotLoaded),
        // The module stays loaded with its initialisation failed; until the process ends
        // no run initialises it again, so no run finds a slot.
        Row("InitializeFails", icc(ICC_ERR_MODULE_INIT))
            .with(Fault::InitializeFails)
            .leaves(Module::Loaded)
            .recovers(icc(ICC_ERR_READER_NOT_FOUND), Module::Loaded),
        Row("SlotListFails", icc(ICC_ERR_READER_NOT_FOUND))
            .with(Fault::SlotListFails)
            .leaves(Module::Loaded),
        Row("OpenSessionFails", icc(ICC_ERR_OPEN_SESSION))
            .with(Fault::OpenSessionFails)
            .leaves(Module::Loaded),
    };
}

// The module and the card failing before a step that starts by choosing the card.
std::vector<Row> chooserStepRows() {
    return rows({moduleRows(), {
        Row("NoCardInTheReader", kCancelledByUser).with(Fault::NoCard).leaves(Module::NotLoaded),
        Row("CardNotSeenByTheModule", icc(ICC_ERR_READER_NOT_FOUND))
            .with(Fault::CardUnseen)
            .leaves(Module::Loaded),
    }});
}

// The module and the card failing before a second step, which finds the first step's
// reader again by its slot text.
std::vector<Row> secondStepCardRows() {
    return rows({moduleRows(), {
        Row("CardTakenOutBetweenTheSteps", icc(ICC_ERR_READER_NOT_FOUND))
            .with(Fault::NoCard)
            .leaves(Module::Loaded),
        Row("AnotherCardInTheReader", OP_ERR_CARD_CHANGED).with(Fault::CardSwapped),
        Row("CardPulledAtTheSerialNumber", icc(ICC_ERR_TOKEN_INFO)).pulledAt("C_GetTokenInfo"),
    }});
}

// The CMS failing in every way a post and its reply parse can tell apart; the run stops
// before the card is changed. success is the operation's own successful answer text.
std::vector<Row> cmsRows(const std::string& success, const std::string& fieldsMissing) {
    return {
        Row("CmsDown", OP_ERR_CMS_COM).serverDown().comError(http::kHttpECannotConnect),
        Row("CmsHangs", OP_ERR_CMS_COM).cms("hang").comError(http::kHttpETimeout).posts(1),
        Row("CmsClosesTheConnection", OP_ERR_CMS_COM)
            .cms("close")
            .comError(http::kHttpEConnectionAborted)
            .posts(1),
        Row("CmsStatus500", OP_ERR_CMS_HTTP)
            .cms("status", {{"code", "500"}})
            .httpStatus(500)
            .posts(1),
        Row("CmsStatus404", OP_ERR_CMS_HTTP)
            .cms("status", {{"code", "404"}})
            .httpStatus(404)
            .posts(1),
        Row("CmsStatus204", OP_ERR_CMS_HTTP)
            .cms("status", {{"code", "204"}})
            .httpStatus(204)
            .posts(1),
        Row("CmsGarbage", OP_ERR_REPLY_FORMAT)
            .cms("plain", {{"text", "<html>busy</html>"}})
            .posts(1),
        Row("CmsRefusesInClear", OP_ERR_SERVER_PLAIN + '7')
            .cms("plain", {{"text", "rcode=7"}})
            .posts(1),
        Row("CmsRefusesEncrypted", OP_ERR_SERVER_RCODE + '5')
            .cms("encrypt", {{"text", "rcode=5"}})
            .posts(1),
        Row("CmsFieldsMissing", OP_ERR_REPLY_FIELDS)
            .cms("encrypt", {{"text", fieldsMissing}})
            .posts(1),
        Row("CmsUnderTheWrongKey", OP_ERR_REPLY_CONTENT)
            .cms("otherkey", {{"text", success}})
            .posts(1),
        // 500 bytes is the whole room: taken and parsed, too long to decrypt. Of a longer
        // answer the parse gets the same first 500 bytes.
        Row("CmsAnswers500Bytes", OP_ERR_REPLY_CONTENT).cms("size", {{"bytes", "500"}}).posts(1),
        Row("CmsAnswers501Bytes", OP_ERR_REPLY_CONTENT).cms("size", {{"bytes", "501"}}).posts(1),
        // A status fails the post whatever the body's size, also one beyond the transfer's cap.
        Row("CmsStatus404With2MiB", OP_ERR_CMS_HTTP)
            .cms("status", {{"code", "404"}, {"bytes", std::to_string(2 << 20)}})
            .httpStatus(404)
            .posts(1),
        Row("CmsCertificateUntrusted", OP_ERR_CMS_COM)
            .on(Listener::httpsUntrusted)
            .comError(http::kHttpESecureInvalidCa),
        Row("CmsCertificateForAnotherHost", OP_ERR_CMS_COM)
            .on(Listener::httpsWrongHost)
            .comError(http::kHttpESecureCertCnInvalid),
    };
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

// ---- showCardInfo ----

class ShowCardInfoFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ShowCardInfoFaults, GivesTheRowsCodeAndLosesNothing) { run(showCardInfo(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, ShowCardInfoFaults,
    ::testing::ValuesIn(rows({
        chooserStepRows(),
        {
            Row("CardPulledAtTheSerialNumber", icc(ICC_ERR_TOKEN_INFO)).pulledAt("C_GetTokenInfo"),
            Row("CardPulledAtTheCertificate", icc(ICC_ERR_KEY_NOT_FOUND))
                .pulledAt("C_FindObjectsInit")
                .showsSerial(),
            Row("PinLockedDoesNotMatter", OP_OK).with(Fault::UserPinLocked),
            Row("SessionCloseFails", OP_OK).with(Fault::CloseFails),
        },
    })),
    rowName);

// ---- changePINCode ----

class ChangePinFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ChangePinFaults, GivesTheRowsCodeAndLosesNothing) { run(changePin(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, ChangePinFaults,
    ::testing::ValuesIn(rows({
        chooserStepRows(),
        {
            Row("CardPulledAtThePinChange", kDeviceRemoved).pulledAt("C_SetPIN"),
            Row("PinLocked", kPinBlocked).with(Fault::UserPinLocked),
            Row("SessionCloseFails", OP_OK).with(Fault::CloseFails).leavesCard(Card::PinSet),
            Row("Changed", OP_OK).leavesCard(Card::PinSet),
        },
    })),
    rowName);

// ---- the first steps of unblocking and opening ----

// Beyond the chooser's rows: the slot text and the certificate read of a first step.
std::vector<Row> firstStepRows() {
    return {
        Row("CardPulledAtTheSlotText", icc(ICC_ERR_TOKEN_INFO)).pulledAt("C_GetTokenInfo"),
        Row("CardPulledAtTheCertificate", icc(ICC_ERR_KEY_NOT_FOUND))
            .pulledAt("C_FindObjectsInit")
            .showsSerial(),
        Row("SessionCloseFails", OP_OK).with(Fault::CloseFails),
    };
}

// ---- unblockCardGetCert ----

class UnblockGetCertFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(UnblockGetCertFaults, GivesTheRowsCodeAndLosesNothing) { run(unblockGetCert(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, UnblockGetCertFaults,
    ::testing::ValuesIn(rows({
        chooserStepRows(),
        firstStepRows(),
    })),
    rowName);

// ---- unblockCardCMS ----

class UnblockCmsFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(UnblockCmsFaults, GivesTheRowsCodeAndLosesNothing) { run(unblockCms(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, UnblockCmsFaults,
    ::testing::ValuesIn(rows({
        secondStepCardRows(),
        cmsRows("rcode=0&rdata=" + kSoPin, "rcode=0"),
        {
            Row("CardPulledAtTheSoLogin", kDeviceRemoved).pulledAt("C_Login").posts(1),
            Row("CardPulledAtTheSecondSession", kTokenNotPresent)
                .pulledAt("C_OpenSession", 2)
                .posts(1),
            Row("SoPinLocked", kPinBlocked).with(Fault::SoPinLocked).posts(1),
            Row("WrongSoPin", kTwoTriesLeft)
                .cms("encrypt", {{"text", std::string("rcode=0&rdata=") + kWrongSoPin}})
                .posts(1)
                .leavesCard(Card::SoTryUsed),
            // The unblocking's own session is closed last, and its close is its result;
            // the PIN is set by then.
            Row("SecondSessionCloseFails", kDeviceError)
                .with(Fault::CloseFails)
                .posts(1)
                .leavesCard(Card::PinSet),
            Row("Unblocked", OP_OK).posts(1).leavesCard(Card::PinSet),
        },
    })),
    rowName);

// ---- openCardGetCert ----

class OpenGetCertFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(OpenGetCertFaults, GivesTheRowsCodeAndLosesNothing) { run(openGetCert(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenGetCertFaults,
    ::testing::ValuesIn(rows({
        chooserStepRows(),
        firstStepRows(),
    })),
    rowName);

// ---- openCardCMS ----

class OpenCmsFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(OpenCmsFaults, GivesTheRowsCodeAndLosesNothing) { run(openCms(), GetParam()); }

// The reply's room: what the RA's answer text can hold is its bytes from the sixth on.
constexpr std::size_t kReplyRoomBytes = 500;

// The answer text of a refusal that the test RA fills with dots up to bytes, as the reply
// holds it.
std::string raAnswerFrom5(const std::string& text, std::size_t bytes) {
    std::string answer = "00000" + text;
    answer.resize(bytes, '.');
    return answer.substr(5, kReplyRoomBytes - 5);
}

Row raRefusal(const std::string& name, const std::string& code, RaText text) {
    return Row(name, OP_ERR_RA_REJECTED)
        .ra("refuse", {{"code", code}})
        .raRefusal(text, code + " refused by the test RA")
        .posts(2);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenCmsFaults,
    ::testing::ValuesIn(rows({
        secondStepCardRows(),
        cmsRows(std::string("rcode=0&rdata=") + demo_card::kNewCardPin, "rcode=0"),
        {
            Row("CardPulledAtTheLogin", kDeviceRemoved).pulledAt("C_Login").posts(1),
            Row("CardPulledAtTheSignature", kDeviceRemoved).pulledAt("C_Sign").posts(1),
            Row("PinLocked", kPinBlocked).with(Fault::UserPinLocked).posts(1),
            raRefusal("RaRefuses922", "-922", RaText::Connection),
            raRefusal("RaRefuses921", "-921", RaText::Connection),
            raRefusal("RaRefuses906", "-906", RaText::Connection),
            raRefusal("RaRefuses908", "-908", RaText::Cms),
            raRefusal("RaRefuses901", "-901", RaText::Cms),
            raRefusal("RaRefuses909", "-909", RaText::Ca),
            raRefusal("RaRefuses900", "-900", RaText::Ca),
            raRefusal("RaRefusesPositive", "5", RaText::Ca),
            Row("RaAnswersFiveBytes", OP_ERR_RA_REJECTED)
                .ra("plain", {{"text", "00000"}})
                .raRefusal(RaText::Ca, "")
                .posts(2),
            Row("RaAnswersCodeZeroAfterABlank", OP_ERR_RA_REJECTED)
                .ra("plain", {{"text", "00000 0 accepted?"}})
                .raRefusal(RaText::Ca, " 0 accepted?")
                .posts(2),
            Row("RaStatus500", OP_ERR_RA_HTTP)
                .ra("status", {{"code", "500"}})
                .httpStatus(500)
                .posts(2),
            Row("RaHangs", OP_ERR_RA_COM).ra("hang").comError(http::kHttpETimeout).posts(2),
            Row("RaClosesTheConnection", OP_ERR_RA_COM)
                .ra("close")
                .comError(http::kHttpEConnectionAborted)
                .posts(2),
            // An answer longer than the reply is read as its first 500 bytes: an acceptance
            // stays one, a refusal keeps its code and text.
            Row("RaAccepts600Bytes", OP_OK)
                .ra("verify", {{"card", demo_card::kNewCardRaName}, {"bytes", "600"}})
                .posts(2),
            Row("RaRefuses600Bytes", OP_ERR_RA_REJECTED)
                .ra("refuse", {{"code", "-906"}, {"bytes", "600"}})
                .raRefusal(RaText::Connection, raAnswerFrom5("-906 refused by the test RA", 600))
                .posts(2),
            // "cmsresp=AAA...": its sixth byte is no "0", and no number follows it.
            Row("RaAnswers501Bytes", OP_ERR_RA_REJECTED)
                .ra("size", {{"bytes", "501"}})
                .raRefusal(RaText::Ca, "sp=" + std::string(kReplyRoomBytes - 8, 'A'))
                .posts(2),
            Row("RaStatus404With2MiB", OP_ERR_RA_HTTP)
                .ra("status", {{"code", "404"}, {"bytes", std::to_string(2 << 20)}})
                .httpStatus(404)
                .posts(2),
            Row("SessionCloseFails", OP_OK).with(Fault::CloseFails).posts(2),
            Row("Opened", OP_OK).posts(2),
        },
    })),
    rowName);

// ---- resetToDefaultUserPIN ----

class ResetFaults : public FaultMatrixTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ResetFaults, GivesTheRowsCodeAndLosesNothing) { run(reset(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, ResetFaults,
    ::testing::ValuesIn(rows({
        chooserStepRows(),
        cmsRows(std::string("rcode=0&userpin=") + demo_card::kHolderResetPin + "&sopin=" + kSoPin,
                std::string("rcode=0&userpin=") + demo_card::kHolderResetPin),
        {
            Row("CardPulledAtTheSerialNumber", icc(ICC_ERR_TOKEN_INFO)).pulledAt("C_GetTokenInfo"),
            Row("CardPulledAtTheSoLogin", kDeviceRemoved).pulledAt("C_Login").posts(1),
            Row("SoPinLocked", kPinBlocked).with(Fault::SoPinLocked).posts(1),
            Row("WrongSoPin", kTwoTriesLeft)
                .cms("encrypt",
                     {{"text", std::string("rcode=0&userpin=") + demo_card::kHolderResetPin +
                                   "&sopin=" + kWrongSoPin}})
                .posts(1)
                .leavesCard(Card::SoTryUsed),
            Row("SecondSessionCloseFails", kDeviceError)
                .with(Fault::CloseFails)
                .posts(1)
                .leavesCard(Card::PinSet),
            Row("Reset", OP_OK).posts(1).leavesCard(Card::PinSet),
        },
    })),
    rowName);

}  // namespace
