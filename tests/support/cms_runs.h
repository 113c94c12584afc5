// What the tests of the CMS runs (PinUnblocker, PinResetter) share: server settings that
// point a run at one mode of the test CMS, the service digest the CMS must be sent, a PIN
// check on the card through the card library, and the test that a run left its secrets
// wiped.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "card/icc.h"
#include "support/test_servers.h"

namespace vedoro_test {

namespace servers {
// Names the listener in the test's output.
inline void PrintTo(Listener listener, std::ostream* out) {
    *out << (listener == Listener::http ? "http" : "https");
}
}  // namespace servers

// Settings of an operation object (cmsip, cmsport, cgi) for the test CMS on listener,
// answering in mode and recording under tag.
template <typename Operation>
void pointAtCms(Operation* operation, servers::Listener listener, const std::string& tag,
                const std::string& mode, const servers::Query& query = {}) {
    operation->cmsip = servers::host(listener);
    operation->cmsport = servers::port(listener);
    operation->cgi = servers::cmsPath(tag, mode, query);
}

// The serviceid value of a CMS request: Base64 of the SHA-1 of the (ASCII) service ID.
inline std::string serviceDigest(const std::string& serviceId) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(serviceId.data()), serviceId.size(), digest);
    unsigned char text[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(text, digest, SHA_DIGEST_LENGTH);
    return reinterpret_cast<const char*>(text);
}

// The request text the CMS decrypts for a card and service ID.
inline std::string cmsRequestText(const std::string& serial, const std::string& serviceId) {
    return "smartcardid=" + serial + "&serviceid=" + serviceDigest(serviceId);
}

inline bool allZero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Whether the card in the slot whose text begins with slotText takes pin as its user PIN:
// ICC_OK, or the card's code. A run of its own: the module is unloaded afterwards.
inline IccResult verifyPinOnCard(const char* slotText, const std::string& pin) {
    std::int32_t index = 0;
    IccResult result = FindSlotByReader(slotText, &index);
    IccSession* session = nullptr;
    if (result == ICC_OK) result = OpenCardSession(index, &session);
    if (result == ICC_OK) {
        result = VerifyPin(session, 1, reinterpret_cast<const unsigned char*>(pin.data()),
                           static_cast<std::int32_t>(pin.size()));
        CloseCard(session);
    }
    FreeIccLib();
    return result;
}

}  // namespace vedoro_test
