// Result codes of the card management workflows.
//
// A workflow run returns an int: OP_OK, one of the OP_ERR codes below, or a card result
// code of the card library passed up unchanged (an ICC_ERR code, a card status word, a
// raw PKCS#11 code, a PC/SC or card chooser code). ICC_OK never leaves a run.
//
// The certificate and RSA helpers return a PkiResult instead; those codes stay inside
// this layer and are never a run's result.
#pragma once

#include <cstdint>

constexpr int OP_OK = 0;
constexpr int OP_ERR_NOT_IMPLEMENTED = 1;
constexpr int OP_ERR_UNSUPPORTED_CARD = 0x100;
constexpr int OP_ERR_CANAME_NP = 0x101;
constexpr int OP_ERR_CANAME_MN = 0x102;
constexpr int OP_ERR_CANAME_GC = 0x103;
constexpr int OP_ERR_CANAME_XC = 0x104;
constexpr int OP_ERR_PIN_FORMAT = 0x105;
constexpr int OP_ERR_SERVICE_ID = 0x106;
constexpr int OP_ERR_CARD_CHANGED = 0x107;
constexpr int OP_ERR_NO_CARD_READ = 0x108;
// The card's certificate of kind 1 is not an X.509 certificate.
constexpr int OP_ERR_CERT_FORMAT = 0x109;
// The CMS request could not be made: no random bytes, an unreadable server key or a failed
// RSA encryption. Nothing is posted.
constexpr int OP_ERR_CMS_REQUEST = 0x10A;
// The RA's signed text, wrapper or body would not fit its 8192-byte buffer (or a helper
// could not get the memory to make them). Nothing is posted.
constexpr int OP_ERR_RA_REQUEST_SIZE = 0x10B;
// Card opening: no message box can be shown (no host box, no display, or no dialog program),
// so the new PIN could not reach the holder. Found before the CMS is asked; nothing is
// posted.
constexpr int OP_ERR_NO_MESSAGE_BOX = 0x10C;
constexpr int OP_ERR_CMS_COM = 0x200;
constexpr int OP_ERR_CMS_HTTP = 0x201;
constexpr int OP_ERR_RA_COM = 0x202;
constexpr int OP_ERR_RA_HTTP = 0x203;
// Bases: the server's result byte c is added (0x300 + c, 0x400 + c).
constexpr int OP_ERR_SERVER_PLAIN = 0x300;
constexpr int OP_ERR_SERVER_RCODE = 0x400;
constexpr int OP_ERR_REPLY_FORMAT = 0x481;
constexpr int OP_ERR_REPLY_CONTENT = 0x482;
constexpr int OP_ERR_REPLY_FIELDS = 0x483;
constexpr int OP_ERR_RA_REJECTED = 0x600;
// Card opening: the RA accepted the card, but a box with its new PIN could not be shown.
constexpr int OP_ERR_PIN_NOT_SHOWN = 0x700;

using PkiResult = std::uint32_t;

constexpr PkiResult PKI_OK = 0;
constexpr PkiResult PKI_ERR_BUFFER_TOO_SMALL = 0xDA000150;
constexpr PkiResult PKI_ERR_ENCRYPT = 0xDB001009;
constexpr PkiResult PKI_ERR_NOT_FOUND = 0xDC001002;
constexpr PkiResult PKI_ERR_UNSUPPORTED_TYPE = 0xDC001004;
