// PinUnblocker: unblocks a blocked user PIN in two steps, for the page's
// "unblockCardGetCert" and "unblockCardCMS". It lives as long as the scriptable object, so
// what the first step remembers (slot text, card number) is there for the second.
//
// runGetCert: the user chooses the card; its serial family is checked against caname and
// the first certificate's fields are read for the page. runCms: the same card is found
// again through the remembered slot text, the CMS issues the card's SO PIN through the
// encrypted exchange, and the card is unblocked with it and given newpin.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/secret.h"
#include "workflows/cms_exchange.h"
#include "workflows/session.h"

namespace workflows {

class PinUnblocker {
public:
    PinUnblocker() = default;
    PinUnblocker(const PinUnblocker&) = delete;
    PinUnblocker& operator=(const PinUnblocker&) = delete;

    // First step. 0, 256-260 (smartcardID is set all the same), or the card's code.
    int runGetCert();
    // Second step. OP_ERR_NO_CARD_READ before any first step has read a card number;
    // OP_ERR_CARD_CHANGED when the card in the remembered reader has another number;
    // otherwise 0 or the code of the step that failed (262, 512/513 with errorMessage set,
    // a reply code, 261, or the card's status word for a refused SO PIN).
    int runCms();
    // newpin must pass the PIN format rule; then the card is unblocked with the SO PIN in
    // rdata. 0, OP_ERR_PIN_FORMAT (the card untouched) or the card's code.
    int applyNewPin();
    // By the serial family: "TP"/"GP" subject and validity; "MT", "MG", "GC", "XC" also
    // cardType and oid; any other family nothing. 0 or the card's code.
    int readCertificateFields();
    int readCertificateFieldsWithAttributes();
    int readCertificateFieldsWithoutAttributes();
    int CloseCard();

    // The exchange with the CMS, over the shared protocol code.
    int buildCmsRequest();
    int postToCms();
    int parseCmsReply();

    std::u16string smartcardID;
    std::u16string subject;
    std::u16string notBefore;  // "%Y-%m-%dT%H:%M:%SZ"
    std::u16string notAfter;
    std::u16string cardType;  // kept from an earlier step unless an attribute replaces it
    std::u16string oid;
    std::u16string errorMessage;
    SessionPtr session;
    char slotText[kSlotTextRoom] = {};
    std::u16string cmsip;
    std::u16string cmsport;
    std::u16string cgi;
    std::u16string caname;
    std::u16string serviceID;
    platform::SecretWide newpin;
    std::unique_ptr<char[]> serialText;
    std::int32_t slotIndex = 0;
    CmsExchange cms;
    char rdata[kCmsValueRoom] = {};  // the SO PIN the CMS issued; wiped when runCms ends
    std::int32_t rdataLength = 0;

private:
    // What every step ends with once it got past its slot search.
    void endStep();
    int readFields(bool withAttributes);
};

}  // namespace workflows
