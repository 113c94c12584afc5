// The card library core over the simulated card module.
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "card/icc_internal.h"
#include "support/icc_test.h"
#include "support/simcard_file.h"

namespace {

// Checks loading and freeing of the card module, the slot list, the reader search, card sessions,
// error mapping and object search against a simulated PKCS#11 module. A test builds the card in
// file, publishes it with write(), calls the library, and then compares result codes, the shared
// state in iccInitialized, iccSlotCount and iccSlotList, and the event counts the module recorded.
// An edit to file means nothing to the module until the next write(). Counts add up over the test,
// so an expected 2 includes the first event.
class CardCoreTest : public IccLibTest {
  protected:
    // Writes the card file as it stands now; the module reads it on every call.
    void write() { card.write(file); }
    long seen(const char* name) const { return card.observations().count(name); }

    simcard::TestCard card;
    simcard::CardFile file;
};

TEST_F(CardCoreTest, SecondInitReadsTheSlotListAgainWithoutLoading) {
    file.addSlot("Reader A");
    file.addSlot("Reader B", std::nullopt);
    file.addSlot("Reader C");
    write();

    std::int32_t count = -1;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(iccSlotCount, 2);
    EXPECT_EQ(iccSlotList[0], file.slots[0].id);
    EXPECT_EQ(iccSlotList[1], file.slots[2].id);

    // A card put into the middle reader takes list index 1, where Reader C stood before, because
    // readers without a card are left out of the list. A position is therefore good for the
    // listing it came from, and a later InitIccLib can move it.
    file.slots[1].token = simcard::Token{};
    write();
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(iccSlotList[1], file.slots[1].id);

    EXPECT_EQ(seen("load"), 1);
    EXPECT_EQ(seen("C_GetFunctionList"), 1);
    EXPECT_EQ(seen("C_Initialize"), 1);
    EXPECT_EQ(seen("C_GetSlotList"), 4);
}

TEST_F(CardCoreTest, InitAfterFreeLoadsAndInitialisesAgain) {
    file.addSlot("Reader A");
    write();
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    ASSERT_EQ(FreeIccLib(), ICC_OK);
    EXPECT_EQ(iccInitialized, 0);
    EXPECT_EQ(seen("finalize"), 1);
    EXPECT_EQ(seen("unload"), 1);

    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen("load"), 2);
    EXPECT_EQ(seen("C_GetFunctionList"), 2);
    EXPECT_EQ(seen("initialize"), 2);
}

TEST_F(CardCoreTest, FreeWithoutALoadedModuleIsRefused) {
    write();
    EXPECT_EQ(FreeIccLib(), ICC_ERR_MODULE_NOT_LOADED);
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(FreeIccLib(), ICC_OK);
    EXPECT_EQ(FreeIccLib(), ICC_ERR_MODULE_NOT_LOADED);
    EXPECT_EQ(seen("C_Finalize"), 1);
}

TEST_F(CardCoreTest, FailingGetFunctionListLeavesTheFlagClearAndUnloads) {
    file.addSlot("Reader A");
    file.faults.getFunctionListFails = true;
    write();
    std::int32_t count = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_ERR_MODULE_INIT);
    EXPECT_EQ(iccInitialized, 0);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(seen("unload"), 1);

    file.faults.getFunctionListFails = false;
    write();
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(seen("load"), 2);
    EXPECT_EQ(seen("C_Initialize"), 1);
}

// iccInitialized says that a module is loaded with its function list, not that C_Initialize
// worked. With the flag set, a later InitIccLib does not retry the initialisation. It takes
// FreeIccLib, which calls C_Finalize even here, to unload the module and let the next InitIccLib
// start over.
TEST_F(CardCoreTest, FailingInitializeKeepsTheFlagAndFreeStillUnloads) {
    file.addSlot("Reader A");
    file.faults.initializeFails = true;
    write();
    std::int32_t count = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_ERR_MODULE_INIT);
    EXPECT_EQ(iccInitialized, 1);

    // Straight to the slot list, which the uninitialised module refuses.
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 0);
    std::int32_t index = -1;
    EXPECT_EQ(FindSlotByReader("Reader A", &index), ICC_ERR_READER_NOT_FOUND);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(seen("load"), 1);
    EXPECT_EQ(seen("C_Initialize"), 1);

    EXPECT_EQ(FreeIccLib(), ICC_OK);
    EXPECT_EQ(seen("C_Finalize"), 1);
    EXPECT_EQ(seen("unload"), 1);
}

TEST_F(CardCoreTest, FailedListingShowsNoSlotAndKeepsTheOldList) {
    file.addSlot("Reader A");
    file.addSlot("Reader B");
    write();
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    ASSERT_EQ(count, 2);

    file.faults.getSlotListFails = true;
    write();
    // Reset to -1, so the 0 below must have been written by the call whose listing failed. The
    // caller's count and iccSlotCount then differ: 0 for the caller, 2 still in the shared list.
    count = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(iccSlotCount, 2);
    EXPECT_EQ(iccSlotList[1], file.slots[1].id);
}

TEST_F(CardCoreTest, NoTokenInAnyReader) {
    file.addSlot("Reader A", std::nullopt);
    file.addSlot("Reader B", std::nullopt);
    write();
    std::int32_t count = -1;
    EXPECT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, 0);
    std::int32_t index = -1;
    EXPECT_EQ(FindSlotByReader("Reader A", &index), ICC_ERR_READER_NOT_FOUND);
    EXPECT_EQ(FindSlotByReader("", &index), ICC_ERR_READER_NOT_FOUND);
    EXPECT_EQ(index, -1);
}

TEST_F(CardCoreTest, ModuleWithMoreSlotsThanTheListKeepsTheFirstForty) {
    // This makes 45 readers, named 0 to 44, against a list of 40. Names count from 0 and the
    // returned index from 1, so Reader 39 is found at index 40, and Reader 40, the first one cut
    // off, is not found.
    for (int i = 0; i < ICC_MAX_SLOTS + 5; ++i) file.addSlot("Reader " + std::to_string(i));
    write();
    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    EXPECT_EQ(count, ICC_MAX_SLOTS);
    EXPECT_EQ(iccSlotCount, ICC_MAX_SLOTS);
    EXPECT_EQ(iccSlotList[ICC_MAX_SLOTS - 1], file.slots[ICC_MAX_SLOTS - 1].id);

    std::int32_t index = -1;
    EXPECT_EQ(FindSlotByReader("Reader 39", &index), ICC_OK);
    EXPECT_EQ(index, 40);
    EXPECT_EQ(FindSlotByReader("Reader 40", &index), ICC_ERR_READER_NOT_FOUND);
}

// The slot text as the module fills the record: description and manufacturer, each
// blank-padded, then the low byte of the flags.
std::string slotText(const std::string& reader) {
    // reader may have at most 64 characters, since the unsigned subtraction would otherwise wrap
    // to a huge count. For the 17 characters of "Virtual Reader 01" it adds 47 blanks, and the
    // finished text is 64 + 32 + 1 = 97 characters long.
    std::string text = reader + std::string(64 - reader.size(), ' ');
    text += "Simcard" + std::string(32 - 7, ' ');
    text += static_cast<char>(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    return text;
}

struct ReaderCase {
    const char* name;
    std::string readerText;
    IccResult result;
    std::int32_t index;  // -1: left as it was
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class FindSlotByReaderTest : public CardCoreTest,
                             public ::testing::WithParamInterface<ReaderCase> {};

// No InitIccLib comes first, because FindSlotByReader loads the module and lists the slots itself.
// The comparison covers as many characters as the text has, in list order, so "Virtual Reader"
// stops at slot 1, while "Virtual Reader 01" fails there on its last character and matches slot 2.
TEST_P(FindSlotByReaderTest, FirstSlotWhoseRecordBeginsWithTheText) {
    file.addSlot("Virtual Reader 00");
    file.addSlot("Virtual Reader 01");
    file.addSlot("Other Reader");
    write();
    std::int32_t index = -1;
    EXPECT_EQ(FindSlotByReader(GetParam().readerText.c_str(), &index), GetParam().result);
    EXPECT_EQ(index, GetParam().index);
}

// The match runs over the slot record as one block, past the description into manufacturer and
// flags. In LongerThanTheDescription the text has 17 + 60 = 77 characters, and its 65th is a blank
// where the record has the S of "Simcard". LongerThanTheRecord has 97 + 200 = 297 characters, of
// which the first 97 agree.
const ReaderCase readerCases[] = {
    {"EmptyTextIsSlotOne", "", ICC_OK, 1},
    {"CommonPrefixGivesLowerIndex", "Virtual Reader", ICC_OK, 1},
    {"WholeName", "Virtual Reader 01", ICC_OK, 2},
    {"ThirdSlot", "Other", ICC_OK, 3},
    {"WholeSlotText", slotText("Virtual Reader 01"), ICC_OK, 2},
    {"CaseMatters", "virtual reader 00", ICC_ERR_READER_NOT_FOUND, -1},
    {"NoSuchReader", "Virtual Reader 02", ICC_ERR_READER_NOT_FOUND, -1},
    {"LongerThanTheDescription", "Virtual Reader 00" + std::string(60, ' '),
     ICC_ERR_READER_NOT_FOUND, -1},
    // Longer than the whole CK_SLOT_INFO record: compared with nothing beyond it.
    {"LongerThanTheRecord", slotText("Virtual Reader 00") + std::string(200, 'x'),
     ICC_ERR_READER_NOT_FOUND, -1},
};

INSTANTIATE_TEST_SUITE_P(Cases, FindSlotByReaderTest, ::testing::ValuesIn(readerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reader B in slot 2 would match, but the search goes in list order and gives up at the first slot
// whose record cannot be read, hence the single C_GetSlotInfo call.
TEST_F(CardCoreTest, FailingSlotInfoStopsTheSearchAtThatSlot) {
    file.addSlot("Reader A");
    file.addSlot("Reader B");
    file.faults.slotInfoFailsFor = file.slots[0].id;
    write();
    std::int32_t index = -1;
    EXPECT_EQ(FindSlotByReader("Reader B", &index), ICC_ERR_SLOT_INFO);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(seen("C_GetSlotInfo"), 1);
}

TEST_F(CardCoreTest, OpenAndCloseACardSession) {
    file.addSlot("Reader A", std::nullopt);
    file.addSlot("Reader B");
    write();
    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader("Reader B", &index), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->slotID, file.slots[1].id);
    EXPECT_EQ(seen("open_sessions"), 1);

    // Asks the module itself about the handle, since the record's own slotID could be right while
    // hSession belonged to another slot.
    CK_SESSION_INFO info{};
    ASSERT_EQ(iccFunctionList->C_GetSessionInfo(session->hSession, &info), CKR_OK);
    EXPECT_EQ(info.slotID, file.slots[1].id);
    EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);

    EXPECT_EQ(CloseCard(session), ICC_OK);
    EXPECT_EQ(seen("closed"), 1);
    EXPECT_EQ(seen("open_sessions"), 0);
}

TEST_F(CardCoreTest, FailedOpenLeavesTheCallersPointer) {
    file.addSlot("Reader A");
    write();
    IccSession* session = nullptr;
    // OpenCardSession does not load the module the way FindSlotByReader does, so one of
    // FindSlotByReader and InitIccLib has to run first.
    EXPECT_EQ(OpenCardSession(1, &session), ICC_ERR_MODULE_NOT_LOADED);

    std::int32_t count = 0;
    ASSERT_EQ(InitIccLib(&count), ICC_OK);
    // With one slot listed, 1 is the valid index, so 0, -1 and 2 are out of range. They get the
    // same code as an open the module refuses, but the C_OpenSession count shows that they never
    // reach the module.
    for (std::int32_t index : {0, -1, count + 1})
        EXPECT_EQ(OpenCardSession(index, &session), ICC_ERR_OPEN_SESSION) << index;
    EXPECT_EQ(seen("C_OpenSession"), 0);

    file.faults.openSessionFails = true;
    write();
    EXPECT_EQ(OpenCardSession(1, &session), ICC_ERR_OPEN_SESSION);
    EXPECT_EQ(session, nullptr);
}

TEST_F(CardCoreTest, CloseCardFreesTheRecordWhateverTheModuleSays) {
    file.addSlot("Reader A");
    file.faults.closeSessionFails = true;
    write();
    EXPECT_EQ(CloseCard(nullptr), ICC_ERR_BAD_SESSION);

    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader("Reader A", &index), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    EXPECT_TRUE(IsOpenIccSession(session));
    // The module refuses the close, yet CloseCard reports success and ends the record, so the
    // caller must drop the pointer whatever happened on the card.
    EXPECT_EQ(CloseCard(session), ICC_OK);
    EXPECT_FALSE(IsOpenIccSession(session));
    EXPECT_EQ(seen("C_CloseSession"), 1);

    // A second close of the same pointer is refused without touching the freed record.
    EXPECT_EQ(CloseCard(session), ICC_ERR_BAD_SESSION);
    IccSession neverOpened{};
    EXPECT_EQ(CloseCard(&neverOpened), ICC_ERR_BAD_SESSION);
    EXPECT_EQ(seen("C_CloseSession"), 1);
}

// A session record outlives the module load it was opened under. After FreeIccLib it no longer
// counts as open, but CloseCard still accepts it and returns ICC_OK, so the caller closes it as
// usual while the module's C_CloseSession is left uncalled.
TEST_F(CardCoreTest, CloseAfterFreeDoesNotCallTheUnloadedModule) {
    file.addSlot("Reader A");
    write();
    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader("Reader A", &index), ICC_OK);
    IccSession* stale = nullptr;
    ASSERT_EQ(OpenCardSession(index, &stale), ICC_OK);
    ASSERT_EQ(FreeIccLib(), ICC_OK);
    EXPECT_EQ(seen("closed"), 1);  // C_Finalize ended it
    EXPECT_FALSE(IsOpenIccSession(stale));

    // Under the next load the old handle may name a new session; it is left alone.
    ASSERT_EQ(FindSlotByReader("Reader A", &index), ICC_OK);
    IccSession* fresh = nullptr;
    ASSERT_EQ(OpenCardSession(index, &fresh), ICC_OK);
    EXPECT_FALSE(IsOpenIccSession(stale));
    EXPECT_TRUE(IsOpenIccSession(fresh));
    EXPECT_EQ(CloseCard(stale), ICC_OK);
    EXPECT_EQ(seen("C_CloseSession"), 0);
    EXPECT_EQ(seen("open_sessions"), 1);
    EXPECT_EQ(CloseCard(fresh), ICC_OK);
    EXPECT_EQ(seen("open_sessions"), 0);
}

struct DeviceErrorCase {
    const char* name;
    std::optional<unsigned long> deviceError;
    bool sessionInfoFails;
    IccResult result;
};

void PrintTo(const DeviceErrorCase& c, std::ostream* os) { *os << c.name; }

class MapCardErrorTest : public CardCoreTest,
                         public ::testing::WithParamInterface<DeviceErrorCase> {};

// MapCardError is given the code of a failed call and replaces it by the status word from the
// session info when both bits of 0x6000 are set there. 0x63C2 and 0x6983 contain both. 0x9000
// contains neither and 0x4000 just one, so CKR_PIN_INCORRECT comes back, as it does when the
// session info cannot be read.
TEST_P(MapCardErrorTest, StatusWordOnlyWhenTheModuleReportsOne) {
    file.addSlot("Reader A");
    file.faults.deviceError = GetParam().deviceError;
    file.faults.getSessionInfoFails = GetParam().sessionInfoFails;
    write();
    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader("Reader A", &index), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);
    EXPECT_EQ(MapCardError(session->hSession, CKR_PIN_INCORRECT), GetParam().result);
    EXPECT_EQ(CloseCard(session), ICC_OK);
}

const DeviceErrorCase deviceErrorCases[] = {
    {"TriesLeft", 0x63C2, false, 0x63C2},
    {"Blocked", 0x6983, false, 0x6983},
    {"BothBitsOnly", 0x6000, false, 0x6000},
    {"NormalCompletion", 0x9000, false, CKR_PIN_INCORRECT},
    {"Zero", 0, false, CKR_PIN_INCORRECT},
    {"OneBitOnly", 0x4000, false, CKR_PIN_INCORRECT},
    {"SessionInfoFails", 0x63C2, true, CKR_PIN_INCORRECT},
};

INSTANTIATE_TEST_SUITE_P(Cases, MapCardErrorTest, ::testing::ValuesIn(deviceErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reads CKA_ID back through the module. The length comes from ulValueLen, as PKCS#11 values carry
// no terminator. An ID over 64 bytes or a refused read gives an empty string, which then fails the
// caller's comparison.
std::string idOf(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    char id[64] = {};
    CK_ATTRIBUTE attribute{CKA_ID, id, sizeof id};
    if (iccFunctionList->C_GetAttributeValue(session, object, &attribute, 1) != CKR_OK) return {};
    return std::string(id, attribute.ulValueLen);
}

TEST_F(CardCoreTest, FindCardObjectsCollectsInOrderUpToTheRoom) {
    simcard::Token& token = file.addSlot("Reader A").token.value();
    token.addCertificate("C1", "\x30\x00");
    token.addPublicKey("K1", simcard::rsaKeyPem(0));
    token.addCertificate("C2", "\x30\x00");
    token.addCertificate("C3", "\x30\x00");
    write();
    std::int32_t index = 0;
    ASSERT_EQ(FindSlotByReader("Reader A", &index), ICC_OK);
    IccSession* session = nullptr;
    ASSERT_EQ(OpenCardSession(index, &session), ICC_OK);

    CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    CK_ATTRIBUTE byClass{CKA_CLASS, &certificate, sizeof certificate};
    CK_OBJECT_HANDLE handles[4] = {0, 0, 0, 0};
    CK_ULONG found = 99;
    EXPECT_EQ(FindCardObjects(session->hSession, &byClass, 1, handles, 4, &found), CKR_OK);
    ASSERT_EQ(found, 3u);
    EXPECT_EQ(idOf(session->hSession, handles[0]), "C1");
    EXPECT_EQ(idOf(session->hSession, handles[1]), "C2");
    EXPECT_EQ(idOf(session->hSession, handles[2]), "C3");

    // A smaller room is filled and nothing is written past it; the search still ends.
    CK_OBJECT_HANDLE small[3] = {0, 0, 777};
    EXPECT_EQ(FindCardObjects(session->hSession, &byClass, 1, small, 2, &found), CKR_OK);
    EXPECT_EQ(found, 2u);
    EXPECT_EQ(small[2], 777u);
    // Both searches are ended, the cut-short one included. PKCS#11 refuses a new search on a
    // session while an old one is active.
    EXPECT_EQ(seen("C_FindObjectsFinal"), 2);

    // A failed start shows as a failed end with nothing found.
    EXPECT_EQ(FindCardObjects(session->hSession + 1000, &byClass, 1, handles, 4, &found),
              CKR_SESSION_HANDLE_INVALID);
    // found held 2 from the search before, so this 0 was written by the failed call.
    EXPECT_EQ(found, 0u);
    EXPECT_EQ(CloseCard(session), ICC_OK);
}

}  // namespace
