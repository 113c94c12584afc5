// Certificates for tests, made with OpenSSL: names with chosen string types, validity
// times as raw text of a chosen type (also ones OpenSSL's setters refuse), and a
// subject-directory-attributes extension assembled from raw DER.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/ossl.h"

namespace testcert {

using Bytes = std::vector<unsigned char>;

// DER pieces.
Bytes tlv(unsigned char tag, const Bytes& content);
Bytes text(const std::string& s);
Bytes oid(const std::string& dotted);
Bytes utf16be(const std::u16string& s);
// Attribute ::= SEQUENCE { type OBJECT IDENTIFIER, values SET OF ANY }; values are
// complete DER encodings.
Bytes attribute(const std::string& dottedType, const std::vector<Bytes>& values);
// SubjectDirectoryAttributes ::= SEQUENCE OF Attribute.
Bytes attributes(const std::vector<Bytes>& list);

struct NameEntry {
    std::string field;  // short name, e.g. "CN"
    int type;           // V_ASN1_UTF8STRING, V_ASN1_BMPSTRING, ...
    Bytes value;        // content bytes in that type's encoding
};

struct TimeText {
    int type;  // V_ASN1_UTCTIME or V_ASN1_GENERALIZEDTIME
    std::string text;
};

class CertificateBuilder {
  public:
    CertificateBuilder();
    CertificateBuilder& subject(std::vector<NameEntry> entries);
    CertificateBuilder& issuer(std::vector<NameEntry> entries);
    CertificateBuilder& validity(TimeText notBefore, TimeText notAfter);
    // The raw value (extnValue content) of extension 2.5.29.9.
    CertificateBuilder& subjectDirectoryAttributes(Bytes value);
    // A further non-critical extension with this raw value, after the attributes (e.g. an
    // OCTET STRING that pads the certificate to a chosen size).
    CertificateBuilder& extension(std::string dottedType, Bytes value);
    // The certificate's key: its public half in the certificate, its private half signing
    // it (an RSA key gives a fixed-size signature, so a fixed-size certificate). Without
    // it the key is the shared EC test key.
    CertificateBuilder& key(std::string privateKeyPem);
    platform::ossl::Ptr<X509> build() const;
    Bytes der() const;

  private:
    std::vector<NameEntry> subject_;
    std::vector<NameEntry> issuer_;
    TimeText notBefore_;
    TimeText notAfter_;
    bool hasAttributes_ = false;
    Bytes attributes_;
    std::vector<std::pair<std::string, Bytes>> extensions_;
    std::string keyPem_;
};

}  // namespace testcert
