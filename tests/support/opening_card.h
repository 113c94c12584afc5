// A card to be opened: two RSA key pairs with their certificates of kind 1 and 2, as the
// card opening reads, fingerprints and signs with them. Certificate 1 is the holder's
// (reader_cards.h) with the certificate profile's card type and OID attributes, and can be
// padded to an exact size.
//
//     const OpeningCard keys = openingCard();
//     keys.putOn(token);
#pragma once

#include <stdexcept>
#include <string>

#include "support/reader_cards.h"
#include "support/simcard_file.h"
#include "support/test_certificate.h"
#include "workflows/cert_fields.h"

namespace vedoro_test {

// The attribute values on certificate 1, and the texts the first run makes of them.
inline constexpr char kOpeningCardType[] = "GCARD";
inline constexpr char kOpeningOid[] = "2.16.886.1.100.2.9";
inline constexpr char16_t kOpeningNotBefore[] = u"2024/12/31 UTC";
inline constexpr char16_t kOpeningNotAfter[] = u"2027/12/31 UTC";

struct OpeningCard {
    testcert::Bytes certificate1;
    testcert::Bytes certificate2;
    int keyBits = 2048;

    // Key pair 1 (certificate kind 1, signing key 1), then key pair 2.
    void putOn(simcard::Token& token) const {
        const std::string key1 = simcard::rsaKeyPem(0, keyBits);
        const std::string key2 = simcard::rsaKeyPem(1, keyBits);
        token.addPublicKey("KEY1", key1);
        token.addCertificate("KEY1", std::string(certificate1.begin(), certificate1.end()));
        token.addPrivateKey("KEY1", key1);
        token.addPublicKey("KEY2", key2);
        token.addCertificate("KEY2", std::string(certificate2.begin(), certificate2.end()));
        token.addPrivateKey("KEY2", key2);
    }
};

inline testcert::Bytes openingCertificate1(int keyBits, std::size_t padding) {
    using testcert::attribute;
    using testcert::tlv;
    const std::string arc = workflows::ATTR_ARC;
    testcert::CertificateBuilder builder =
        holderCertificate()
            .key(simcard::rsaKeyPem(0, keyBits))
            .subjectDirectoryAttributes(testcert::attributes(
                {attribute(arc + ".2.2", {tlv(0x0C, testcert::text(kOpeningCardType))}),
                 attribute(arc + ".2.102", {tlv(0x13, testcert::text(kOpeningOid))})}));
    if (padding > 0)
        builder.extension("1.3.6.1.4.1.32473.9.1", tlv(0x04, testcert::Bytes(padding, 'P')));
    return builder.der();
}

// size 0: certificate 1 as it comes; otherwise padded to exactly size bytes.
inline OpeningCard openingCard(std::size_t size = 0, int keyBits = 2048) {
    OpeningCard card;
    card.keyBits = keyBits;
    card.certificate1 = openingCertificate1(keyBits, 0);
    if (size > 0) {
        // From 256 padding bytes on, every DER length around it has its two-byte form and
        // the RSA signature its fixed size: the certificate grows byte for byte with it.
        constexpr std::size_t kBase = 256;
        const std::size_t baseSize = openingCertificate1(keyBits, kBase).size();
        if (size >= baseSize)
            card.certificate1 = openingCertificate1(keyBits, kBase + size - baseSize);
        if (card.certificate1.size() != size)
            throw std::runtime_error("certificate 1 cannot be padded to that size");
    }
    card.certificate2 = testcert::CertificateBuilder()
                            .subject({{"CN", V_ASN1_UTF8STRING, testcert::text("Holder One")},
                                      {"OU", V_ASN1_UTF8STRING, testcert::text("encryption")}})
                            .key(simcard::rsaKeyPem(1, keyBits))
                            .der();
    return card;
}

}  // namespace vedoro_test
