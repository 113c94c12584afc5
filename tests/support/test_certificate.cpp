#include "support/test_certificate.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/ossl.h"
#include "support/pem_key.h"

namespace ossl = platform::ossl;

namespace testcert {
namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(what);
}

// One signing key for every test certificate: the tests look at fields, not signatures.
EVP_PKEY* signingKey() {
    static ossl::Ptr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key.get();
}

void fillName(X509_NAME* name, const std::vector<NameEntry>& entries) {
    // A V_ASN1_* type makes OpenSSL store the bytes unconverted, so they must already be in that
    // type's encoding. The final -1 and 0 append each entry as a relative name of its own, in list
    // order.
    for (const NameEntry& e : entries)
        check(X509_NAME_add_entry_by_txt(name, e.field.c_str(), e.type, e.value.data(),
                                         static_cast<int>(e.value.size()), -1, 0) == 1,
              "X509_NAME_add_entry_by_txt");
}

ossl::Ptr<ASN1_STRING> rawTime(const TimeText& t) {
    ossl::Ptr<ASN1_STRING> s(ASN1_STRING_type_new(t.type));
    check(s && ASN1_STRING_set(s.get(), t.text.data(), static_cast<int>(t.text.size())) == 1,
          "ASN1_STRING_set");
    return s;
}

// DER length: below 0x80 a single octet, otherwise 0x80 plus the number of length octets, then the
// length in big-endian order. 127 gives 7F; 300 is 0x012C and gives 82 01 2C.
Bytes lengthOctets(std::size_t n) {
    if (n < 0x80) return {static_cast<unsigned char>(n)};
    Bytes octets;
    for (std::size_t v = n; v != 0; v >>= 8)
        octets.insert(octets.begin(), static_cast<unsigned char>(v));
    octets.insert(octets.begin(), static_cast<unsigned char>(0x80 | octets.size()));
    return octets;
}

void addExtension(X509* cert, const std::string& dottedType, const Bytes& raw) {
    ossl::Ptr<ASN1_OBJECT> type(OBJ_txt2obj(dottedType.c_str(), 1));
    ossl::Ptr<ASN1_STRING> value(ASN1_OCTET_STRING_new());
    check(type && value &&
              ASN1_OCTET_STRING_set(value.get(), raw.data(), static_cast<int>(raw.size())) == 1,
          "extension value");
    ossl::Ptr<X509_EXTENSION> ext(
        X509_EXTENSION_create_by_OBJ(nullptr, type.get(), 0, value.get()));
    check(ext && X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

}  // namespace

Bytes tlv(unsigned char tag, const Bytes& content) {
    Bytes out{tag};
    Bytes len = lengthOctets(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Bare content without tag or length; wrap it with tlv where a complete element is needed.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes oid(const std::string& dotted) {
    ossl::Ptr<ASN1_OBJECT> o(OBJ_txt2obj(dotted.c_str(), 1));
    check(o != nullptr, "OBJ_txt2obj");
    int n = i2d_ASN1_OBJECT(o.get(), nullptr);
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_ASN1_OBJECT(o.get(), &p);
    return out;
}

Bytes utf16be(const std::u16string& s) {
    Bytes out;
    // Works per code unit, so U+00E9 becomes 00 E9 and a surrogate pair becomes four bytes.
    for (char16_t c : s) {
        out.push_back(static_cast<unsigned char>(c >> 8));
        out.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return out;
}

Bytes attribute(const std::string& dottedType, const std::vector<Bytes>& values) {
    Bytes set;
    for (const Bytes& v : values) set.insert(set.end(), v.begin(), v.end());
    Bytes body = oid(dottedType);
    // 0x31 is the SET tag and 0x30 the SEQUENCE tag; the values stay in the order given.
    Bytes setTlv = tlv(0x31, set);
    body.insert(body.end(), setTlv.begin(), setTlv.end());
    return tlv(0x30, body);
}

Bytes attributes(const std::vector<Bytes>& list) {
    Bytes body;
    for (const Bytes& a : list) body.insert(body.end(), a.begin(), a.end());
    return tlv(0x30, body);
}

// These defaults let build() work with no setter called.
CertificateBuilder::CertificateBuilder()
    : subject_{{"CN", V_ASN1_UTF8STRING, text("Test Holder")}},
      issuer_{{"CN", V_ASN1_UTF8STRING, text("Test CA")}},
      notBefore_{V_ASN1_UTCTIME, "250101000000Z"},
      notAfter_{V_ASN1_UTCTIME, "271231235959Z"} {}

CertificateBuilder& CertificateBuilder::subject(std::vector<NameEntry> entries) {
    subject_ = std::move(entries);
    return *this;
}

CertificateBuilder& CertificateBuilder::issuer(std::vector<NameEntry> entries) {
    issuer_ = std::move(entries);
    return *this;
}

CertificateBuilder& CertificateBuilder::validity(TimeText notBefore, TimeText notAfter) {
    notBefore_ = std::move(notBefore);
    notAfter_ = std::move(notAfter);
    return *this;
}

CertificateBuilder& CertificateBuilder::subjectDirectoryAttributes(Bytes value) {
    // A separate flag, so that an empty value still produces the extension.
    hasAttributes_ = true;
    attributes_ = std::move(value);
    return *this;
}

CertificateBuilder& CertificateBuilder::extension(std::string dottedType, Bytes value) {
    // Repeated calls accumulate, and the same type given twice yields two extensions.
    extensions_.emplace_back(std::move(dottedType), std::move(value));
    return *this;
}

CertificateBuilder& CertificateBuilder::key(std::string privateKeyPem) {
    keyPem_ = std::move(privateKeyPem);
    return *this;
}

ossl::Ptr<X509> CertificateBuilder::build() const {
    ossl::Ptr<X509> cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "X509_set_version");
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    fillName(X509_get_subject_name(cert.get()), subject_);
    fillName(X509_get_issuer_name(cert.get()), issuer_);
    // set1 copies the string as it is, type and text, without checking the format.
    check(X509_set1_notBefore(cert.get(), rawTime(notBefore_).get()) == 1, "notBefore");
    check(X509_set1_notAfter(cert.get(), rawTime(notAfter_).get()) == 1, "notAfter");
    ossl::Ptr<EVP_PKEY> ownKey;
    if (!keyPem_.empty()) {
        ownKey = testssl::privateKeyFromPem(keyPem_);
        check(ownKey != nullptr, "key PEM");
    }
    EVP_PKEY* key = ownKey ? ownKey.get() : signingKey();
    check(X509_set_pubkey(cert.get(), key) == 1, "X509_set_pubkey");
    if (hasAttributes_) addExtension(cert.get(), "2.5.29.9", attributes_);
    for (const auto& [type, value] : extensions_) addExtension(cert.get(), type, value);
    check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

Bytes CertificateBuilder::der() const {
    ossl::Ptr<X509> cert = build();
    int n = i2d_X509(cert.get(), nullptr);
    check(n > 0, "i2d_X509");
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert.get(), &p);
    return out;
}

}  // namespace testcert
