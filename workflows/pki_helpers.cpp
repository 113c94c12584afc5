#include "workflows/pki_helpers.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstring>
#include <new>

#include "platform/ossl.h"
#include "workflows/cms_public_key_der.h"

namespace workflows {

namespace ossl = platform::ossl;

namespace {

// rsaEncryptKey encrypts a session key, always this long.
constexpr std::size_t kKeyInputSize = 32;
constexpr int kSha1Size = 20;

// A Base64 filter without line breaks, pushed onto sink; null when either is missing.
ossl::BioChainPtr base64Over(ossl::Ptr<BIO> sink) {
    if (!sink) return nullptr;
    ossl::BioChainPtr chain(BIO_new(BIO_f_base64()));
    if (!chain) return nullptr;
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    BIO_push(chain.get(), sink.release());
    return chain;
}

}  // namespace

PkiResult rsaEncryptKey(EVP_PKEY* publicKey, unsigned char* out, std::size_t* outLen,
                        const unsigned char* key) {
    if (publicKey == nullptr || outLen == nullptr) return PKI_ERR_ENCRYPT;
    const int size = EVP_PKEY_get_size(publicKey);
    if (size <= 0) return PKI_ERR_ENCRYPT;
    if (out == nullptr) {
        *outLen = static_cast<std::size_t>(size);
        return PKI_OK;
    }
    if (*outLen < static_cast<std::size_t>(size)) {
        *outLen = static_cast<std::size_t>(size);
        return PKI_ERR_BUFFER_TOO_SMALL;
    }
    if (key == nullptr) return PKI_ERR_ENCRYPT;
    ossl::Ptr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(publicKey, nullptr));
    if (!context) return PKI_ERR_ENCRYPT;
    if (EVP_PKEY_encrypt_init(context.get()) <= 0) return PKI_ERR_ENCRYPT;
    // The default, set so the wire format does not hang on it: the CMS expects block type 2.
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0) return PKI_ERR_ENCRYPT;
    if (EVP_PKEY_encrypt(context.get(), out, outLen, key, kKeyInputSize) <= 0)
        return PKI_ERR_ENCRYPT;
    return PKI_OK;
}

int base64Encode(AnsiText* text, const unsigned char* data, int length, int* textLength) {
    text->reset();
    *textLength = 0;
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    ossl::BioChainPtr chain = base64Over(ossl::Ptr<BIO>(BIO_new(BIO_s_mem())));
    if (!chain) return -1;
    if (length > 0 && BIO_write(chain.get(), data, length) != length) return -1;
    if (BIO_flush(chain.get()) != 1) return -1;
    BUF_MEM* encoded = nullptr;
    BIO_get_mem_ptr(BIO_next(chain.get()), &encoded);
    if (encoded == nullptr || encoded->length > static_cast<std::size_t>(INT_MAX - 1)) return -1;
    AnsiText buffer = platform::makeSecretArray<char>(encoded->length + 1);
    if (!buffer) return -1;
    if (encoded->length > 0) std::memcpy(buffer.get(), encoded->data, encoded->length);
    *textLength = static_cast<int>(encoded->length);
    *text = std::move(buffer);
    return 0;
}

int base64Decode(SecretBytes* data, int textLength, const char* text, int* dataLength) {
    data->reset();
    *dataLength = 0;
    const bool anyText = text != nullptr && textLength > 0;
    SecretBytes buffer = platform::makeSecretArray<unsigned char>(
        anyText ? static_cast<std::size_t>(textLength) : 1);
    if (!buffer) {
        *dataLength = -1;
        return -1;
    }
    if (anyText) {
        ossl::BioChainPtr chain = base64Over(ossl::Ptr<BIO>(BIO_new_mem_buf(text, textLength)));
        if (!chain) {
            *dataLength = -1;
            return -1;
        }
        *dataLength = BIO_read(chain.get(), buffer.get(), textLength);
    }
    *data = std::move(buffer);
    return 0;
}

int sha1Digest(const unsigned char* data, int length, int* digestLength, SecretBytes* digest) {
    digest->reset();
    *digestLength = 0;
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    ossl::Ptr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    unsigned char local[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    bool done = context && EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) == 1 &&
                EVP_DigestUpdate(context.get(), data, static_cast<std::size_t>(length)) == 1 &&
                EVP_DigestFinal_ex(context.get(), local, &size) == 1 && size == kSha1Size;
    SecretBytes buffer = done ? platform::makeSecretArray<unsigned char>(kSha1Size) : SecretBytes();
    if (buffer) std::memcpy(buffer.get(), local, kSha1Size);
    platform::wipe(local);
    if (!buffer) return -1;
    *digestLength = kSha1Size;
    *digest = std::move(buffer);
    return 0;
}

int hexEncode(const unsigned char* data, int length, AnsiText* text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    text->reset();
    if (length < 0 || (data == nullptr && length > 0)) return -1;
    const std::size_t count = static_cast<std::size_t>(length);
    AnsiText buffer = platform::makeSecretArray<char>(2 * count + 1);
    if (!buffer) return -1;
    for (std::size_t i = 0; i < count; ++i) {
        buffer[2 * i] = kDigits[data[i] >> 4];
        buffer[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    *text = std::move(buffer);
    return 0;
}

ossl::Ptr<EVP_PKEY> cmsPublicKey() {
    const unsigned char* der = kCmsPublicKeyDer;
    return ossl::Ptr<EVP_PKEY>(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &der, static_cast<long>(kCmsPublicKeyDerSize)));
}

}  // namespace workflows
