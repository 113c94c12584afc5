// IccLib, the card access library: plain functions with numeric result codes over the
// vendor PKCS#11 module, PC/SC and the card selection dialog.
//
// Every function returns a 32-bit card result code: ICC_OK (0x9000) for success; one of
// the library's own ICC_ERR codes; the card's ISO 7816 status word where the module
// reports one after a failed login or PIN change (both bits of 0x6000 set); a raw
// PKCS#11 CK_RV; a PC/SC code; or an APDU status word SW1SW2 of the raw read path.
// Callers test a result only against ICC_OK and pass every other value up unchanged.
//
// Output buffers: a null buffer asks for the size, which is written to the length with
// ICC_OK; a buffer whose room (the length on entry) is too small gets the function's
// too-small code and the needed size; otherwise the data is written and the length set
// to the bytes written. Byte data is not terminated unless the function says so.
//
// The library's state (module, function list, slot list, response buffer) is
// process-wide and not re-entrant: one workflow run at a time uses it.
#pragma once

#include <cstdint>

using IccResult = std::uint32_t;

constexpr IccResult ICC_OK = 0x9000;
constexpr IccResult ICC_ERR_BAD_FILE_KIND = 0x7001;
constexpr IccResult ICC_ERR_CERT_NOT_FOUND = 0x7014;
constexpr IccResult ICC_ERR_MODULE_NOT_LOADED = 0x7301;
constexpr IccResult ICC_ERR_READER_NOT_FOUND = 0x8301;
constexpr IccResult ICC_ERR_BAD_SESSION = 0x8302;
constexpr IccResult ICC_ERR_NAME_BUFFER_SMALL = 0x8303;
constexpr IccResult ICC_ERR_OPEN_SESSION = 0x8304;
constexpr IccResult ICC_ERR_BUFFER_TOO_SMALL = 0x8307;
constexpr IccResult ICC_ERR_KEY_NOT_FOUND = 0x8308;
constexpr IccResult ICC_ERR_MODULE_INIT = 0x8309;
constexpr IccResult ICC_ERR_SLOT_INFO = 0x830B;
constexpr IccResult ICC_ERR_TOKEN_INFO = 0x830C;
constexpr IccResult ICC_ERR_ATTRIBUTE = 0x830F;
constexpr IccResult ICC_ERR_BAD_KIND = 0x8310;
constexpr IccResult ICC_ERR_UNKNOWN_TOKEN = 0x8311;

// Which certificate ReadCardCertificate returns. Any 32-bit value can be passed;
// values outside these are refused with ICC_ERR_BAD_KIND once the card's public keys are
// found (a card without any gives ICC_ERR_KEY_NOT_FOUND first).
enum CertKind : std::int32_t {
    CERT_KIND_KEY1 = 1,  // paired by CKA_ID with the first public key
    CERT_KIND_KEY2 = 2,
    CERT_KIND_KEY3 = 3,  // a key ID "SIGN" is looked up as "SIGN02"
    CERT_KIND_KEY4 = 4,
    CERT_KIND_KEY5 = 5,
    CERT_KIND_KEY6 = 6,
    CERT_KIND_ROOT_CA = 10,  // "ROOTCACert", or the PKCS#15 file on a "G" token
    CERT_KIND_CA = 11,       // "CACert", or the PKCS#15 file on a "G" token
};

// An open card session, from OpenCardSession to CloseCard.
struct IccSession {
    unsigned long slotID;    // CK_SLOT_ID
    unsigned long hSession;  // CK_SESSION_HANDLE
};

// Library core. A slot index is the 1-based position in the slot list that the last
// InitIccLib read; 0 means no slot.
IccResult InitIccLib(std::int32_t* slotCount);
IccResult FindSlotByReader(const char* readerText, std::int32_t* slotIndex);
IccResult OpenCardSession(std::int32_t slotIndex, IccSession** session);
IccResult CloseCard(IccSession* session);
IccResult FreeIccLib();

// Card chooser and card types.
IccResult SelectCard(std::int32_t* slotIndex);
IccResult GetSlotCardType(std::int32_t slotIndex, char* slotText, std::int32_t* slotTextLength,
                          char* typeName, std::int32_t* typeNameLength);

// Card operations on an open session. PINs are bytes with their length, no terminator.
IccResult VerifyPin(IccSession* session, std::int32_t unused, const unsigned char* pin,
                    std::int32_t pinLength);
IccResult ChangePin(IccSession* session, std::int32_t unused, const unsigned char* oldPin,
                    std::int32_t oldLength, const unsigned char* newPin, std::int32_t newLength);
IccResult UnblockPin(IccSession* session, std::int32_t unused, const unsigned char* soPin,
                     std::int32_t soLength, const unsigned char* newPin, std::int32_t newLength);
IccResult ReadCardCertificate(IccSession* session, CertKind kind, unsigned char* buffer,
                              std::int32_t* length);
IccResult SignWithCardKey(IccSession* session, std::int32_t keyIndex, const unsigned char* data,
                          std::int32_t dataLength, unsigned char* signature,
                          std::int32_t* signatureLength, const unsigned char* pin,
                          std::int32_t pinLength);
IccResult GetCardSerialNumber(IccSession* session, char* buffer, std::int32_t* length);
