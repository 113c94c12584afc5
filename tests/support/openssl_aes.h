// OpenSSL's EVP AES-ECB as the independent oracle for the cipher's tests and vector files.
#pragma once

#include "support/aes_vectors.h"

namespace testsupport {

// ECB encryption under a 16-, 24- or 32-byte key; with pkcs7 false the data must be
// whole blocks. Throws std::runtime_error when OpenSSL fails.
Bytes opensslEcbEncrypt(const Bytes& key, const Bytes& data, bool pkcs7);
Bytes opensslEcbDecrypt(const Bytes& key, const Bytes& data, bool pkcs7);

}  // namespace testsupport
