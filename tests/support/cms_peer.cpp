/*
 * Each test helper here turns a failed OpenSSL call or a malformed value into an exception, so a
 * test never goes on with half a request. A body is split at its two field names, the first value
 * yields the AES key through RSA, and that key opens the second. The answer goes the other way
 * under the same key, so openCmsRequest has to run first to supply it.
 */
#include "support/cms_peer.h"

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/ossl.h"
#include "support/openssl_aes.h"
#include "support/pem_key.h"

namespace ossl = platform::ossl;

namespace testsupport {

ossl::Ptr<EVP_PKEY> readPrivateKey(const std::string& path) {
    std::ifstream file(path);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ossl::Ptr<EVP_PKEY> key = testssl::privateKeyFromPem(pem);
    if (!key) throw std::runtime_error("no private key in " + path);
    return key;
}

std::string base64(const Bytes& data) {
    // The extra character is room for the NUL that EVP_EncodeBlock writes after the text. 20 bytes
    // need 4 * 7 + 1 = 29 characters, the call returns 28, and the resize drops the NUL.
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                  static_cast<int>(data.size()));
    text.resize(static_cast<std::size_t>(n));
    return text;
}

Bytes unbase64(const std::string& text) {
    if (text.size() % 4 != 0)
        throw std::runtime_error("Base64 of " + std::to_string(text.size()) + " characters");
    Bytes data(text.size() / 4 * 3);
    const int n = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("not Base64");
    // EVP_DecodeBlock counts "=" fill as zero bytes: "QQ==" gives n = 3, and taking off a fill of
    // 2 leaves the one real byte.
    std::size_t fill = 0;
    while (fill < 2 && fill < text.size() && text[text.size() - 1 - fill] == '=') ++fill;
    data.resize(static_cast<std::size_t>(n) - fill);
    return data;
}

OpenedRequest openCmsRequest(const std::string& body, EVP_PKEY* privateKey) {
    static const std::string kHeader = "cmsheader=";
    static const std::string kData = "&cmsdata=";
    const auto split = body.find(kData);
    if (body.compare(0, kHeader.size(), kHeader) != 0 || split == std::string::npos)
        throw std::runtime_error("body is not cmsheader=...&cmsdata=...");
    OpenedRequest request;
    request.cmsheader = body.substr(kHeader.size(), split - kHeader.size());
    request.cmsdata = body.substr(split + kData.size());

    const Bytes block = unbase64(request.cmsheader);
    ossl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(privateKey, nullptr));
    // Goes in as the room in the buffer and comes back as the length of the decrypted key, which
    // is shorter than the RSA block because of the padding.
    std::size_t keyLength = block.size();
    request.sessionKey.resize(keyLength);
    if (!context || EVP_PKEY_decrypt_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_decrypt(context.get(), request.sessionKey.data(), &keyLength, block.data(),
                         block.size()) <= 0)
        throw std::runtime_error("cmsheader does not decrypt with the private key");
    request.sessionKey.resize(keyLength);

    if (request.sessionKey.size() != 32)
        throw std::runtime_error("session key of " + std::to_string(keyLength) + " bytes");
    const Bytes text = opensslEcbDecrypt(request.sessionKey, unbase64(request.cmsdata), true);
    request.text.assign(text.begin(), text.end());
    return request;
}

std::string sealCmsAnswer(const Bytes& sessionKey, const std::string& text) {
    return "cmsresp=" +
           base64(opensslEcbEncrypt(sessionKey, Bytes(text.begin(), text.end()), true));
}

}  // namespace testsupport
