// The card session of a workflow run and the card reads that several operation objects
// share. A run opens at most one session; its close member ends it and unloads the
// PKCS#11 module, which the next run's slot search loads afresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "card/icc.h"
#include "platform/ossl.h"

namespace workflows {

// Closes a session the run still holds (an operation object is never destroyed with one
// open, but the record must not leak if it is).
struct SessionClose {
    void operator()(IccSession* session) const { ::CloseCard(session); }
};
using SessionPtr = std::unique_ptr<IccSession, SessionClose>;

// The first steps of a one-step run: the user chooses the card (SelectCard) and a session
// is opened on its slot. OP_OK with the session held, else the card's code and no session,
// so the run's close member has nothing to do.
int chooseAndOpenCard(SessionPtr* session);

// Room of a remembered slot text: at most 256 bytes and a zero.
constexpr std::size_t kSlotTextRoom = 257;

// The first step of a two-step operation (PinUnblocker, CardOpener): the user chooses the
// card (SelectCard into slotIndex), a session is opened on it, the slot's text is saved in
// slotText for the second step, and the serial number is read into serialText, widened into
// smartcardID. 0 or the first failing card code; on failure, smartcardID is written only
// when the serial number was read, and a session is held only when it was opened (the
// run's end steps close it).
int chooseAndRememberCard(SessionPtr* session, std::int32_t* slotIndex,
                          char (&slotText)[kSlotTextRoom], std::unique_ptr<char[]>* serialText,
                          std::u16string* smartcardID);

// The second step's way back to the same card: OP_ERR_NO_CARD_READ at once when
// smartcardID is empty; the slot whose text begins with slotText (FindSlotByReader into
// slotIndex; its code at once, nothing held, when it fails); a session on it; the serial
// number read into serialText and compared with smartcardID (OP_ERR_CARD_CHANGED when it
// differs). 0 or the first failing code; the run's end steps release what is held.
int reopenRememberedCard(const char (&slotText)[kSlotTextRoom], const std::u16string& smartcardID,
                         SessionPtr* session, std::int32_t* slotIndex,
                         std::unique_ptr<char[]>* serialText);

// A card result as a run's result: ICC_OK becomes OP_OK, anything else passes unchanged.
int runResult(IccResult result);

// The close member of the operation objects: nothing without a session; otherwise the
// session is closed (its result not used), set to null, and the module finalised and
// unloaded, whose result is returned. Safe to call again.
int closeSession(SessionPtr* session);

// The 16-byte token serial number into a new, terminated 17-byte array. 0 or the card's
// code; on failure no array is held.
int readSerialNumber(IccSession* session, std::unique_ptr<char[]>* serialText);

// The serial number widened with the thread's ANSI code page.
std::u16string widenSerial(const char* serialText);

// Certificate kind 1 read from the card and decoded. 0, the card's code of the size query
// or the read, or OP_ERR_CERT_FORMAT when the bytes are no X.509 certificate.
int readHolderCertificate(IccSession* session, platform::ossl::Ptr<X509>* certificate);

// Where the first step of a two-step operation (PinUnblocker, CardOpener) shows its card.
struct StepCertificateFields {
    std::u16string* subject;
    std::u16string* notBefore;
    std::u16string* notAfter;
    std::u16string* cardType;
    std::u16string* oid;
};

// Certificate kind 1's subject, then notAfter and notBefore in dateFormat, then, when
// withAttributes, the profile's attributes into cardType and oid. 0, or the card's code or
// OP_ERR_CERT_FORMAT with no field changed.
int readStepCertificateFields(IccSession* session, const char* dateFormat, bool withAttributes,
                              const StepCertificateFields& fields);

}  // namespace workflows
