/*
 * Fills the members that describe a card for display: it opens a session, takes the serial number,
 * then the names and validity of the holder certificate. The steps share the session member, and
 * the first one that fails decides the result.
 */
#include "workflows/card_info_reader.h"

#include "platform/ossl.h"
#include "workflows/cert_fields.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {

namespace ossl = platform::ossl;

namespace {
// Wide characters, terminator included, that this reader gives a validity text.
constexpr std::size_t kDateRoom = 29;
}  // namespace

int CardInfoReader::runShowCardInfo() {
    int result = chooseAndOpenCard(&session);
    if (result == OP_OK) result = readSerialNumber();
    if (result == OP_OK) result = readCertificateFields();
    // Runs after a failure too; its own result is dropped so that the earlier one reaches the
    // caller.
    CloseCard();
    return result;
}

int CardInfoReader::readSerialNumber() {
    std::unique_ptr<char[]> serial;
    int result = workflows::readSerialNumber(session.get(), &serial);
    if (result != OP_OK) return result;
    // Checked before the assignment, so a refused card leaves smartcardID as it was.
    if (!isKnownSerialFamily(serial.get())) return OP_ERR_UNSUPPORTED_CARD;
    smartcardID = widenSerial(serial.get());
    return OP_OK;
}

int CardInfoReader::readCertificateFields() {
    ossl::Ptr<X509> certificate;
    int result = readHolderCertificate(session.get(), &certificate);
    if (result != OP_OK) return result;
    issuer = issuerLines(certificate.get());
    subject = subjectLines(certificate.get());
    notAfter = validityText(X509_get0_notAfter(certificate.get()), kDateTimeFormat, kDateRoom);
    notBefore = validityText(X509_get0_notBefore(certificate.get()), kDateTimeFormat, kDateRoom);
    return OP_OK;
}

int CardInfoReader::CloseCard() { return closeSession(&session); }

}  // namespace workflows
