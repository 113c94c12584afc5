// The CMS's answer, as the post stored it, through the parse of PinUnblocker and CardOpener
// and that of PinResetter, under a session key the harness knows. The first byte says what
// the rest is:
//   bit 0  0: parseCmsReply, 1: parseCmsResetReply;
//   bit 1  0: the reply bytes as received;
//          1: the answer text, which the harness seals as the CMS does ("cmsresp=" and the
//             Base64 of its AES-256-ECB encryption under the session key), so that the
//             fields inside are reached;
//   bit 2  with bit 1: no PKCS#7 padding, the text zero-filled to whole blocks instead.
#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ossl.h"
#include "workflows/cms_exchange.h"
#include "workflows/result_codes.h"

namespace {

constexpr unsigned char kSessionKey[workflows::kSessionKeySize] = {
    0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae, 0xf0, 0x85, 0x7d, 0x77, 0x81,
    0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61, 0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};

// "cmsresp=" and the Base64 of text under kSessionKey; empty when OpenSSL fails.
std::string seal(const unsigned char* text, std::size_t length, bool padded) {
    std::vector<unsigned char> plain(text, text + length);
    if (!padded) plain.resize((length + 15) / 16 * 16, 0);
    platform::ossl::Ptr<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> cipher(plain.size() + 16);
    int written = 0, last = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, kSessionKey, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), padded ? 1 : 0) != 1 ||
        EVP_EncryptUpdate(context.get(), cipher.data(), &written, plain.data(),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), cipher.data() + written, &last) != 1)
        return {};
    cipher.resize(static_cast<std::size_t>(written + last));
    std::string encoded(4 * ((cipher.size() + 2) / 3) + 1, '\0');
    const int encodedLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                              cipher.data(), static_cast<int>(cipher.size()));
    encoded.resize(static_cast<std::size_t>(encodedLength));
    return "cmsresp=" + encoded;
}

void checkValue(const char (&value)[workflows::kCmsValueRoom], std::int32_t length) {
    if (length < 0 || static_cast<std::size_t>(length) >= workflows::kCmsValueRoom || value[length] != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const unsigned char mode = data[0];
    std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
    if (mode & 2) reply = seal(data + 1, size - 1, !(mode & 4));

    auto exchange = std::make_unique<workflows::CmsExchange>();
    std::memcpy(exchange->sessionKey, kSessionKey, sizeof kSessionKey);
    // The post stores at most the reply's room.
    const std::size_t stored = std::min(reply.size(), workflows::kReplyRoom);
    std::memcpy(exchange->reply, reply.data(), stored);
    exchange->replyLength = static_cast<std::int32_t>(stored);

    if (mode & 1) {
        char userpin[workflows::kCmsValueRoom] = {};
        char sopin[workflows::kCmsValueRoom] = {};
        std::int32_t userpinLength = 0, sopinLength = 0;
        if (workflows::parseCmsResetReply(*exchange, userpin, &userpinLength, sopin, &sopinLength) ==
            OP_OK) {
            checkValue(userpin, userpinLength);
            checkValue(sopin, sopinLength);
        }
    } else {
        char rdata[workflows::kCmsValueRoom] = {};
        std::int32_t rdataLength = 0;
        if (workflows::parseCmsReply(*exchange, rdata, &rdataLength) == OP_OK)
            checkValue(rdata, rdataLength);
    }
    return 0;
}
