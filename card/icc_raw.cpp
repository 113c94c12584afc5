// The raw APDU path: certificate files of a "G" token's PKCS#15 application, read with
// ISO 7816-4 commands over the PC/SC card handle that the module hands out.
#include <algorithm>
#include <cstring>

#include "card/icc_internal.h"

unsigned char iccResponse[ICC_RESPONSE_ROOM] = {};
std::int32_t iccResponseLength = 0;

namespace {

constexpr unsigned char kCla = 0x00;
constexpr unsigned char kInsSelect = 0xA4;
constexpr unsigned char kInsReadBinary = 0xB0;
constexpr unsigned char kSelectByName = 0x04;     // P1: by DF name
constexpr unsigned char kFirstNoResponse = 0x0C;  // P2: first occurrence, no data back
constexpr unsigned char kSw1MoreData = 0x61;
// READ BINARY pieces: a file of up to this size goes with Le 00, larger ones in full pieces.
constexpr std::int32_t kPiece = 252;
constexpr std::int32_t kMaxNameLength = 255;  // the one-byte Lc

constexpr unsigned char kPkcs15Name[] = {0xA0, 0x00, 0x00, 0x00, 0x63, 0x50,
                                         0x4B, 0x43, 0x53, 0x2D, 0x31, 0x35};

struct CertificateFile {
    CertKind kind;
    unsigned char id[2];
};
constexpr CertificateFile kCertificateFiles[] = {
    {CERT_KIND_KEY1, {0x46, 0x04}}, {CERT_KIND_KEY2, {0x46, 0x05}},
    {CERT_KIND_KEY3, {0x46, 0x06}}, {CERT_KIND_ROOT_CA, {0x46, 0x02}},
    {CERT_KIND_CA, {0x46, 0x03}},
};

IccResult readPiece(long cardHandle, std::int32_t offset, unsigned char le) {
    const unsigned char command[] = {kCla, kInsReadBinary, static_cast<unsigned char>(offset >> 8),
                                     static_cast<unsigned char>(offset), le};
    return TransmitApdu(cardHandle, command, sizeof command);
}

}  // namespace

IccResult TransmitApdu(long cardHandle, const unsigned char* command, std::int32_t length) {
    std::memset(iccResponse, 0, sizeof iccResponse);
    iccResponseLength = ICC_RESPONSE_ROOM;
    DWORD received = ICC_RESPONSE_ROOM;
    LONG rc = SCardTransmit(cardHandle, SCARD_PCI_T1, command, static_cast<DWORD>(length), nullptr,
                            iccResponse, &received);
    if (rc != SCARD_S_SUCCESS) return static_cast<IccResult>(rc);
    iccResponseLength = static_cast<std::int32_t>(std::min<DWORD>(received, ICC_RESPONSE_ROOM));
    // Without two bytes there is no status word to read.
    if (iccResponseLength < 2) return static_cast<IccResult>(SCARD_E_PROTO_MISMATCH);
    const unsigned char sw1 = iccResponse[iccResponseLength - 2];
    const unsigned char sw2 = iccResponse[iccResponseLength - 1];
    // 61 xx: done, xx more bytes waiting on the card, which nothing here fetches.
    if (sw1 == kSw1MoreData) return ICC_OK;
    return static_cast<IccResult>(sw1 << 8 | sw2);
}

IccResult SelectApplication(long cardHandle, const unsigned char* name, std::int32_t length) {
    if (name == nullptr || length < 1 || length > kMaxNameLength)
        return static_cast<IccResult>(SCARD_E_INVALID_PARAMETER);
    unsigned char command[5 + kMaxNameLength] = {kCla, kInsSelect, kSelectByName, kFirstNoResponse,
                                                 static_cast<unsigned char>(length)};
    std::memcpy(command + 5, name, static_cast<std::size_t>(length));
    return TransmitApdu(cardHandle, command, length + 5);
}

IccResult ReadBinaryFile(long cardHandle, const unsigned char* fileId, unsigned char* buffer,
                         std::int32_t* length) {
    const unsigned char select[] = {kCla, kInsSelect, 0x00, 0x00, 0x02, fileId[0], fileId[1]};
    IccResult rc = TransmitApdu(cardHandle, select, sizeof select);
    if (rc != ICC_OK) return rc;
    // The file size stands in bytes 4 and 5 of the answer; an answer too short to hold
    // them gives 0.
    const std::int32_t size = iccResponseLength >= 6 ? iccResponse[4] << 8 | iccResponse[5] : 0;

    if (length == nullptr) return ICC_ERR_BUFFER_TOO_SMALL;
    if (buffer == nullptr) {
        *length = size;
        return ICC_OK;
    }
    // The card's size is not the caller's room: nothing is written past the room.
    if (*length < size) {
        *length = size;
        return ICC_ERR_BUFFER_TOO_SMALL;
    }

    if (size <= kPiece) {
        rc = readPiece(cardHandle, 0, 0x00);
        if (rc != ICC_OK) return rc;
        std::memcpy(buffer, iccResponse, static_cast<std::size_t>(size));
        return ICC_OK;
    }
    std::int32_t offset = 0;
    std::int32_t remaining = size;
    while (remaining > kPiece) {
        // A piece that fails ends the read: its bytes would be missing from the file.
        rc = readPiece(cardHandle, offset, static_cast<unsigned char>(kPiece));
        if (rc != ICC_OK) return rc;
        std::memcpy(buffer + offset, iccResponse, kPiece);
        offset += kPiece;
        remaining -= kPiece;
    }
    rc = readPiece(cardHandle, offset, static_cast<unsigned char>(remaining));
    if (rc != ICC_OK) return rc;
    std::memcpy(buffer + offset, iccResponse, static_cast<std::size_t>(remaining));
    return ICC_OK;
}

IccResult ReadCertificateFile(long cardHandle, CertKind kind, unsigned char* buffer,
                              std::int32_t* length) {
    IccResult rc = SelectApplication(cardHandle, kPkcs15Name, sizeof kPkcs15Name);
    if (rc != ICC_OK) return rc;
    for (const CertificateFile& file : kCertificateFiles)
        if (file.kind == kind) return ReadBinaryFile(cardHandle, file.id, buffer, length);
    return ICC_ERR_BAD_FILE_KIND;
}
