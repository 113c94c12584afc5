// Inside IccLib: the process-wide state and the helpers that the card sources share.
// Tests include it to look at the state; nothing outside card/ and tests/ does.
#pragma once

#include <p11-kit/pkcs11.h>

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

// True for a record that OpenCardSession handed out and CloseCard has not yet freed.
bool IsOpenIccSession(const IccSession* session);

// The raw APDU path: a certificate file of a "G" token read through its PC/SC card handle.
IccResult ReadCertificateFile(long cardHandle, CertKind kind, unsigned char* buffer,
                              std::int32_t* length);
