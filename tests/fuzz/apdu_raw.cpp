// APDU responses through the raw file path of a "G" token: SELECT of the PKCS#15
// application, SELECT of the file, READ BINARY in pieces. A stub SCardTransmit answers from
// the input. The first byte picks the file (low three bits) and the caller's room (the next
// two: no buffer, 64 bytes, 700 bytes, the largest file); then each answer is one byte n
// and that many bytes of response: n below 0xF0 bytes, else (n - 0xEF) * 128, beyond the
// library's room; n 0xFF: the transmit itself fails. A short input ends the last answer.
#include <PCSC/winscard.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "card/icc.h"
#include "card/icc_internal.h"

namespace {

const std::uint8_t* answers = nullptr;
std::size_t answersLeft = 0;

constexpr CertKind kKinds[] = {CERT_KIND_KEY1, CERT_KIND_KEY2, CERT_KIND_KEY3, CERT_KIND_ROOT_CA,
                               CERT_KIND_CA,   CERT_KIND_KEY4, CERT_KIND_KEY1, CERT_KIND_CA};
constexpr std::int32_t kRooms[] = {-1, 64, 700, 0xFFFF};
constexpr long kCardHandle = 0x1234;

}  // namespace

// Ahead of pcsc-lite's in the symbol search: the card library's transmits come here.
extern "C" LONG SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST*, LPCBYTE command, DWORD commandLength,
                              SCARD_IO_REQUEST*, LPBYTE response, LPDWORD responseLength) {
    if (card != kCardHandle || command == nullptr || commandLength < 4 || response == nullptr ||
        responseLength == nullptr)
        __builtin_trap();
    if (answersLeft == 0) return SCARD_E_NO_SMARTCARD;
    const unsigned n = *answers++;
    --answersLeft;
    if (n == 0xFF) return SCARD_E_NOT_TRANSACTED;
    const std::size_t wanted = n < 0xF0 ? n : (n - 0xEFu) * 128u;
    const std::size_t length = std::min(wanted, answersLeft);
    // pcsc-lite never writes past the room it is given.
    if (length > *responseLength) {
        *responseLength = static_cast<DWORD>(length);
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::memcpy(response, answers, length);
    *responseLength = static_cast<DWORD>(length);
    answers += length;
    answersLeft -= length;
    return SCARD_S_SUCCESS;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const CertKind kind = kKinds[data[0] & 7];
    const std::int32_t room = kRooms[(data[0] >> 3) & 3];
    answers = data + 1;
    answersLeft = size - 1;

    std::int32_t length = room < 0 ? 0 : room;
    // Exactly the room, so a write past it is caught.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::max(room, 0)));
    const IccResult rc = ReadCertificateFile(kCardHandle, kind, room < 0 ? nullptr : buffer.data(), &length);
    if (rc == ICC_OK && room >= 0 && (length < 0 || length > room)) __builtin_trap();
    if (iccResponseLength < 0 || iccResponseLength > ICC_RESPONSE_ROOM) __builtin_trap();
    return 0;
}
