/*
 * Both directions share one EVP routine, told apart by a flag, and each call builds its own
 * context, so nothing carries over between calls.
 */
#include "support/openssl_aes.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "platform/ossl.h"

namespace testsupport {

namespace {

// EVP gets the key as a bare pointer and reads as many bytes as the cipher wants, so the cipher
// must match the key's length.
const EVP_CIPHER* ecbFor(std::size_t keySize) {
    switch (keySize) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            throw std::runtime_error("no AES key size " + std::to_string(keySize));
    }
}

Bytes run(const Bytes& key, const Bytes& data, bool pkcs7, int encrypt) {
    platform::ossl::Ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), ecbFor(key.size()), nullptr, key.data(), nullptr,
                                  encrypt) != 1) {
        throw std::runtime_error("EVP_CipherInit_ex failed");
    }
    // EVP pads by default; with padding off, a partial last block makes the final step fail.
    EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
    // Padding adds up to one block: 16 bytes encrypt to 32, 16 from each step.
    Bytes out(data.size() + 16);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) !=
            1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        throw std::runtime_error("EVP AES-ECB failed");
    }
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

}  // namespace

Bytes opensslEcbEncrypt(const Bytes& key, const Bytes& data, bool pkcs7) {
    return run(key, data, pkcs7, 1);
}

Bytes opensslEcbDecrypt(const Bytes& key, const Bytes& data, bool pkcs7) {
    return run(key, data, pkcs7, 0);
}

}  // namespace testsupport
