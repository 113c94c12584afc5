#include "workflows/cms_exchange.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "card/aes.h"
#include "platform/ossl.h"
#include "platform/secret.h"
#include "workflows/operation.h"
#include "workflows/pki_helpers.h"
#include "workflows/result_codes.h"

namespace workflows {

namespace ossl = platform::ossl;

namespace {

constexpr std::size_t kSerialLength = 16;
constexpr std::size_t kSerialRoom = kSerialLength + 1;
constexpr std::size_t kRsaBlockRoom = 256;  // a 2048-bit key's block

constexpr char kRequestFormat[] = "smartcardid=%s&serviceid=%s";
constexpr char kBodyFormat[] = "cmsheader=%s&cmsdata=%s";

constexpr std::string_view kClearPrefix = "rcode=";
constexpr std::string_view kEncryptedPrefix = "cmsresp=";
constexpr std::size_t kResultAt = 6;  // the result byte behind "rcode="
constexpr std::string_view kRdataMarker = "&rdata=";
constexpr std::string_view kUserpinMarker = "&userpin=";
constexpr std::string_view kSopinMarker = "&sopin=";
// The encrypted answer is at most 128 bytes, so its text at most 127.
constexpr std::int32_t kAnswerCipherMax = 128;
constexpr std::size_t kCmsValueMax = kCmsValueRoom - 1;

// A build that an OpenSSL step (or a missing serial number) stopped: no request is left to
// post, and the new session key, which encrypted nothing that was sent, is gone.
int failRequest(CmsExchange* exchange) {
    platform::wipe(exchange->sessionKey);
    platform::wipe(exchange->plaintext);
    std::memset(exchange->requestBody, 0, sizeof exchange->requestBody);
    exchange->requestBodyLength = 0;
    return OP_ERR_CMS_REQUEST;
}

// The serviceid value: Base64 of the SHA-1 of serviceID's ANSI form without its zero.
bool serviceValue(const std::u16string& serviceID, AnsiText* value) {
    AnsiText ansi;
    int ansiSize = toAnsi(serviceID, &ansi);
    if (ansiSize <= 0) return false;
    SecretBytes digest;
    int digestLength = 0;
    if (sha1Digest(reinterpret_cast<const unsigned char*>(ansi.get()), ansiSize - 1, &digestLength,
                   &digest) != 0)
        return false;
    int valueLength = 0;
    return base64Encode(value, digest.get(), digestLength, &valueLength) == 0;
}

// cmsheader: the new session key under CMS_PUBLIC_KEY, in Base64.
bool encryptedSessionKey(const unsigned char* sessionKey, AnsiText* header) {
    ossl::Ptr<EVP_PKEY> serverKey = cmsPublicKey();
    if (!serverKey) return false;
    unsigned char block[kRsaBlockRoom];
    std::size_t blockLength = sizeof block;
    if (rsaEncryptKey(serverKey.get(), block, &blockLength, sessionKey) != PKI_OK) return false;
    int headerLength = 0;
    return base64Encode(header, block, static_cast<int>(blockLength), &headerLength) == 0;
}

// What the three parses share, once the answer is decrypted. Wiped on every way out: the
// answer's text holds the PIN values.
struct AnswerText {
    platform::SecretBuffer<unsigned char, kAnswerCipherMax> buffer;
    std::int32_t length = 0;

    std::string_view view() const {
        return {reinterpret_cast<const char*>(buffer.bytes), static_cast<std::size_t>(length)};
    }
};

// The common part: 0 with the text of an answer that begins "rcode=0", or the code that
// refuses the answer.
int openAnswer(const CmsExchange& exchange, AnswerText* text) {
    // The post never stores more than the reply's room; a length beyond it is not trusted.
    const auto length = static_cast<std::size_t>(
        std::clamp<std::int32_t>(exchange.replyLength, 0, static_cast<std::int32_t>(kReplyRoom)));
    const std::string_view answer(exchange.reply, length);

    if (answer.substr(0, kClearPrefix.size()) == kClearPrefix) {
        unsigned char c =
            answer.size() > kResultAt ? static_cast<unsigned char>(answer[kResultAt]) : 0;
        return OP_ERR_SERVER_PLAIN + c;
    }
    if (answer.substr(0, kEncryptedPrefix.size()) != kEncryptedPrefix) return OP_ERR_REPLY_FORMAT;

    // Decoded straight from the reply: base64Decode reads a counted text, so no copy of it
    // is made.
    const std::string_view encoded = answer.substr(kEncryptedPrefix.size());
    SecretBytes cipher;
    int cipherLength = 0;
    if (base64Decode(&cipher, static_cast<int>(encoded.size()), encoded.data(), &cipherLength) !=
            0 ||
        cipherLength <= 0 || cipherLength > kAnswerCipherMax)
        return OP_ERR_REPLY_CONTENT;
    std::int32_t textLength = 0;
    unsigned char* const decrypted = text->buffer.bytes;
    if (AesDecrypt(cipher.get(), cipherLength, exchange.sessionKey, kSessionKeySize, decrypted,
                   &textLength) != CIPHER_OK ||
        textLength < 0 || textLength >= kAnswerCipherMax)
        return OP_ERR_REPLY_CONTENT;
    // The padding AesDecrypt leaves behind the text goes; the text ends at its length.
    platform::wipe(decrypted + textLength,
                   sizeof text->buffer.bytes - static_cast<std::size_t>(textLength));
    text->length = textLength;

    const std::string_view plain = text->view();
    if (plain.substr(0, kClearPrefix.size()) != kClearPrefix) return OP_ERR_REPLY_CONTENT;
    unsigned char c = plain.size() > kResultAt ? static_cast<unsigned char>(plain[kResultAt]) : 0;
    if (c != '0') return OP_ERR_SERVER_RCODE + c;
    return OP_OK;
}

// Writes one value member: the value, a zero, and nothing of an earlier longer value behind.
void storeValue(std::string_view value, char (&member)[kCmsValueRoom], std::int32_t* length) {
    platform::wipe(member);
    std::memcpy(member, value.data(), value.size());
    *length = static_cast<std::int32_t>(value.size());
}

}  // namespace

CmsExchange::~CmsExchange() { wipeCmsSecrets(this); }

int buildCmsRequest(CmsExchange* exchange, std::unique_ptr<char[]>* serialText,
                    SerialAfterRequest serialAfter, const std::u16string& serviceID) {
    if (RAND_bytes(exchange->sessionKey, sizeof exchange->sessionKey) != 1)
        return failRequest(exchange);
    if (serviceID.size() < kServiceIdMinLength) return OP_ERR_SERVICE_ID;

    const char* serial = serialText->get();
    if (serial == nullptr || strnlen(serial, kSerialRoom) != kSerialLength)
        return failRequest(exchange);
    AnsiText service;
    if (!serviceValue(serviceID, &service)) return failRequest(exchange);
    int textLength = std::snprintf(exchange->plaintext, sizeof exchange->plaintext, kRequestFormat,
                                   serial, service.get());
    if (textLength <= 0 || static_cast<std::size_t>(textLength) >= sizeof exchange->plaintext)
        return failRequest(exchange);
    if (serialAfter == SerialAfterRequest::release) serialText->reset();

    AnsiText header;
    if (!encryptedSessionKey(exchange->sessionKey, &header)) return failRequest(exchange);

    std::int32_t cipherLength = 0;
    CipherResult encrypted =
        AesEncrypt(reinterpret_cast<const unsigned char*>(exchange->plaintext), textLength,
                   exchange->sessionKey, kSessionKeySize, exchange->cipherText, &cipherLength);
    platform::wipe(exchange->plaintext);
    if (encrypted != CIPHER_OK || cipherLength <= 0 ||
        static_cast<std::size_t>(cipherLength) >= sizeof exchange->cipherText)
        return failRequest(exchange);
    exchange->cipherTextLength = cipherLength;
    exchange->cipherText[cipherLength] = 0;

    AnsiText data;
    int dataLength = 0;
    if (base64Encode(&data, exchange->cipherText, cipherLength, &dataLength) != 0)
        return failRequest(exchange);
    int bodyLength = std::snprintf(exchange->requestBody, sizeof exchange->requestBody, kBodyFormat,
                                   header.get(), data.get());
    if (bodyLength <= 0 || static_cast<std::size_t>(bodyLength) >= sizeof exchange->requestBody)
        return failRequest(exchange);
    exchange->requestBodyLength = bodyLength;
    return OP_OK;
}

int parseCmsReply(const CmsExchange& exchange, char (&rdata)[kCmsValueRoom],
                  std::int32_t* rdataLength) {
    AnswerText text;
    int result = openAnswer(exchange, &text);
    if (result != OP_OK) return result;
    const std::string_view plain = text.view();
    const std::size_t markerAt = kResultAt + 1;
    if (plain.substr(markerAt, kRdataMarker.size()) != kRdataMarker) return OP_ERR_REPLY_FIELDS;
    const std::string_view value = plain.substr(markerAt + kRdataMarker.size());
    if (value.size() > kCmsValueMax) return OP_ERR_REPLY_FIELDS;
    storeValue(value, rdata, rdataLength);
    return OP_OK;
}

int parseCmsResetReply(const CmsExchange& exchange, char (&userpin)[kCmsValueRoom],
                       std::int32_t* userpinLength, char (&sopin)[kCmsValueRoom],
                       std::int32_t* sopinLength) {
    AnswerText text;
    int result = openAnswer(exchange, &text);
    if (result != OP_OK) return result;
    const std::string_view plain = text.view();
    const std::size_t userpinAt = plain.find(kUserpinMarker);
    const std::size_t sopinAt = plain.find(kSopinMarker);
    if (userpinAt == std::string_view::npos || sopinAt == std::string_view::npos ||
        sopinAt < userpinAt + kUserpinMarker.size())
        return OP_ERR_REPLY_FIELDS;
    const std::size_t userpinFrom = userpinAt + kUserpinMarker.size();
    const std::string_view userpinValue = plain.substr(userpinFrom, sopinAt - userpinFrom);
    const std::string_view sopinValue = plain.substr(sopinAt + kSopinMarker.size());
    if (userpinValue.size() > kCmsValueMax || sopinValue.size() > kCmsValueMax)
        return OP_ERR_REPLY_FIELDS;
    storeValue(userpinValue, userpin, userpinLength);
    storeValue(sopinValue, sopin, sopinLength);
    return OP_OK;
}

void wipeCmsSecrets(CmsExchange* exchange) {
    platform::wipe(exchange->sessionKey);
    platform::wipe(exchange->plaintext);
    // The answer carries the issued PINs, under the key just wiped; nothing of it is left
    // for whoever gets hold of that key some other way.
    platform::wipe(exchange->reply);
    exchange->replyLength = 0;
}

void wipeCmsValue(char (&value)[kCmsValueRoom], std::int32_t* length) {
    platform::wipe(value);
    *length = 0;
}

}  // namespace workflows
