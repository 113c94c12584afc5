// The card session of a workflow run and the card reads that several operation objects
// share. A run opens at most one session; its close member ends it and unloads the
// PKCS#11 module, which the next run's slot search loads afresh.
#pragma once

#include <memory>
#include <string>

#include "card/icc.h"
#include "workflows/ossl.h"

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
int readHolderCertificate(IccSession* session, X509Ptr* certificate);

}  // namespace workflows
