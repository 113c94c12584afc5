#include "workflows/session.h"

#include <vector>

#include "platform/ossl.h"
#include "platform/text.h"
#include "workflows/cert_fields.h"
#include "workflows/result_codes.h"

namespace workflows {

namespace ossl = platform::ossl;

int runResult(IccResult result) { return result == ICC_OK ? OP_OK : static_cast<int>(result); }

int closeSession(SessionPtr* session) {
    // Closing again, or after an open that failed, does nothing, so FreeIccLib is called once for
    // each session held.
    if (!*session) return 0;
    // The record is freed by the close whatever it returns; the module goes with it.
    session->reset();
    return static_cast<int>(FreeIccLib());
}

int chooseAndOpenCard(SessionPtr* session) {
    std::int32_t slot = 0;
    IccResult result = SelectCard(&slot);
    if (result != ICC_OK) return static_cast<int>(result);
    IccSession* opened = nullptr;
    result = OpenCardSession(slot, &opened);
    if (result != ICC_OK) return static_cast<int>(result);
    session->reset(opened);
    return OP_OK;
}

int chooseAndRememberCard(SessionPtr* session, std::int32_t* slotIndex,
                          char (&slotText)[kSlotTextRoom], std::unique_ptr<char[]>* serialText,
                          std::u16string* smartcardID) {
    IccResult result = SelectCard(slotIndex);
    if (result != ICC_OK) return static_cast<int>(result);
    IccSession* opened = nullptr;
    result = OpenCardSession(*slotIndex, &opened);
    if (result != ICC_OK) return static_cast<int>(result);
    session->reset(opened);

    // The type name is asked for only because the call fills both.
    char typeName[64];
    // One byte is held back so that the terminator below has a place even when the text fills the
    // rest.
    std::int32_t slotTextLength = kSlotTextRoom - 1;
    std::int32_t typeNameLength = sizeof typeName;
    result = GetSlotCardType(*slotIndex, slotText, &slotTextLength, typeName, &typeNameLength);
    if (result != ICC_OK) return static_cast<int>(result);
    // A length outside the array's range becomes its last index, so the terminator is written
    // inside slotText whatever length came back.
    if (slotTextLength < 0 || slotTextLength > static_cast<std::int32_t>(kSlotTextRoom - 1))
        slotTextLength = kSlotTextRoom - 1;
    slotText[slotTextLength] = '\0';

    // The card number is stored last, after the read has succeeded, because reopenRememberedCard
    // takes a non-empty one as the sign that a first step read a card.
    int step = readSerialNumber(session->get(), serialText);
    if (step != OP_OK) return step;
    *smartcardID = widenSerial(serialText->get());
    return OP_OK;
}

int reopenRememberedCard(const char (&slotText)[kSlotTextRoom], const std::u16string& smartcardID,
                         SessionPtr* session, std::int32_t* slotIndex,
                         std::unique_ptr<char[]>* serialText) {
    if (smartcardID.empty()) return OP_ERR_NO_CARD_READ;
    IccResult result = FindSlotByReader(slotText, slotIndex);
    if (result != ICC_OK) return static_cast<int>(result);
    IccSession* opened = nullptr;
    result = OpenCardSession(*slotIndex, &opened);
    if (result != ICC_OK) return static_cast<int>(result);
    session->reset(opened);
    int step = readSerialNumber(session->get(), serialText);
    if (step != OP_OK) return step;
    // Both numbers went through widenSerial, so like is compared with like. On a mismatch the
    // session stays open, and the caller must close it, as PinUnblocker does in endStep.
    if (widenSerial(serialText->get()) != smartcardID) return OP_ERR_CARD_CHANGED;
    return OP_OK;
}

// Asks for the size with a null buffer, then reads into one a byte longer. serialText is emptied
// first and set only at the end, so a failed read leaves it null instead of holding another card's
// number.
int readSerialNumber(IccSession* session, std::unique_ptr<char[]>* serialText) {
    serialText->reset();
    std::int32_t size = 0;
    IccResult result = GetCardSerialNumber(session, nullptr, &size);
    if (result != ICC_OK) return static_cast<int>(result);
    if (size < 0) size = 0;
    std::unique_ptr<char[]> serial(new char[static_cast<std::size_t>(size) + 1]());
    std::int32_t length = size;
    result = GetCardSerialNumber(session, serial.get(), &length);
    if (result != ICC_OK) return static_cast<int>(result);
    // With size 16, a length of 12 puts the zero at index 12, while -1 or 20 puts it at 16, the
    // spare byte.
    serial[static_cast<std::size_t>(length < 0 || length > size ? size : length)] = '\0';
    *serialText = std::move(serial);
    return OP_OK;
}

std::u16string widenSerial(const char* serialText) {
    return platform::text::toWide(platform::text::CP_THREAD_ACP, serialText);
}

int readHolderCertificate(IccSession* session, ossl::Ptr<X509>* certificate) {
    certificate->reset();
    std::int32_t length = 0;
    IccResult result = ReadCardCertificate(session, CERT_KIND_KEY1, nullptr, &length);
    if (result != ICC_OK) return static_cast<int>(result);
    std::vector<unsigned char> der(length > 0 ? static_cast<std::size_t>(length) : 1);
    length = static_cast<std::int32_t>(der.size());
    result = ReadCardCertificate(session, CERT_KIND_KEY1, der.data(), &length);
    if (result != ICC_OK) return static_cast<int>(result);
    const unsigned char* cursor = der.data();
    long available = length < 0 || static_cast<std::size_t>(length) > der.size()
                         ? static_cast<long>(der.size())
                         : length;
    ossl::Ptr<X509> decoded(d2i_X509(nullptr, &cursor, available));
    if (!decoded) return OP_ERR_CERT_FORMAT;
    *certificate = std::move(decoded);
    return OP_OK;
}

int readStepCertificateFields(IccSession* session, const char* dateFormat, bool withAttributes,
                              const StepCertificateFields& fields) {
    // Wide characters, terminator included, that a first step gives a validity text.
    constexpr std::size_t kDateRoom = 25;
    ossl::Ptr<X509> certificate;
    int result = readHolderCertificate(session, &certificate);
    if (result != OP_OK) return result;
    *fields.subject = subjectLines(certificate.get());
    *fields.notAfter = validityText(X509_get0_notAfter(certificate.get()), dateFormat, kDateRoom);
    *fields.notBefore = validityText(X509_get0_notBefore(certificate.get()), dateFormat, kDateRoom);
    if (withAttributes) readProfileAttributes(certificate.get(), fields.cardType, fields.oid);
    return OP_OK;
}

}  // namespace workflows
