// SelectCard over the test world's pcscd, vpcd readers and virtual cards, with the
// simulated module naming its slots after the readers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "card/icc.h"
#include "card/icc_internal.h"
#include "card/icc_pcsc.h"
#include "platform/card_types.h"
#include "support/scripted_chooser.h"
#include "support/simcard_file.h"
#include "support/temp_dir.h"
#include "support/vcard.h"

namespace {

using vedoro_test::ScriptedChooser;
using vedoro_test::VirtualCard;
using vedoro_test::virtualReaderName;

// Neither a slot index used here nor the 0 that some failures store, so the tests can tell an
// index left alone from one set to zero.
constexpr std::int32_t kUntouched = 77;

// Writes the high half of each byte first, so 0x3B becomes "3B", the text form in which
// VirtualCard takes its ATR.
std::string hexOf(const unsigned char* bytes, std::int32_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (std::int32_t i = 0; i < length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// Each test decides separately which slots the module lists and which readers hold a card;
// SelectCard has to bring the two together by reader name.
class SelectCardTest : public ::testing::Test {
protected:
    // The path lies in the test's own temporary directory, so card types registered by one test do
    // not show up in the list another test reads.
    void SetUp() override { setenv("VEDORO_CARD_TYPES", store.file("card-types").c_str(), 1); }
    void TearDown() override {
        // Unloads the module so that the next test starts from its own slot file.
        FreeIccLib();
        unsetenv("VEDORO_CARD_TYPES");
    }

    // The module's slots: reader B 00 00 first, so that indexes differ from reader order.
    void writeSlots(std::initializer_list<int> readers) {
        for (int r : readers) file.addSlot(virtualReaderName(r));
        card.write(file);
    }

    // Uses EXPECT because gtest's fatal ASSERT macros need a function that returns void. Callers
    // keep the returned pointer for as long as the card has to stay in the reader.
    std::unique_ptr<VirtualCard> insert(int reader, const CardTypeRecord& type) {
        auto vcard = std::make_unique<VirtualCard>(reader, hexOf(type.atr, type.atrLength));
        EXPECT_TRUE(vcard->insert()) << vcard->reader();
        return vcard;
    }

    vedoro_test::TempDir store;
    simcard::TestCard card;
    simcard::CardFile file;
};

TEST_F(SelectCardTest, OneCardIsTakenWithoutADialog) {
    writeSlots({2, 0});
    auto vcard = insert(0, cardTypeTable[0]);
    // A scripted choice of -1 cancels, so a dialog shown by mistake would also turn the result
    // into a failure.
    ScriptedChooser chooser(-1);
    std::int32_t index = kUntouched;
    ASSERT_EQ(SelectCard(&index), ICC_OK);
    EXPECT_FALSE(chooser.asked());
    EXPECT_EQ(index, 2);
}

TEST_F(SelectCardTest, TheChosenReadersSlotIsFound) {
    writeSlots({2, 0, 1});
    auto first = insert(0, cardTypeTable[2]);
    auto second = insert(1, cardTypeTable[5]);
    // Choice 1 is the second card offered, the one in reader 1. Its slot was written third, so the
    // expected index is 3, and passing on the dialog's own position would fail.
    ScriptedChooser chooser(1);
    std::int32_t index = kUntouched;
    ASSERT_EQ(SelectCard(&index), ICC_OK);
    ASSERT_EQ(chooser.calls().size(), 1u);
    EXPECT_EQ(chooser.calls()[0].title, "\xE8\xAB\x8B\xE9\x81\xB8\xE6\x93\x87 IC \xE5\x8D\xA1");
    EXPECT_EQ(index, 3);
}

TEST_F(SelectCardTest, TheDialogSharesTheCardAndLeavesItAsItWas) {
    writeSlots({0});
    auto vcard = insert(0, cardTypeTable[0]);
    SCARDCONTEXT rawContext = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &rawContext),
              SCARD_S_SUCCESS);
    // Declared before the card's owner and so destroyed after it: the card is disconnected while
    // its context is still valid.
    icc::ContextOwner context{icc::PcscHandle<SCARDCONTEXT>(rawContext)};
    SCARDHANDLE rawCard = 0;
    DWORD protocol = 0;
    ASSERT_EQ(SCardConnect(rawContext, vcard->reader().c_str(), SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &rawCard, &protocol),
              SCARD_S_SUCCESS);
    icc::CardOwner held{icc::PcscHandle<SCARDHANDLE>(rawCard)};

    // With our connection open the dialog can only connect in shared mode.
    std::int32_t index = kUntouched;
    ASSERT_EQ(SelectCard(&index), ICC_OK);
    EXPECT_EQ(index, 1);

    // A reset or power-down when the dialog let go would show on our connection.
    char reader[256];
    DWORD readerLength = sizeof reader, state = 0, activeProtocol = 0;
    unsigned char atr[MAX_ATR_SIZE];
    DWORD atrLength = sizeof atr;
    // Asks through the connection opened before SelectCard, since a new connection would not
    // report a reset that happened earlier.
    EXPECT_EQ(SCardStatus(rawCard, reader, &readerLength, &state, &activeProtocol, atr, &atrLength),
              SCARD_S_SUCCESS);
}

TEST_F(SelectCardTest, CancelLeavesTheSlotIndexAlone) {
    writeSlots({0, 1});
    auto first = insert(0, cardTypeTable[0]);
    auto second = insert(1, cardTypeTable[1]);
    ScriptedChooser chooser(-1);
    // A cancel keeps the caller's index, whereas the two failures tested below, a reader without a
    // slot and a module that does not load, set it to 0.
    std::int32_t index = kUntouched;
    EXPECT_EQ(SelectCard(&index), static_cast<IccResult>(SCARD_W_CANCELLED_BY_USER));
    EXPECT_EQ(index, kUntouched);
    EXPECT_TRUE(chooser.asked());
}

TEST_F(SelectCardTest, AReaderWithoutASlotGivesReaderNotFoundAndIndexZero) {
    // The card sits in reader 0 but the module knows just reader 2, so the choice succeeds and the
    // slot lookup after it fails.
    writeSlots({2});
    auto vcard = insert(0, cardTypeTable[0]);
    std::int32_t index = kUntouched;
    EXPECT_EQ(SelectCard(&index), ICC_ERR_READER_NOT_FOUND);
    EXPECT_EQ(index, 0);
}

TEST_F(SelectCardTest, AModuleThatCannotBeLoadedGivesIndexZero) {
    writeSlots({0});
    auto vcard = insert(0, cardTypeTable[0]);
    // The module name is a global that later tests in this process use too. The whole array is
    // saved, and the checks before the restore are EXPECTs, so a failed one does not skip it.
    char saved[sizeof iccModuleName];
    std::memcpy(saved, iccModuleName, sizeof saved);
    std::strcpy(iccModuleName, "libvedoro-no-such-module.so");
    std::int32_t index = kUntouched;
    EXPECT_EQ(SelectCard(&index), ICC_ERR_MODULE_NOT_LOADED);
    EXPECT_EQ(index, 0);
    std::memcpy(iccModuleName, saved, sizeof saved);
}

TEST_F(SelectCardTest, RegistersFiveCardTypesWithMaskedAtrsAndTheDialogNamesCards) {
    writeSlots({0, 1});
    // A card of record 3 whose varying bytes differ from the build's ATR.
    CardTypeRecord tessor = cardTypeTable[2];
    // XOR with a non-zero value is sure to change the byte. The card can still be recognised
    // because record 3's mask leaves out bytes 2 and 16.
    tessor.atr[2] ^= 0x5A;
    tessor.atr[16] ^= 0xA5;
    auto first = insert(0, cardTypeTable[0]);
    auto second = insert(1, tessor);
    ScriptedChooser chooser(-1);
    std::int32_t index = kUntouched;
    // The result is ignored because the scripted cancel makes it a failure; the registered types
    // and the dialog's entries are what counts here.
    SelectCard(&index);

    auto types = platform::card_types::listCardTypes();
    // Record numbers counted from 1, in the order in which the types are listed; record 5 is not
    // among them. The first entry, 1, stands for cardTypeTable[0], which is registered under a
    // name other than the record's own.
    const int order[] = {1, 4, 3, 2, 6};
    ASSERT_EQ(types.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const CardTypeRecord& record = cardTypeTable[order[i] - 1];
        SCOPED_TRACE(record.name);
        EXPECT_EQ(types[i].name, order[i] == 1 ? "StarCOS SPK 2.3" : record.name);
        ASSERT_EQ(types[i].atr.size(), static_cast<std::size_t>(record.atrLength));
        for (std::int32_t b = 0; b < record.atrLength; ++b) {
            EXPECT_EQ(types[i].mask[b], record.atrMask[b]);
            // Bytes outside the mask are stored as zero, not as the record's ATR has them.
            EXPECT_EQ(types[i].atr[b], record.atrMask[b] ? record.atr[b] : 0) << "byte " << b;
        }
    }
    ASSERT_EQ(chooser.calls().size(), 1u);
    const auto& offered = chooser.calls()[0].entries;
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].second, "StarCOS SPK 2.3");
    // The altered card gets its name through the masked comparison; an exact comparison of ATRs
    // would not have found it.
    EXPECT_EQ(offered[1].second, "ZRV Tessor Card 32K");
}

}  // namespace
