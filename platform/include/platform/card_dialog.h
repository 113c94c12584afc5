// Card dialog, in place of GetOpenCardNameA: lets the user choose a reader that holds a
// card, connects to that card and hands back the reader name, the card's type name
// (from the card-type store, card_types.h) and the card handle.
//
// Readers and cards are found through PC/SC. With SC_DLG_MINIMAL_UI and exactly one
// card present the card is taken without showing anything. Otherwise the choice is
// asked of the embedding host's chooser (host_hooks.h) when one is installed, else of
// a desktop dialog, which needs a display. While no card is present the dialog waits
// for one.
#pragma once

#include <PCSC/winscard.h>

namespace platform {

constexpr DWORD SC_DLG_MINIMAL_UI = 0x1;  // show the dialog only when the choice is not obvious
constexpr DWORD SC_DLG_NO_UI = 0x2;       // never show it: take the only card or fail
constexpr DWORD SC_DLG_FORCE_UI = 0x4;    // always show it

struct OpenCardName {
    SCARDCONTEXT context = 0;
    const char* title = nullptr;  // in the ANSI code page; null gives a default title
    DWORD flags = 0;
    DWORD shareMode = SCARD_SHARE_SHARED;
    DWORD preferredProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    char* reader = nullptr;  // out: the chosen reader's name, zero-terminated
    DWORD readerRoom = 0;
    char* card = nullptr;        // out: the card's type name, zero-terminated ("" when unknown);
    DWORD cardRoom = 0;          //      may be null with room 0
    SCARDHANDLE cardHandle = 0;  // out: the connection to the chosen card; the caller's
    DWORD activeProtocol = 0;    // out
};

// SCARD_S_SUCCESS with the out fields written. Otherwise a PC/SC code and the out
// fields untouched:
//   SCARD_W_CANCELLED_BY_USER    the user (or the host's chooser) cancelled
//   SCARD_E_INSUFFICIENT_BUFFER  the reader or card name does not fit its room
//   SCARD_E_NO_SMARTCARD         SC_DLG_NO_UI and not exactly one card present
//   SCARD_E_SYSTEM_CANCELLED     a dialog is needed but there is no display, or the
//                                dialog program cannot be run
//   SCARD_E_TIMEOUT              the host's chooser kept waiting for a card too long
//   SCARD_E_INVALID_PARAMETER, SCARD_E_INVALID_VALUE  a bad request, a bad index from
//                                the host's chooser
//   any code of SCardListReaders, SCardGetStatusChange or SCardConnect
LONG getOpenCardName(OpenCardName& request);

}  // namespace platform
