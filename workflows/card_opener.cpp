#include "workflows/card_opener.h"

#include <cstring>
#include <string_view>

#include "platform/message_box.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "workflows/cert_fields.h"
#include "workflows/form_post.h"
#include "workflows/operation.h"
#include "workflows/result_codes.h"

namespace workflows {
namespace {

constexpr char16_t kNewPinText[] = u"開卡成功，PIN碼 : ";
constexpr char16_t kNewPinCaptionNote[] = u"建議您，用筆記下您的PIN碼!";
constexpr char16_t kNewPinCaptionCheck[] = u"請您核對一下，剛記下的PIN碼是否相符!";
constexpr char16_t kNoMessageBoxText[] = u"無法顯示訊息視窗，未開卡!";
constexpr char16_t kPinNotShownText[] = u"無法顯示PIN碼訊息視窗!\n請洽憑證管理中心!";

bool beginsWith(const std::u16string& text, char16_t first, char16_t second) {
    return text.size() >= 2 && text[0] == first && text[1] == second;
}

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
    if (result == OP_OK) result = checkPinCanBeShown();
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

// The boxes are the only way the new PIN reaches the holder: without them the CMS is not
// asked for one, and the RA never hears of the card.
int CardOpener::checkPinCanBeShown() {
    if (platform::canShowMessageBox()) return OP_OK;
    errorMessage = kNoMessageBoxText;
    return OP_ERR_NO_MESSAGE_BOX;
}

int CardOpener::readSerialNumber() {
    return workflows::readSerialNumber(session.get(), &serialText);
}

int CardOpener::checkCardAgainstCaName() {
    const char* serial = serialText.get();
    if (hasSerialFamily(serial, "GC")) return isCaNameGc() ? OP_OK : OP_ERR_CANAME_GC;
    if (hasSerialFamily(serial, "XC")) return isCaNameXc() ? OP_OK : OP_ERR_CANAME_XC;
    return OP_ERR_UNSUPPORTED_CARD;
}

bool CardOpener::isCaNameGc() const { return beginsWith(caname, u'G', u'C'); }

bool CardOpener::isCaNameXc() const { return beginsWith(caname, u'X', u'C'); }

int CardOpener::readCertificateFields() {
    return readStepCertificateFields(session.get(), kDateFormat, true,
                                     {&subject, &notBefore, &notAfter, &cardType, &oid});
}

// The RA text needs the serial number later in the same run: the builder keeps it.
int CardOpener::buildCmsRequest() {
    return workflows::buildCmsRequest(&cms, &serialText, SerialAfterRequest::keep, serviceID);
}

int CardOpener::postToCms() { return postCmsRequest(&cms, cmsip, cmsport, cgi, &errorMessage); }

int CardOpener::parseCmsReply() { return workflows::parseCmsReply(cms, rdata, &rdataLength); }

int CardOpener::buildRaRequest() {
    return workflows::buildRaRequest(session.get(), serialText.get(), rdata, rdataLength,
                                     raRequest);
}

int CardOpener::postToRa() {
    return postRaRequest(raRequest, cmsip, cmsport, racgi, cms.reply, &cms.replyLength,
                         &errorMessage);
}

int CardOpener::parseRaReply() { return workflows::parseRaReply(cms.reply, &errorMessage); }

int CardOpener::showNewPin() {
    const platform::SecretWide pin = platform::text::toWideSecret(
        platform::text::CP_THREAD_ACP, std::string_view(rdata, strnlen(rdata, sizeof rdata)));
    platform::SecretWide text(kNewPinText);
    text.append(pin);
    // The second box is shown even when the first was not: it is another chance to see the
    // PIN, which is lost once the run ends.
    const bool noted = platform::messageBox(text, kNewPinCaptionNote, platform::MB_OK) != 0;
    const bool checked = platform::messageBox(text, kNewPinCaptionCheck, platform::MB_OK) != 0;
    if (noted && checked) return OP_OK;
    errorMessage = kPinNotShownText;
    return OP_ERR_PIN_NOT_SHOWN;
}

}  // namespace workflows
