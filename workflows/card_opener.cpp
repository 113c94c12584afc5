/*
 * Carries out the two runs that open a card. The first leaves slotText and smartcardID behind, and
 * the second uses them to find the same card again. Both runs are chains that stop at the first
 * failing step and return its code, and their cleanup follows in either case. In the second run
 * the PIN comes into rdata from the CMS reply, waits there while the RA is asked, and is shown
 * only after the RA reply has been accepted.
 */
#include "workflows/card_opener.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string_view>

#include "platform/message_box.h"
#include "platform/text.h"
#include "workflows/cert_fields.h"
#include "workflows/form_post.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {
namespace {

// Wide characters, terminator included, that this reader gives a validity text.
constexpr std::size_t kDateRoom = 25;

constexpr char16_t kNewPinText[] = u"開卡成功，PIN碼 : ";
constexpr char16_t kNewPinCaptionNote[] = u"建議您，用筆記下您的PIN碼!";
constexpr char16_t kNewPinCaptionCheck[] = u"請您核對一下，剛記下的PIN碼是否相符!";

bool beginsWith(const std::u16string& text, char16_t first, char16_t second) {
    return text.size() >= 2 && text[0] == first && text[1] == second;
}

// The order of the tests matters: serial[1] is read only when serial[0] matched, so an empty
// serial is not read past its terminator.
bool hasFamily(const char* serial, char first, char second) {
    return serial != nullptr && serial[0] == first && serial[1] == second;
}

// OPENSSL_cleanse is used because a plain memset of memory that is not read again may be optimised
// away. The text keeps its length.
void wipe(std::u16string* text) { OPENSSL_cleanse(text->data(), text->size() * sizeof(char16_t)); }

}  // namespace

// The steps are public, so parseCmsReply can fill rdata without runCms being there to wipe it.
CardOpener::~CardOpener() { wipeCmsValue(rdata, &rdataLength); }

int CardOpener::runGetCert() {
    int result = chooseAndRememberCard(&session, &slotIndex, slotText, &serialText, &smartcardID);
    if (result == OP_OK) result = checkCardAgainstCaName();
    if (result == OP_OK) result = readCertificateFields();
    serialText.reset();
    CloseCard();
    return result;
}

int CardOpener::runCms() {
    int result = reopenRememberedCard(slotText, smartcardID, &session, &slotIndex, &serialText);
    if (result == OP_OK) result = buildCmsRequest();
    if (result == OP_OK) result = postToCms();
    if (result == OP_OK) result = parseCmsReply();
    if (result == OP_OK) result = buildRaRequest();
    if (result == OP_OK) result = postToRa();
    if (result == OP_OK) result = parseRaReply();
    if (result == OP_OK) result = showNewPin();
    serialText.reset();
    CloseCard();
    // The PIN has been shown (or will never be): nothing of the exchange is needed any more.
    wipeCmsValue(rdata, &rdataLength);
    wipeCmsSecrets(&cms);
    return result;
}

int CardOpener::CloseCard() {
    closeSession(&session);
    return 0;
}

int CardOpener::readSerialNumber() {
    return workflows::readSerialNumber(session.get(), &serialText);
}

int CardOpener::checkCardAgainstCaName() {
    const char* serial = serialText.get();
    // The code names the card's family, not the CA's: a serial beginning "GC" with a caname
    // beginning "XC" ends in OP_ERR_CANAME_GC.
    if (hasFamily(serial, 'G', 'C')) return isCaNameGc() ? OP_OK : OP_ERR_CANAME_GC;
    if (hasFamily(serial, 'X', 'C')) return isCaNameXc() ? OP_OK : OP_ERR_CANAME_XC;
    return OP_ERR_UNSUPPORTED_CARD;
}

bool CardOpener::isCaNameGc() const { return beginsWith(caname, u'G', u'C'); }

bool CardOpener::isCaNameXc() const { return beginsWith(caname, u'X', u'C'); }

int CardOpener::readCertificateFields() {
    X509Ptr certificate;
    int result = readHolderCertificate(session.get(), &certificate);
    if (result != OP_OK) return result;
    subject = subjectLines(certificate.get());
    notAfter = validityText(X509_get0_notAfter(certificate.get()), kDateFormat, kDateRoom);
    notBefore = validityText(X509_get0_notBefore(certificate.get()), kDateFormat, kDateRoom);
    readProfileAttributes(certificate.get(), &cardType, &oid);
    return OP_OK;
}

// The RA text needs the serial number later in the same run: the builder keeps it.
int CardOpener::buildCmsRequest() {
    return workflows::buildCmsRequest(&cms, &serialText, SerialAfterRequest::keep, serviceID);
}

int CardOpener::postToCms() { return postCmsRequest(&cms, cmsip, cmsport, cgi, &errorMessage); }

int CardOpener::parseCmsReply() { return workflows::parseCmsReply(cms, rdata, &rdataLength); }

int CardOpener::showNewPin() {
    // strnlen stops at the end of rdata, so a value that fills the array without a terminator is
    // not read beyond it.
    std::u16string pin = platform::text::toWide(
        platform::text::CP_THREAD_ACP, std::string_view(rdata, strnlen(rdata, sizeof rdata)));
    // Room first, so that no reallocation leaves a copy of the PIN behind.
    const std::u16string_view prefix = kNewPinText;
    std::u16string text;
    text.reserve(prefix.size() + pin.size());
    text.append(prefix).append(pin);
    platform::messageBox(text, kNewPinCaptionNote, platform::MB_OK);
    platform::messageBox(text, kNewPinCaptionCheck, platform::MB_OK);
    // Both boxes are closed by now, so the two wide copies can go; rdata itself is wiped by
    // runCms.
    wipe(&text);
    wipe(&pin);
    return 0;
}

}  // namespace workflows
