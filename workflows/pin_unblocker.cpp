#include "workflows/pin_unblocker.h"

#include "workflows/cert_fields.h"
#include "workflows/form_post.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {

int PinUnblocker::runGetCert() {
    int result = chooseAndRememberCard(&session, &slotIndex, slotText, &serialText, &smartcardID);
    if (result == OP_OK) result = checkCardAgainstCaName(serialText.get(), caname);
    if (result == OP_OK) result = readCertificateFields();
    endStep();
    return result;
}

int PinUnblocker::runCms() {
    int result = reopenRememberedCard(slotText, smartcardID, &session, &slotIndex, &serialText);
    if (result == OP_OK) result = buildCmsRequest();
    if (result == OP_OK) result = postToCms();
    if (result == OP_OK) result = parseCmsReply();
    if (result == OP_OK) result = applyNewPin();
    endStep();
    // Nothing reads the SO PIN or the key after the card step: neither stays in the object
    // for its (long) life.
    wipeCmsSecrets(&cms);
    wipeCmsValue(rdata, &rdataLength);
    return result;
}

int PinUnblocker::applyNewPin() {
    // The CMS has already issued the SO PIN; a malformed PIN still never reaches the card.
    if (checkPinFormat(newpin) != OP_OK) return OP_ERR_PIN_FORMAT;
    AnsiText ansi;
    int size = toAnsi(newpin, &ansi);
    if (size < 1) return OP_ERR_PIN_FORMAT;
    // One is taken off size for the terminator: a size of 9 passes a PIN length of 8.
    return runResult(UnblockPin(session.get(), 1, reinterpret_cast<const unsigned char*>(rdata),
                                rdataLength, reinterpret_cast<const unsigned char*>(ansi.get()),
                                size - 1));
}

int PinUnblocker::readCertificateFields() {
    const char* serial = serialText.get();
    if (hasSerialFamily(serial, "TP") || hasSerialFamily(serial, "GP"))
        return readCertificateFieldsWithoutAttributes();
    if (hasSerialFamily(serial, "MT") || hasSerialFamily(serial, "MG") ||
        hasSerialFamily(serial, "GC") || hasSerialFamily(serial, "XC"))
        return readCertificateFieldsWithAttributes();
    return OP_OK;
}

int PinUnblocker::readCertificateFieldsWithAttributes() { return readFields(true); }

int PinUnblocker::readCertificateFieldsWithoutAttributes() { return readFields(false); }

int PinUnblocker::readFields(bool withAttributes) {
    return readStepCertificateFields(session.get(), kDateTimeFormat, withAttributes,
                                     {&subject, &notBefore, &notAfter, &cardType, &oid});
}

int PinUnblocker::CloseCard() { return closeSession(&session); }

int PinUnblocker::buildCmsRequest() {
    return workflows::buildCmsRequest(&cms, &serialText, SerialAfterRequest::release, serviceID);
}

int PinUnblocker::postToCms() { return postCmsRequest(&cms, cmsip, cmsport, cgi, &errorMessage); }

int PinUnblocker::parseCmsReply() { return workflows::parseCmsReply(cms, rdata, &rdataLength); }

// Works after any failed step: with a null session closeSession returns 0 at once. The close code
// is dropped so that it cannot replace the run's result.
void PinUnblocker::endStep() {
    serialText.reset();
    CloseCard();
}

}  // namespace workflows
