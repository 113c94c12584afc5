// One owner per OpenSSL object, for every layer, the tests and the benchmarks: Ptr<T>, a
// unique_ptr whose deleter calls T's own free function, declared here once per type.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace platform::ossl {

struct Free {
    void operator()(ASN1_OBJECT* p) const { ASN1_OBJECT_free(p); }
    // Every kind of ASN.1 string (octet string, time, integer ...) is this one type.
    void operator()(ASN1_STRING* p) const { ASN1_STRING_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_ATTRIBUTE* p) const { X509_ATTRIBUTE_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    // Bytes that OpenSSL allocated for the caller (the DER of an i2d_ call given no buffer).
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};

template <class T>
using Ptr = std::unique_ptr<T, Free>;

// A filter BIO pushed onto a sink: the head owns the chain, and freeing it frees all of it.
struct FreeChain {
    void operator()(BIO* head) const { BIO_free_all(head); }
};
using BioChainPtr = std::unique_ptr<BIO, FreeChain>;

}  // namespace platform::ossl
