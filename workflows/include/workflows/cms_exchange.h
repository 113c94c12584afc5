// The encrypted exchange with the card management server (CMS), as PinUnblocker,
// PinResetter and CardOpener each carry it.
//
// Request: a fresh 32-byte session key encrypts "smartcardid=%s&serviceid=%s" (serial
// number, Base64 of the SHA-1 of the ANSI serviceID) with AES-256-ECB; the key itself goes
// RSA-encrypted under CMS_PUBLIC_KEY; both Base64 in the form body
// "cmsheader=%s&cmsdata=%s" (471 bytes). Answer: "rcode=" and one result byte in clear
// (always a refusal), or "cmsresp=" and the Base64 of the answer text under the session key,
// which begins "rcode=0" on success and carries the PIN values.
//
// The run calls build, post (form_post.h) and parse in that order, each only when the one
// before returned 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace workflows {

// Sizes the wire format fixes.
constexpr std::size_t kPlaintextRoom = 68;  // 67-byte request text and a zero
constexpr std::size_t kSessionKeySize = 32;
constexpr std::size_t kCipherTextRoom = 256;
constexpr std::size_t kRequestBodyRoom = 476;  // 471-byte body and a zero
constexpr std::size_t kReplyRoom = 500;
constexpr std::size_t kCmsValueRoom = 28;       // a PIN value: at most 27 bytes and a zero
constexpr std::size_t kServiceIdMinLength = 6;  // UTF-16 characters

// The members of one exchange, in their order. Zero on construction.
struct CmsExchange {
    char plaintext[kPlaintextRoom] = {};  // zeroed again right after its encryption
    unsigned char sessionKey[kSessionKeySize] = {};
    unsigned char cipherText[kCipherTextRoom] = {};
    std::int32_t cipherTextLength = 0;
    char requestBody[kRequestBodyRoom] = {};  // zeroed by the post once it has copied it
    std::int32_t requestBodyLength = 0;
    char reply[kReplyRoom] = {};  // the answer at its start, zero behind it; wiped with the key
    std::int32_t replyLength = 0;

    CmsExchange() = default;
    CmsExchange(const CmsExchange&) = delete;
    CmsExchange& operator=(const CmsExchange&) = delete;
    ~CmsExchange();
};

// Whether the builder lets go of the serial text once the request text is made
// (PinUnblocker, PinResetter) or keeps it for the RA text of the same run (CardOpener).
enum class SerialAfterRequest { release, keep };

// Draws a new session key and builds the request body from serialText (16 characters) and
// serviceID. 0; OP_ERR_SERVICE_ID when serviceID has fewer than 6 characters (then only
// the new session key is written); OP_ERR_CMS_REQUEST when an OpenSSL step fails (no random
// bytes, unreadable server key, failed encryption): nothing postable is left in requestBody
// (requestBodyLength 0).
int buildCmsRequest(CmsExchange* exchange, std::unique_ptr<char[]>* serialText,
                    SerialAfterRequest serialAfter, const std::u16string& serviceID);

// The answer of PinUnblocker and CardOpener: "rcode=0&rdata=" and the value (at most 27
// bytes). 0 with rdata and rdataLength written; otherwise 0x300 + c, 1153, 1154, 0x400 + c
// or 1155, and the value members keep what they held.
int parseCmsReply(const CmsExchange& exchange, char (&rdata)[kCmsValueRoom],
                  std::int32_t* rdataLength);

// The answer of PinResetter: after "rcode=0", "&userpin=" and its value, then "&sopin=" and
// its value to the end (markers found anywhere in the text, in that order). Codes as above.
int parseCmsResetReply(const CmsExchange& exchange, char (&userpin)[kCmsValueRoom],
                       std::int32_t* userpinLength, char (&sopin)[kCmsValueRoom],
                       std::int32_t* sopinLength);

// Wipes the session key, the request's plaintext and the answer, with its length (after
// the run that used them).
void wipeCmsSecrets(CmsExchange* exchange);
// Wipes one PIN value member and its length.
void wipeCmsValue(char (&value)[kCmsValueRoom], std::int32_t* length);

}  // namespace workflows
