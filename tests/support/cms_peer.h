// The CMS's side of the encrypted exchange, for the tests of the library's side: opens a
// request body with the development private key and seals answer texts under the session
// key it carried. Built on OpenSSL alone (EVP Base64 blocks, EVP_PKEY_decrypt, EVP AES-ECB),
// so it shares no code with the library's Base64, RSA or AES.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "platform/ossl.h"
#include "support/aes_vectors.h"

namespace testsupport {

// The private key of a PEM file; throws std::runtime_error when there is none.
platform::ossl::Ptr<EVP_PKEY> readPrivateKey(const std::string& path);

// Standard Base64 with "=" fill, one line.
std::string base64(const Bytes& data);
// Throws std::runtime_error unless text is whole groups of the standard alphabet.
Bytes unbase64(const std::string& text);

struct OpenedRequest {
    std::string cmsheader;  // the Base64 values as posted
    std::string cmsdata;
    Bytes sessionKey;  // RSA-decrypted from cmsheader
    std::string text;  // AES-decrypted from cmsdata
};

// Splits "cmsheader=%s&cmsdata=%s" and decrypts both; throws std::runtime_error when the
// body has another shape or anything fails to decrypt.
OpenedRequest openCmsRequest(const std::string& body, EVP_PKEY* privateKey);

// "cmsresp=" and the Base64 of text under AES-256-ECB with PKCS#7 padding.
std::string sealCmsAnswer(const Bytes& sessionKey, const std::string& text);

}  // namespace testsupport
