// CardInfoReader: the card's serial number and the subject, issuer and validity of its
// first certificate, for the page's "showCardInfo". Made, run once and read within one
// script call; the caller sets nothing and reads the five texts, also after a failure.
#pragma once

#include <string>

#include "workflows/session.h"

namespace workflows {

class CardInfoReader {
public:
    CardInfoReader() = default;
    CardInfoReader(const CardInfoReader&) = delete;
    CardInfoReader& operator=(const CardInfoReader&) = delete;

    // The user chooses the card; 0 or a workflow or card result code.
    int runShowCardInfo();
    // This class's serial step: 0, OP_ERR_UNSUPPORTED_CARD (smartcardID stays empty) or the
    // card's code.
    int readSerialNumber();
    // Issuer, subject, notAfter and notBefore of certificate kind 1; 0, the card's code or
    // OP_ERR_CERT_FORMAT, with no field changed on failure.
    int readCertificateFields();
    int CloseCard();

    std::u16string smartcardID;
    std::u16string subject;
    std::u16string issuer;
    std::u16string notBefore;  // "%Y-%m-%dT%H:%M:%SZ"; empty when the time is malformed
    std::u16string notAfter;
    SessionPtr session;
};

}  // namespace workflows
