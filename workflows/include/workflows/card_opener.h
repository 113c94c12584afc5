// CardOpener: opens a newly issued card in two calls of the page. "openCardGetCert"
// (runGetCert) lets the user choose the card, remembers its reader, reads its number, checks
// the family against the CA name and reads the fields of its first certificate.
// "openCardCMS" (runCms) goes back to the same card, obtains the new user PIN from the CMS,
// submits the card's signed record to the RA and, once the RA accepted it, shows the PIN in
// two message boxes. The boxes are the PIN's only way to the holder: a run that could not
// show them fails, before the CMS is asked when none can be shown at all.
//
// The scriptable object keeps one CardOpener for its whole life, writes the settings before
// each call and copies the results after it, also after a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "workflows/cms_exchange.h"
#include "workflows/ra_submission.h"
#include "workflows/session.h"

namespace workflows {

class CardOpener {
public:
    CardOpener() = default;
    ~CardOpener();
    CardOpener(const CardOpener&) = delete;
    CardOpener& operator=(const CardOpener&) = delete;

    // 0, the card's code (the chooser's when the user cancels), OP_ERR_UNSUPPORTED_CARD,
    // OP_ERR_CANAME_GC/XC or OP_ERR_CERT_FORMAT. smartcardID and slotText are kept for
    // runCms as soon as the card number is read, also when a later step fails.
    int runGetCert();
    // 0 or the first failing code: OP_ERR_NO_CARD_READ (no card access at all), the slot
    // search's code (nothing to close), OP_ERR_CARD_CHANGED, card codes,
    // OP_ERR_NO_MESSAGE_BOX (before the CMS is asked), the CMS codes, the RA codes,
    // OP_ERR_PIN_NOT_SHOWN. The new PIN, the session key and the request text are wiped when
    // it returns.
    int runCms();
    // Closes the session when one is open and unloads the module; always 0.
    int CloseCard();

    // The steps of the runs.
    // 0 when message boxes can be shown at all; else OP_ERR_NO_MESSAGE_BOX with its text in
    // errorMessage.
    int checkPinCanBeShown();
    int readSerialNumber();
    // "GC" and "XC" cards only, with caname beginning with the family (case-sensitive).
    int checkCardAgainstCaName();
    bool isCaNameGc() const;
    bool isCaNameXc() const;
    // subject, notAfter, notBefore ("%Y/%m/%d UTC"), then cardType and oid when the
    // certificate holds them. 0, the card's code or OP_ERR_CERT_FORMAT, no field changed on
    // failure.
    int readCertificateFields();
    int buildCmsRequest();
    int postToCms();
    int parseCmsReply();
    // The submission to the RA, over the shared protocol code (ra_submission.h): the signed
    // card record into raRequest, its post, and the RA's answer.
    int buildRaRequest();
    int postToRa();
    int parseRaReply();
    // The new PIN in two modal boxes; returns when both are closed. 0 when both were shown
    // and closed by the holder; else OP_ERR_PIN_NOT_SHOWN with its text in errorMessage.
    int showNewPin();

    std::u16string smartcardID;
    std::u16string subject;
    std::u16string notBefore;
    std::u16string notAfter;
    std::u16string cardType;
    std::u16string oid;
    std::u16string errorMessage;
    SessionPtr session;
    char slotText[kSlotTextRoom] = {};
    std::u16string cmsip;
    std::u16string cmsport;
    std::u16string cgi;
    std::u16string racgi;
    std::u16string caname;
    std::u16string serviceID;
    std::unique_ptr<char[]> serialText;
    std::int32_t slotIndex = 0;
    CmsExchange cms;
    char rdata[kCmsValueRoom] = {};  // the new user PIN, from the CMS answer
    std::int32_t rdataLength = 0;
    char raRequest[kRaRequestRoom] = {};  // zeroed by the RA post once it has copied it
};

}  // namespace workflows
