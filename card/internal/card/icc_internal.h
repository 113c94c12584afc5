// Inside IccLib: the process-wide state and the helpers that the card sources share.
// Tests include it to look at the state; nothing outside card/ and tests/ does.
#pragma once

#include <PCSC/winscard.h>
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

#include "card/icc.h"
#include "platform/library.h"

// File name of the PKCS#11 module, a setting of the build.
extern char iccModuleName[100];
// Set on every load attempt and never cleared.
extern platform::LibraryHandle iccModule;
extern CK_FUNCTION_LIST_PTR iccFunctionList;
// Set once the function list is obtained, before C_Initialize; cleared by FreeIccLib.
// While it is set nothing loads the module again and calls may go through the list.
extern std::int32_t iccInitialized;

constexpr std::int32_t ICC_MAX_SLOTS = 40;
// The slots that hold a token, as the last successful listing reported them.
extern CK_SLOT_ID iccSlotList[ICC_MAX_SLOTS];
extern std::int32_t iccSlotCount;

// Room that the card operations give each object search.
constexpr CK_ULONG ICC_MAX_OBJECTS = 32;

// After a failed PKCS#11 call: the card's status word when the module reports an ISO 7816
// warning or error word in ulDeviceError (both bits of 0x6000 set), otherwise rv. The
// session must still be open.
IccResult MapCardError(CK_SESSION_HANDLE hSession, CK_RV rv);

// One object search: stores the matching handles in order, at most `room` of them, and
// gives the CK_RV of C_FindObjectsFinal. Matches beyond the room are not collected.
CK_RV FindCardObjects(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* objectTemplate,
                      CK_ULONG attributeCount, CK_OBJECT_HANDLE* handles, CK_ULONG room,
                      CK_ULONG* found);

// True for a record that OpenCardSession handed out and CloseCard has not yet freed, whose
// session belongs to the module as it is loaded now (not ended by a FreeIccLib since).
bool IsOpenIccSession(const IccSession* session);

// The raw APDU path: a certificate file of a "G" token read through its PC/SC card handle.
IccResult ReadCertificateFile(long cardHandle, CertKind kind, unsigned char* buffer,
                              std::int32_t* length);

// Card types, registered with the card-type store by SelectCard and named by
// GetSlotCardType. The sixth record's name is the longest, 36 characters with room for
// its terminator; every record has that room.
constexpr std::size_t ICC_CARD_NAME_ROOM = 36;
constexpr std::size_t ICC_ATR_ROOM = 36;
constexpr std::size_t ICC_CARD_TYPE_COUNT = 6;
struct CardTypeRecord {
    char name[ICC_CARD_NAME_ROOM];
    unsigned char atr[ICC_ATR_ROOM];
    std::int32_t atrLength;
    unsigned char atrMask[ICC_ATR_ROOM];
};
extern const CardTypeRecord cardTypeTable[ICC_CARD_TYPE_COUNT];

// Registers records 1, 4, 3, 2 and 6 with the card-type store (in place of the smart-card
// database of the PC/SC context); the results are nobody's business.
void RegisterCardTypes(SCARDCONTEXT context);

// The raw APDU path. The response of the last command, data then SW1 SW2, and its length.
constexpr std::int32_t ICC_RESPONSE_ROOM = 1024;
extern unsigned char iccResponse[ICC_RESPONSE_ROOM];
extern std::int32_t iccResponseLength;

// Sends one command with T=1 and turns the status word into a card result code.
IccResult TransmitApdu(long cardHandle, const unsigned char* command, std::int32_t length);
// SELECT by DF name; names of 1 to 255 bytes.
IccResult SelectApplication(long cardHandle, const unsigned char* name, std::int32_t length);
// SELECT by file identifier (high byte first), then READ BINARY of the whole file.
IccResult ReadBinaryFile(long cardHandle, const unsigned char* fileId, unsigned char* buffer,
                         std::int32_t* length);
