// A private key from its PEM text, for the test support code and fixtures.
#pragma once

#include <openssl/pem.h>

#include <string>

#include "platform/ossl.h"

namespace testssl {

// The private key of a PEM text; null when it holds none.
inline platform::ossl::Ptr<EVP_PKEY> privateKeyFromPem(const std::string& pem) {
    platform::ossl::Ptr<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return platform::ossl::Ptr<EVP_PKEY>(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace testssl
