// The RA submission that ends a card opening (CardOpener): the signed card record, its post
// and the RA's answer, over the buffers of the opening.
//
// Request: a tagged text with the card number, the SHA-1 fingerprints of certificates 1 and
// 2 and certificate 1 itself in hexadecimal, signed by the card's first key (SHA-1 with RSA);
// text and signature go into a wrapper; the body is "SubmitData=" and the wrapper's Base64.
// Text and wrapper are Big5 (code page 950) bytes: the RA verifies the signature over
// exactly those bytes. Answer: bytes 0-4 are not looked at; byte 5 "0" accepts; anything
// else is a refusal whose text begins with a decimal code.
//
// The run calls build, post and parse in that order, each only when the one before
// returned 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "card/icc.h"
#include "workflows/cms_exchange.h"

namespace workflows {

// Room of the signed text, and of the request (the wrapper, then the body): each must fit
// in 8191 bytes and a terminator.
constexpr std::size_t kRaRequestRoom = 8192;

// The card record of the card in session, signed by it, into raRequest as "SubmitData=" and
// Base64. serialText (16 characters; may be null) is the card's number; pin, pinLength bytes
// long (the new user PIN from the CMS), logs in and then serves the signature. 0, the card's
// code of the first failing card call, or OP_ERR_RA_REQUEST_SIZE (a text beyond its 8191
// bytes, or no memory for it); on failure raRequest holds nothing to post.
int buildRaRequest(IccSession* session, const char* serialText, const char (&pin)[kCmsValueRoom],
                   std::int32_t pinLength, char (&raRequest)[kRaRequestRoom]);

// Posts raRequest up to its terminator to the RA at cmsip and racgi (form_post.h) and zeroes
// all of it; the answer goes to reply. 0, or OP_ERR_RA_COM / OP_ERR_RA_HTTP with
// errorMessage set.
int postRaRequest(char (&raRequest)[kRaRequestRoom], const std::u16string& cmsip,
                  const std::u16string& cmsport, const std::u16string& racgi,
                  char (&reply)[kReplyRoom], std::int32_t* replyLength,
                  std::u16string* errorMessage);

// 0 when the RA accepted; else OP_ERR_RA_REJECTED with the error text for the answer's code
// and then the answer itself, read in the thread's ANSI code page, in errorMessage.
int parseRaReply(const char (&reply)[kReplyRoom], std::u16string* errorMessage);

}  // namespace workflows
