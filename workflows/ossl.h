// One owner per OpenSSL object: the deleters, declared once for this layer.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace workflows {

// X509_free drops one reference, so the certificate lives on while another holder has its own.
// Wrap only a reference that is owned, not a borrowed pointer.
struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
// Frees this one BIO and not those linked behind it; a chain needs BioChainFree.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Asn1ObjectFree {
    void operator()(ASN1_OBJECT* object) const { ASN1_OBJECT_free(object); }
};
struct X509AttributeFree {
    void operator()(X509_ATTRIBUTE* attribute) const { X509_ATTRIBUTE_free(attribute); }
};
// A filter pushed onto a sink: the head owns the chain.
struct BioChainFree {
    // BIO_free_all walks the links from the head, so a BIO in the chain must have no other owner
    // that would free it again.
    void operator()(BIO* head) const { BIO_free_all(head); }
};
struct EvpPkeyCtxFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Asn1ObjectFree>;
using X509AttributePtr = std::unique_ptr<X509_ATTRIBUTE, X509AttributeFree>;
using BioChainPtr = std::unique_ptr<BIO, BioChainFree>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, EvpPkeyCtxFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

}  // namespace workflows
