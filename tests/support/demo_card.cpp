#include "support/demo_card.h"

namespace demo_card {

simcard::CardFile cardFile(const std::string& reader) {
    simcard::CardFile file;
    simcard::Token& token = file.addSlot(reader).token.value();
    token.label = "Vedoro demo card";
    token.model = kModel;
    token.serialNumber = kSerialNumber;
    token.userPin = kUserPin;
    token.soPin = kSoPin;

    const std::string holderKey = simcard::rsaKeyPem(0);
    simcard::CertificateSpec spec;
    spec.subject = {{"C", "TW"},
                    {"O", "Vedoro Demo Services"},
                    {"OU", "Card Holders"},
                    {"CN", "\xE6\x9E\x97\xE7\xBE\x8E\xE8\x8F\xAF"}};  // a holder's name in UTF-8
    spec.issuer = {{"C", "TW"}, {"O", "Vedoro Demo Services"}, {"CN", "Vedoro Demo Issuing CA"}};
    spec.issuerKeyPem = simcard::rsaKeyPem(1);
    spec.serial = 4711;
    spec.notBefore = "20260101000000Z";
    spec.notAfter = "20301231235959Z";
    const std::string id = "\x01";
    token.addPublicKey(id, holderKey, "Holder key");
    token.addCertificate(id, simcard::makeCertificate(holderKey, spec), "Holder certificate");
    token.addPrivateKey(id, holderKey, "Holder key");
    return file;
}

std::string atrHex() { return VEDORO_DEMO_CARD_ATR; }

}  // namespace demo_card
