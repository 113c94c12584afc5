// GetSlotCardType and the slot text over the simulated card module; no PC/SC needed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "card/icc.h"
#include "card/icc_internal.h"
#include "support/simcard_file.h"

namespace {

// The tests write the slot file first and load the module afterwards, since the slots and faults
// have to be in place when InitIccLib counts them. TearDown unloads the module, so each test loads
// its own file.
class SlotTypeTest : public ::testing::Test {
protected:
    void TearDown() override { FreeIccLib(); }

    // One slot per model, in order, after the reader "Reader NN".
    void writeSlots(std::initializer_list<const char*> models) {
        int n = 0;
        for (const char* model : models) {
            simcard::Token token;
            token.model = model;
            // Names count from 0 while slot indexes count from 1, so slot 1 is "Reader 0".
            file.addSlot("Reader " + std::to_string(n++), token);
        }
        card.write(file);
        std::int32_t count = 0;
        ASSERT_EQ(InitIccLib(&count), ICC_OK);
        ASSERT_EQ(count, static_cast<std::int32_t>(models.size()));
    }

    simcard::TestCard card;
    simcard::CardFile file;
};

TEST_F(SlotTypeTest, ModelNamesTheCardType) {
    // Three models share one name, so the name cannot be turned back into a model. The unknown
    // model X7 fails and leaves both lengths and the name buffer as they were.
    struct Case {
        const char* model;
        IccResult result;
        const char* name;
    } cases[] = {
        {"G7", ICC_OK, "ZRV Tessor Card 32K"},
        {"C2", ICC_OK, "Oskavel Brenmark Peloma 32K"},
        {"T4", ICC_OK, "STARCOS SPK 2.3"},
        {"C5", ICC_OK, "ZRV Quillon Card 32K"},
        {"G3", ICC_OK, "Oskavel Brenmark Tavrin PKI 32K"},
        {"T6", ICC_OK, "Oskavel Brenmark Tavrin PKI 32K"},
        {"C9", ICC_OK, "Oskavel Brenmark Tavrin PKI 32K"},
        {"X7", ICC_ERR_UNKNOWN_TOKEN, ""},
    };
    writeSlots({"G7", "C2", "T4", "C5", "G3", "T6", "C9", "X7"});
    for (std::int32_t i = 0; i < 8; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.model);
        char text[256], name[64];
        // The filler shows whether the name buffer was written: it must survive the failing case
        // and be replaced by zeros behind the name in the others.
        std::memset(name, '#', sizeof name);
        std::int32_t textLength = sizeof text, nameLength = sizeof name;
        ASSERT_EQ(GetSlotCardType(i + 1, text, &textLength, name, &nameLength), c.result);
        if (c.result != ICC_OK) {
            EXPECT_EQ(textLength, 256);
            EXPECT_EQ(nameLength, 64);
            EXPECT_EQ(name[0], '#');
            continue;
        }
        EXPECT_EQ(std::string(name, static_cast<std::size_t>(nameLength)), c.name);
        EXPECT_EQ(name[nameLength], '\0');  // the rest of the room is zeroed
        // 64 + 32 blank-padded characters, then the flags' low byte (token present,
        // removable, hardware slot) and the zero after it.
        ASSERT_EQ(textLength, 97);
        // The ninth character is the first blank of the padding, which shows that the reader name
        // is not followed by a zero.
        EXPECT_EQ(std::string(text, 9), "Reader " + std::to_string(i) + " ");
        EXPECT_EQ(static_cast<unsigned char>(text[96]), 0x07);
    }
}

TEST_F(SlotTypeTest, BufferRules) {
    writeSlots({"G7"});
    // The slot text has 64 + 32 + 1 = 97 characters and the name has 19; neither count includes a
    // terminator.
    constexpr std::int32_t L1 = 97, L2 = 19;  // "ZRV Tessor Card 32K"
    struct Case {
        const char* what;
        bool textBuffer, nameBuffer;
        std::int32_t textRoom, nameRoom;
        IccResult result;
        bool written;
    } cases[] = {
        {"size query, null name buffer", true, false, 5, 5, ICC_OK, false},
        {"size query, null text buffer", false, true, 5, 5, ICC_OK, false},
        {"rooms exactly the lengths", true, true, L1, L2, ICC_OK, true},
        {"text room one short", true, true, L1 - 1, 64, ICC_ERR_NAME_BUFFER_SMALL, false},
        {"name room one short", true, true, 256, L2 - 1, ICC_ERR_NAME_BUFFER_SMALL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Larger than any room announced below, so a write past the room lands on filler and is
        // seen instead of running over the stack.
        char text[300], name[100];
        std::memset(text, '#', sizeof text);
        std::memset(name, '#', sizeof name);
        std::int32_t textLength = c.textRoom, nameLength = c.nameRoom;
        EXPECT_EQ(GetSlotCardType(1, c.textBuffer ? text : nullptr, &textLength,
                                  c.nameBuffer ? name : nullptr, &nameLength),
                  c.result);
        // Both needed lengths come back in all five cases, also when just one room was too small,
        // so a caller can allocate both buffers after a single failure.
        EXPECT_EQ(textLength, L1);
        EXPECT_EQ(nameLength, L2);
        if (c.written) {
            // "Reader 0" and 56 blanks fill the 64 characters of the description, "Simcard" and 25
            // blanks the 32 of the manufacturer, and the flag byte ends the text.
            const std::string slotText = "Reader 0" + std::string(56, ' ') + "Simcard" +
                                         std::string(25, ' ') + '\x07';
            EXPECT_EQ(std::string(text, L1), slotText);
            EXPECT_EQ(std::memcmp(name, "ZRV Tessor Card 32K", L2), 0);
            // No terminator is added beyond the room.
            EXPECT_EQ(text[L1], '#');
            EXPECT_EQ(name[L2], '#');
        } else {
            EXPECT_EQ(text[0], '#');
            EXPECT_EQ(name[0], '#');
        }
    }
}

TEST_F(SlotTypeTest, QueryFailuresLeaveBuffersAndLengthsAlone) {
    // The faults are given by slot ID, not by index: 10 hits the slot at index 1 and 11 the one at
    // index 2. They must be set before card.write.
    file.faults.slotInfoFailsFor = 10;
    file.faults.tokenInfoFailsFor = 11;
    file.addSlot("Reader 0");
    file.addSlot("Reader 1");
    card.write(file);
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    ASSERT_EQ(count, 2);
    struct Case {
        std::int32_t index;
        IccResult result;
    } cases[] = {{1, ICC_ERR_SLOT_INFO}, {2, ICC_ERR_TOKEN_INFO}, {0, ICC_ERR_SLOT_INFO}, {3, ICC_ERR_SLOT_INFO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        char text[8] = "#######", name[8] = "#######";
        std::int32_t textLength = 8, nameLength = 8;
        // A size query fails alike.
        EXPECT_EQ(GetSlotCardType(c.index, nullptr, &textLength, nullptr, &nameLength), c.result);
        EXPECT_EQ(GetSlotCardType(c.index, text, &textLength, name, &nameLength), c.result);
        // Unlike a room that is too small, a failed query does not store needed lengths.
        EXPECT_EQ(textLength, 8);
        EXPECT_EQ(nameLength, 8);
        EXPECT_STREQ(text, "#######");
        EXPECT_STREQ(name, "#######");
    }
}

TEST_F(SlotTypeTest, SavedSlotTextFindsTheSameSlotInALaterRun) {
    // Two slots of the same reader name: only the whole text tells them apart.
    file.addSlot("Reader 0");
    // The manufacturer is part of the slot text, so the texts of slots 1 and 2 differ from
    // character 64 on although their first 64 characters are the same.
    file.addSlot("Reader 0").manufacturer = "Other maker";
    file.addSlot("Reader 1");
    card.write(file);
    std::int32_t index = 0;
    // A bare reader name finds the first slot that carries it, so slot 2 cannot be reached this
    // way.
    ASSERT_EQ(FindSlotByReader("Reader 0", &index), ICC_OK);
    ASSERT_EQ(index, 1);

    // Room for 256 characters plus the terminator that is added below, which would still fit if
    // the text filled the whole room.
    char text[257];
    char name[64];
    std::int32_t textLength = 256, nameLength = sizeof name;
    ASSERT_EQ(GetSlotCardType(2, text, &textLength, name, &nameLength), ICC_OK);
    text[textLength] = '\0';  // terminated by the caller at the returned length
    // Unloading here makes the next lookup load the module afresh, as a new run of the program
    // would.
    ASSERT_EQ(FreeIccLib(), ICC_OK);

    // Cleared so that a result from the earlier lookup cannot pass for the new one.
    index = 0;
    ASSERT_EQ(FindSlotByReader(text, &index), ICC_OK);
    EXPECT_EQ(index, 2);
}

}  // namespace
