// The OpenSSL helpers of the server protocols: the RSA encryption of the session key, Base64
// in one line with "=" fill, SHA-1, and upper-case hexadecimal. Every buffer they hand back
// is new and owned by the caller; those that may hold PIN or key material are wiped when
// released (SecretBytes, AnsiText).
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/ossl.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {

// Encrypts the 32 bytes at key with publicKey (PKCS#1 v1.5) into out. outLen: room in,
// result length out. A null out asks for the size (PKI_OK); a room below the key's size
// gives PKI_ERR_BUFFER_TOO_SMALL with the size; a failing context or encryption gives
// PKI_ERR_ENCRYPT.
PkiResult rsaEncryptKey(EVP_PKEY* publicKey, unsigned char* out, std::size_t* outLen,
                        const unsigned char* key);

// base64Encode, sha1Digest and hexEncode return 0; -1, with nothing stored and a zero
// length, only for a negative length, null data with bytes to read, or a failing allocation
// or OpenSSL call.

// Base64 of length bytes (standard alphabet, "=" fill, no line break) in a new
// zero-terminated text; its length without the zero goes to textLength.
int base64Encode(AnsiText* text, const unsigned char* data, int length, int* textLength);

// Decodes textLength characters at text (no terminator needed) into a new zeroed buffer of
// textLength bytes (at least one); the count decoded goes to dataLength, 0 or less when
// nothing could be decoded (an empty or null text gives 0). Returns 0; -1 when no buffer
// could be had.
int base64Decode(SecretBytes* data, int textLength, const char* text, int* dataLength);

// SHA-1 of length bytes into a new 20-byte buffer; 20 goes to digestLength.
int sha1Digest(const unsigned char* data, int length, int* digestLength, SecretBytes* digest);

// Each byte as two upper-case hexadecimal characters, high half first, in a new zero-filled
// text of 2 * length + 1 bytes.
int hexEncode(const unsigned char* data, int length, AnsiText* text);

// The CMS's RSA public key of this build (CMS_PUBLIC_KEY), as a new key object; null when
// it cannot be read.
platform::ossl::Ptr<EVP_PKEY> cmsPublicKey();

}  // namespace workflows
