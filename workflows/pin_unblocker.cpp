#include "workflows/pin_unblocker.h"

#include <cstring>

#include "workflows/cert_fields.h"
#include "workflows/form_post.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {
namespace {
// Wide characters, terminator included, that this object gives a validity text.
constexpr std::size_t kDateRoom = 25;

bool familyIs(const char* serial, const char* family) {
    return serial && std::strncmp(serial, family, 2) == 0;
}
}  // namespace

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
    return runResult(UnblockPin(session.get(), 1, reinterpret_cast<const unsigned char*>(rdata),
                                rdataLength, reinterpret_cast<const unsigned char*>(ansi.get()),
                                size - 1));
}

int PinUnblocker::readCertificateFields() {
    const char* serial = serialText.get();
    if (familyIs(serial, "TP") || familyIs(serial, "GP"))
        return readCertificateFieldsWithoutAttributes();
    if (familyIs(serial, "MT") || familyIs(serial, "MG") || familyIs(serial, "GC") ||
        familyIs(serial, "XC"))
        return readCertificateFieldsWithAttributes();
    return OP_OK;
}

int PinUnblocker::readCertificateFieldsWithAttributes() { return readFields(true); }

int PinUnblocker::readCertificateFieldsWithoutAttributes() { return readFields(false); }

int PinUnblocker::readFields(bool withAttributes) {
    X509Ptr certificate;
    int result = readHolderCertificate(session.get(), &certificate);
    if (result != OP_OK) return result;
    subject = subjectLines(certificate.get());
    notAfter = validityText(X509_get0_notAfter(certificate.get()), kDateTimeFormat, kDateRoom);
    notBefore = validityText(X509_get0_notBefore(certificate.get()), kDateTimeFormat, kDateRoom);
    if (withAttributes) readProfileAttributes(certificate.get(), &cardType, &oid);
    return OP_OK;
}

int PinUnblocker::CloseCard() { return closeSession(&session); }

int PinUnblocker::buildCmsRequest() {
    return workflows::buildCmsRequest(&cms, &serialText, SerialAfterRequest::release, serviceID);
}

int PinUnblocker::postToCms() { return postCmsRequest(&cms, cmsip, cmsport, cgi, &errorMessage); }

int PinUnblocker::parseCmsReply() { return workflows::parseCmsReply(cms, rdata, &rdataLength); }

void PinUnblocker::endStep() {
    serialText.reset();
    CloseCard();
}

}  // namespace workflows
