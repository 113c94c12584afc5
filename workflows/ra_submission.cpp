#include "workflows/ra_submission.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "platform/text.h"
#include "workflows/form_post.h"
#include "workflows/pki_helpers.h"
#include "workflows/result_codes.h"
#include "workflows/session.h"

namespace workflows {
namespace {

// Each "%s" takes one value, in order. In Big5 neither byte of a double-byte character is
// ever 0x25, so every '%' of the converted form is one of these placeholders.
constexpr char16_t kSignedTextFormat[] =
    u"<待簽資料><卡片資料><卡號>%s</卡號><憑證資訊><憑證指紋>%s</憑證指紋><憑證指紋>%s"
    u"</憑證指紋><用途>簽章</用途><憑證>%s</憑證></憑證資訊></卡片資料></待簽資料>";
constexpr char16_t kWrapperFormat[] = u"<傳送資料>%s<簽章>%s</簽章></傳送資料>";
constexpr char kBodyFormat[] = "SubmitData=%s";

// The card's first key signs; the PIN argument of VerifyPin is not used by the card.
constexpr std::int32_t kSigningKey = 1;
constexpr std::int32_t kUserPin = 1;

// Where the RA's result begins in its answer.
constexpr std::size_t kAnswerOffset = 5;

constexpr char16_t kRaConnectionText[] = u"RA連線發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kCmsText[] = u"CMS發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";
constexpr char16_t kCaText[] = u"CA\\RA發生錯誤!\n請洽憑證管理中心!\n\n錯誤代碼 :";

// The text a refusal shows before the RA's answer, tested in this order.
const char16_t* refusalText(long code) {
    if (code == -922 || code == -921 || code == -906) return kRaConnectionText;
    if (code < -908 || code > -901) return kCaText;
    return kCmsText;
}

// format with its placeholders filled by values, into out with its terminator. false, and
// nothing written, when the result would not fit in room bytes or the placeholders and
// values do not pair up (an empty format: the code page is missing).
bool formatInto(char* out, std::size_t room, std::string_view format,
                std::initializer_list<std::string_view> values) {
    std::size_t length = 0;
    std::size_t placeholders = 0;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format.compare(at, 2, "%s") == 0) {
            ++placeholders;
            ++at;
        } else {
            ++length;
        }
    }
    if (placeholders != values.size()) return false;
    for (std::string_view value : values) length += value.size();
    if (length >= room) return false;

    const std::string_view* value = values.begin();
    char* cursor = out;
    for (std::size_t at = 0; at < format.size(); ++at) {
        if (format.compare(at, 2, "%s") == 0) {
            std::memcpy(cursor, value->data(), value->size());
            cursor += value->size();
            ++value;
            ++at;
        } else {
            *cursor++ = format[at];
        }
    }
    *cursor = '\0';
    return true;
}

std::string big5(const char16_t* text) {
    return platform::text::toMultiByte(platform::text::CP_BIG5, text);
}

std::string_view view(const AnsiText& text) {
    return text ? std::string_view(text.get()) : std::string_view();
}

int readCertificate(IccSession* session, CertKind kind, std::vector<unsigned char>* der) {
    std::int32_t length = 0;
    IccResult result = ReadCardCertificate(session, kind, nullptr, &length);
    if (result != ICC_OK) return static_cast<int>(result);
    der->assign(length > 0 ? static_cast<std::size_t>(length) : 1, 0);
    length = static_cast<std::int32_t>(der->size());
    result = ReadCardCertificate(session, kind, der->data(), &length);
    if (result != ICC_OK) return static_cast<int>(result);
    der->resize(length < 0 ? 0 : std::min(der->size(), static_cast<std::size_t>(length)));
    return OP_OK;
}

// The helpers below hand back null when they cannot get their buffers.
AnsiText hexOf(const unsigned char* data, std::size_t length) {
    AnsiText hex;
    hexEncode(data, static_cast<int>(length), &hex);
    return hex;
}

AnsiText fingerprintOf(const std::vector<unsigned char>& der) {
    SecretBytes digest;
    int digestLength = 0;
    sha1Digest(der.data(), static_cast<int>(der.size()), &digestLength, &digest);
    return digest ? hexOf(digest.get(), static_cast<std::size_t>(digestLength)) : nullptr;
}

}  // namespace

int buildRaRequest(IccSession* session, const char* serialText, const char (&pin)[kCmsValueRoom],
                   std::int32_t pinLength, char (&raRequest)[kRaRequestRoom]) {
    std::vector<unsigned char> certificate1;
    std::vector<unsigned char> certificate2;
    int result = readCertificate(session, CERT_KIND_KEY1, &certificate1);
    if (result != OP_OK) return result;
    result = readCertificate(session, CERT_KIND_KEY2, &certificate2);
    if (result != OP_OK) return result;

    // The signed text's own buffer, wiped on every way out of the build.
    platform::SecretBuffer<char, kRaRequestRoom> signedText;
    {
        const AnsiText fingerprint1 = fingerprintOf(certificate1);
        const AnsiText fingerprint2 = fingerprintOf(certificate2);
        const AnsiText certificateHex = hexOf(certificate1.data(), certificate1.size());
        const std::string_view serial =
            serialText ? std::string_view(serialText) : std::string_view();
        if (!fingerprint1 || !fingerprint2 || !certificateHex ||
            !formatInto(signedText.bytes, sizeof signedText.bytes, big5(kSignedTextFormat),
                        {serial, view(fingerprint1), view(fingerprint2), view(certificateHex)}))
            return OP_ERR_RA_REQUEST_SIZE;
    }
    const auto* signedBytes = reinterpret_cast<const unsigned char*>(signedText.bytes);
    const auto signedLength = static_cast<std::int32_t>(std::strlen(signedText.bytes));

    // The new PIN logs in and then serves the signature.
    const auto* pinBytes = reinterpret_cast<const unsigned char*>(pin);
    result = runResult(VerifyPin(session, kUserPin, pinBytes, pinLength));
    if (result != OP_OK) return result;
    std::int32_t signatureLength = 0;
    result = runResult(SignWithCardKey(session, kSigningKey, signedBytes, signedLength, nullptr,
                                       &signatureLength, pinBytes, pinLength));
    if (result != OP_OK) return result;
    std::vector<unsigned char> signature(
        signatureLength > 0 ? static_cast<std::size_t>(signatureLength) : 1);
    signatureLength = static_cast<std::int32_t>(signature.size());
    result = runResult(SignWithCardKey(session, kSigningKey, signedBytes, signedLength,
                                       signature.data(), &signatureLength, pinBytes, pinLength));
    if (result != OP_OK) return result;
    const AnsiText signatureHex =
        hexOf(signature.data(),
              std::min(signature.size(), static_cast<std::size_t>(std::max(signatureLength, 0))));

    if (!signatureHex || !formatInto(raRequest, sizeof raRequest, big5(kWrapperFormat),
                                     {std::string_view(signedText.bytes), view(signatureHex)}))
        return OP_ERR_RA_REQUEST_SIZE;
    AnsiText base64;
    int base64Length = 0;
    base64Encode(&base64, reinterpret_cast<const unsigned char*>(raRequest),
                 static_cast<int>(std::strlen(raRequest)), &base64Length);
    if (!base64 || !formatInto(raRequest, sizeof raRequest, kBodyFormat, {view(base64)})) {
        platform::wipe(raRequest);
        return OP_ERR_RA_REQUEST_SIZE;
    }
    return OP_OK;
}

int postRaRequest(char (&raRequest)[kRaRequestRoom], const std::u16string& cmsip,
                  const std::u16string& cmsport, const std::u16string& racgi,
                  char (&reply)[kReplyRoom], std::int32_t* replyLength,
                  std::u16string* errorMessage) {
    return postForm(cmsip, cmsport, racgi, raRequest, strnlen(raRequest, sizeof raRequest),
                    sizeof raRequest, reply, replyLength, errorMessage, kRaPostCodes);
}

int parseRaReply(const char (&reply)[kReplyRoom], std::u16string* errorMessage) {
    if (reply[kAnswerOffset] == '0') return OP_OK;
    const char* start = reply + kAnswerOffset;
    const std::string answer(start, strnlen(start, sizeof reply - kAnswerOffset));
    // Leading white space and a sign are taken; no number at the start is code 0.
    const long code = std::strtol(answer.c_str(), nullptr, 10);
    *errorMessage = refusalText(code);
    *errorMessage += platform::text::toWide(platform::text::CP_THREAD_ACP, answer);
    return OP_ERR_RA_REJECTED;
}

}  // namespace workflows
