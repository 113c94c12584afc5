// The card dialog over the test world's pcscd, vpcd readers and virtual cards, with the
// choice made by a chooser installed through the host hook. Reader lists that pcscd never
// gives come from a faulty SCardListReaders in front of pcsc-lite's.
#include <PCSC/winscard.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/card_dialog.h"
#include "platform/card_types.h"
#include "support/scoped_env.h"
#include "support/scripted_chooser.h"
#include "support/temp_dir.h"
#include "support/vcard.h"

namespace {

// While set, SCardListReaders reports these bytes, and their length, as the reader list.
const std::string* faultyReaderList = nullptr;

}  // namespace

// Ahead of pcsc-lite's own in the symbol search, so the dialog's calls come here.
extern "C" LONG SCardListReaders(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD size) {
    if (faultyReaderList == nullptr) {
        using ListReaders = LONG (*)(SCARDCONTEXT, LPCSTR, LPSTR, LPDWORD);
        static const auto real = reinterpret_cast<ListReaders>(dlsym(RTLD_NEXT, "SCardListReaders"));
        return real != nullptr ? real(context, groups, readers, size) : SCARD_F_INTERNAL_ERROR;
    }
    const auto length = static_cast<DWORD>(faultyReaderList->size());
    if (readers != nullptr) {
        if (*size < length) {
            *size = length;
            return SCARD_E_INSUFFICIENT_BUFFER;
        }
        std::memcpy(readers, faultyReaderList->data(), length);
    }
    *size = length;
    return SCARD_S_SUCCESS;
}

namespace {

using vedoro_test::ScriptedChooser;
using vedoro_test::VirtualCard;

constexpr char kAtrKnown[] = "3BB794008131FE6553504B32339000D1";
constexpr char kAtrOther[] = "3B8F800180318065B0850300EF120FFF";
// The system's title: its Big5 bytes, which are not valid in a UTF-8 or ASCII code page.
constexpr char kBig5Title[] = "\xBD\xD0\xBF\xEF\xBE\xDC IC \xA5\x64";
constexpr char kTitleUtf8[] = "\xE8\xAB\x8B\xE9\x81\xB8\xE6\x93\x87 IC \xE5\x8D\xA1";  // 請選擇 IC 卡

class CardDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("VEDORO_CARD_TYPES", dir.file("card-types").c_str(), 1);
        const unsigned char atr[] = {0x3B, 0xB7, 0x94, 0x00, 0x81, 0x31, 0xFE, 0x65,
                                     0x53, 0x50, 0x4B, 0x32, 0x33, 0x90, 0x00, 0xD1};
        unsigned char mask[sizeof atr];
        std::memset(mask, 0xFF, sizeof mask);
        ASSERT_EQ(platform::card_types::introduceCardType("Known Card", atr, mask, sizeof atr), SCARD_S_SUCCESS);
        ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context), SCARD_S_SUCCESS)
            << "is the test world's pcscd running?";
        request.context = context;
        request.title = kBig5Title;
        request.flags = platform::SC_DLG_MINIMAL_UI;
        request.reader = reader;
        request.readerRoom = sizeof reader;
        request.card = card;
        request.cardRoom = sizeof card;
        std::memset(reader, 'r', sizeof reader);
        std::memset(card, 'c', sizeof card);
    }
    void TearDown() override {
        if (request.cardHandle != 0) SCardDisconnect(request.cardHandle, SCARD_LEAVE_CARD);
        if (context != 0) SCardReleaseContext(context);
        unsetenv("VEDORO_CARD_TYPES");
    }

    std::unique_ptr<VirtualCard> insert(int readerIndex, const char* atr) {
        auto vcard = std::make_unique<VirtualCard>(readerIndex, atr);
        EXPECT_TRUE(vcard->insert()) << "no card seen in " << vcard->reader();
        return vcard;
    }

    void expectUntouched() {
        EXPECT_EQ(reader[0], 'r');
        EXPECT_EQ(card[0], 'c');
        EXPECT_EQ(request.cardHandle, 0);
    }

    vedoro_test::TempDir dir;
    SCARDCONTEXT context = 0;
    platform::OpenCardName request;
    char reader[256];
    char card[256];
};

TEST_F(CardDialogTest, MinimalUiTakesTheOnlyCardWithoutAsking) {
    auto vcard = insert(0, kAtrKnown);
    ScriptedChooser chooser(-1);
    request.preferredProtocols = SCARD_PROTOCOL_T1;

    ASSERT_EQ(platform::getOpenCardName(request), SCARD_S_SUCCESS);
    EXPECT_FALSE(chooser.asked());
    EXPECT_STREQ(reader, vcard->reader().c_str());
    EXPECT_STREQ(card, "Known Card");
    EXPECT_EQ(request.activeProtocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    // The handle is a live connection to that card.
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr, state = 0, protocol = 0, nameLength = 0;
    EXPECT_EQ(SCardStatus(request.cardHandle, nullptr, &nameLength, &state, &protocol, atr, &atrLength),
              SCARD_S_SUCCESS);
    EXPECT_EQ(atrLength, 16u);
}

TEST_F(CardDialogTest, SeveralCardsAreOfferedWithTitleAndNamesAndTheChoiceIsTaken) {
    auto first = insert(0, kAtrKnown);
    auto second = insert(2, kAtrOther);
    ScriptedChooser chooser(1);

    ASSERT_EQ(platform::getOpenCardName(request), SCARD_S_SUCCESS);
    ASSERT_EQ(chooser.calls().size(), 1u);
    const auto& offered = chooser.calls()[0];
    EXPECT_EQ(offered.title, kTitleUtf8);
    ASSERT_EQ(offered.entries.size(), 2u);
    EXPECT_EQ(offered.entries[0], std::make_pair(first->reader(), std::string("Known Card")));
    EXPECT_EQ(offered.entries[1], std::make_pair(second->reader(), std::string()));
    EXPECT_STREQ(reader, second->reader().c_str());
    EXPECT_STREQ(card, "");
    EXPECT_NE(request.cardHandle, 0);
}

TEST_F(CardDialogTest, TitleInTheAnsiCodePageIsShownAsItIs) {
    auto vcard = insert(0, kAtrKnown);
    ScriptedChooser chooser(0);
    request.flags = platform::SC_DLG_FORCE_UI | platform::SC_DLG_MINIMAL_UI;
    request.title = kTitleUtf8;  // the tests run with a UTF-8 locale

    ASSERT_EQ(platform::getOpenCardName(request), SCARD_S_SUCCESS);
    ASSERT_EQ(chooser.calls().size(), 1u);  // forced: asked even for one card
    EXPECT_EQ(chooser.calls()[0].title, kTitleUtf8);
}

TEST_F(CardDialogTest, RefusalsLeaveTheRequestUntouched) {
    auto first = insert(0, kAtrKnown);
    auto second = insert(1, kAtrOther);
    struct Case {
        const char* what;
        int answer;
        DWORD flags;
        DWORD readerRoom;
        DWORD cardRoom;
        LONG expected;
    } cases[] = {
        {"cancel", -1, platform::SC_DLG_MINIMAL_UI, 256, 256, SCARD_W_CANCELLED_BY_USER},
        {"index past the list", 2, platform::SC_DLG_MINIMAL_UI, 256, 256, SCARD_E_INVALID_VALUE},
        {"no UI with two cards", 0, platform::SC_DLG_NO_UI, 256, 256, SCARD_E_NO_SMARTCARD},
        // "Vedoro Virtual A 00 00" is 22 bytes and needs 23 with its terminator.
        {"reader room one short", 0, platform::SC_DLG_MINIMAL_UI, 22, 256, SCARD_E_INSUFFICIENT_BUFFER},
        {"card room one short", 0, platform::SC_DLG_MINIMAL_UI, 256, 10, SCARD_E_INSUFFICIENT_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedChooser chooser(c.answer);
        request.flags = c.flags;
        request.readerRoom = c.readerRoom;
        request.cardRoom = c.cardRoom;
        EXPECT_EQ(platform::getOpenCardName(request), c.expected);
        expectUntouched();
    }
}

TEST_F(CardDialogTest, WaitsWhileNoCardIsPresentAndAsksAgain) {
    std::unique_ptr<VirtualCard> late;
    ScriptedChooser chooser([&](int call, const vedoro_test::ChooserCall& offered) {
        if (!offered.entries.empty()) return 0;
        if (call == 0) {
            late = std::make_unique<VirtualCard>(3, kAtrKnown);
            late->insert();
        }
        return 0;  // no card yet: wait
    });

    ASSERT_EQ(platform::getOpenCardName(request), SCARD_S_SUCCESS);
    // Asked once with nothing to offer; the card that came is then the only one and
    // is taken as the minimal UI takes it.
    ASSERT_EQ(chooser.calls().size(), 1u);
    EXPECT_TRUE(chooser.calls()[0].entries.empty());
    ASSERT_TRUE(late);
    EXPECT_STREQ(reader, late->reader().c_str());
}

TEST_F(CardDialogTest, CancelWhileWaitingForACard) {
    ScriptedChooser chooser(-1);
    EXPECT_EQ(platform::getOpenCardName(request), SCARD_W_CANCELLED_BY_USER);
    ASSERT_EQ(chooser.calls().size(), 1u);
    EXPECT_TRUE(chooser.calls()[0].entries.empty());
    expectUntouched();
}

// A list is read as far as the length PC/SC reported and no further; a list that does not
// end in zero bytes is its text up to that length. The chooser, which cancels, shows which
// readers with a card the dialog found; pcscd refuses to watch a reader it does not know.
TEST_F(CardDialogTest, ReaderListsAreReadWithinTheirReportedLength) {
    auto known = insert(0, kAtrKnown);
    auto other = insert(1, kAtrOther);
    const std::string name = known->reader();
    const std::string otherName = other->reader();
    const std::string zero(1, '\0');
    using Offered = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        std::string list;
        LONG result;
        Offered offered;
    } cases[] = {
        {"unterminated one byte", "A", SCARD_E_UNKNOWN_READER, {}},
        {"empty", "", SCARD_W_CANCELLED_BY_USER, {}},
        {"empty, one zero", zero, SCARD_W_CANCELLED_BY_USER, {}},
        {"a name without its zeros", name, SCARD_W_CANCELLED_BY_USER, {{name, "Known Card"}}},
        {"the last name without its zero", name + zero + otherName, SCARD_W_CANCELLED_BY_USER,
         {{name, "Known Card"}, {otherName, ""}}},
        {"terminated", name + zero + zero, SCARD_W_CANCELLED_BY_USER, {{name, "Known Card"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        faultyReaderList = &c.list;
        ScriptedChooser chooser(-1);
        request.flags = platform::SC_DLG_FORCE_UI;
        EXPECT_EQ(platform::getOpenCardName(request), c.result);
        faultyReaderList = nullptr;
        if (c.result == SCARD_W_CANCELLED_BY_USER) {
            ASSERT_EQ(chooser.calls().size(), 1u);
            EXPECT_EQ(chooser.calls()[0].entries, c.offered);
        } else {
            EXPECT_FALSE(chooser.asked());
        }
        expectUntouched();
    }
}

TEST_F(CardDialogTest, WithoutAHookOrADisplayADialogCannotBeShown) {
    auto first = insert(0, kAtrKnown);
    auto second = insert(1, kAtrOther);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(platform::getOpenCardName(request), SCARD_E_SYSTEM_CANCELLED);
    expectUntouched();
}

// Without a host chooser the desktop dialog is asked, and it gets the reader and card-type
// names as list rows on its standard input, never as arguments, where a name that begins
// with "--" would be an option of the dialog program ("--gtk-module=PATH" makes it load
// that library). A line break in a name would start a cell of its own: it is shown as a
// space. A stand-in for the dialog program records its arguments and input and picks the
// second row; asked a second time, it cancels.
TEST_F(CardDialogTest, NamesReachTheDesktopDialogAsRowsNeverAsOptions) {
    const std::string hostile = "--gtk-module=" + dir.file("module.so") + "\r9\rforged";
    std::ofstream(dir.file("card-types"), std::ios::app)
        << hostile << '\t' << kAtrOther << '\t' << std::string(2 * 16, 'F') << '\n';
    auto first = insert(0, kAtrKnown);
    auto second = insert(2, kAtrOther);

    const std::string bin = dir.file("bin");
    ASSERT_TRUE(std::filesystem::create_directory(bin));
    std::ofstream(bin + "/zenity") << "#!/bin/sh\n"
                                      "[ -e \"$RECORD/args\" ] && exit 1\n"
                                      "printf '%s\\0' \"$@\" > \"$RECORD/args\"\n"
                                      "timeout 5 cat > \"$RECORD/input\"\n"
                                      "echo 1\n";
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    vedoro_test::ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
    vedoro_test::ScopedEnv record("RECORD", dir.path().c_str());
    vedoro_test::ScopedEnv display("DISPLAY", ":stand-in");

    const LONG result = platform::getOpenCardName(request);

    std::vector<std::string> args;
    std::ifstream recorded(dir.file("args"));
    for (std::string arg; std::getline(recorded, arg, '\0');) args.push_back(arg);
    ASSERT_FALSE(args.empty()) << "the dialog program was not run";
    EXPECT_EQ(args[0], "--list");
    for (const std::string& arg : args) {
        EXPECT_EQ(arg.rfind("--", 0), 0u) << "an argument that is not an option: " << arg;
        for (const std::string& name : {first->reader(), second->reader(),
                                        std::string("Known Card"), std::string("--gtk-module=")})
            EXPECT_EQ(arg.find(name), std::string::npos) << "a name in the arguments: " << arg;
    }
    std::ifstream input(dir.file("input"), std::ios::binary);
    const std::string rows{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rows, "0\n" + first->reader() + "\nKnown Card\n1\n" + second->reader() +
                        "\n--gtk-module=" + dir.file("module.so") + " 9 forged\n");
    ASSERT_EQ(result, SCARD_S_SUCCESS);
    EXPECT_STREQ(reader, second->reader().c_str());
    EXPECT_EQ(std::string(card), hostile);
}

}  // namespace
