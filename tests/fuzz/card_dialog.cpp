// The card dialog over a PC/SC service that answers from the input: reader lists of any
// bytes and any reported lengths, reader states and ATRs of any size, failing calls, and a
// host chooser that picks any index. Every call takes what it needs from the input in
// turn; once the input is used up, PC/SC has gone away (SCARD_E_NO_SERVICE) and the
// chooser cancels, so every run ends.
#include <PCSC/winscard.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/card_dialog.h"
#include "platform/card_types.h"
#include "platform/host_hooks.h"
#include "scratch_dir.h"

namespace {

const std::uint8_t* input = nullptr;
std::size_t inputLeft = 0;

bool take(std::uint8_t* byte) {
    if (inputLeft == 0) return false;
    *byte = *input++;
    --inputLeft;
    return true;
}

std::size_t takeBytes(void* out, std::size_t wanted) {
    const std::size_t n = std::min(wanted, inputLeft);
    std::memcpy(out, input, n);
    input += n;
    inputLeft -= n;
    return n;
}

// A code of the call's own, from the low bits of a byte.
LONG failure(std::uint8_t byte) {
    constexpr LONG kCodes[] = {SCARD_E_NO_READERS_AVAILABLE, SCARD_E_TIMEOUT, SCARD_E_NO_SERVICE,
                               SCARD_E_INSUFFICIENT_BUFFER, SCARD_E_READER_UNAVAILABLE,
                               SCARD_E_NO_SMARTCARD, SCARD_W_REMOVED_CARD, SCARD_F_INTERNAL_ERROR};
    return kCodes[byte & 7];
}

constexpr SCARDCONTEXT kContext = 0x5C;
constexpr unsigned char kKnownAtr[] = {0x3B, 0xB7, 0x94, 0x00, 0x81, 0x31, 0xFE, 0x65};

int choose(void*, const char* title, const VedoroCardEntry* entries, int count) {
    if (title == nullptr || (count > 0 && entries == nullptr)) __builtin_trap();
    for (int i = 0; i < count; ++i)
        if (entries[i].reader == nullptr || entries[i].cardName == nullptr) __builtin_trap();
    std::uint8_t byte = 0;
    if (!take(&byte)) return -1;
    return static_cast<int>(static_cast<std::int8_t>(byte)) % 4;  // -3 to 3
}

}  // namespace

// Ahead of pcsc-lite's in the symbol search: the dialog's calls come here.
// First byte: 0 a failure (code from the next byte); otherwise the list, that many bytes
// from the input, and a reported length from the byte after it.
extern "C" LONG SCardListReaders(SCARDCONTEXT context, LPCSTR, LPSTR readers, LPDWORD size) {
    if (context != kContext || size == nullptr) __builtin_trap();
    std::uint8_t head = 0, code = 0;
    if (!take(&head)) return SCARD_E_NO_SERVICE;
    if (head == 0) return take(&code) ? failure(code) : SCARD_E_NO_SERVICE;
    std::vector<char> list(head);
    list.resize(takeBytes(list.data(), list.size()));
    std::uint8_t reported = 0;
    take(&reported);
    if (readers != nullptr) std::memcpy(readers, list.data(), std::min<std::size_t>(list.size(), *size));
    // A faulty service may report another length than it wrote.
    *size = reported;
    return SCARD_S_SUCCESS;
}

// A result byte (0: success), then per reader a state byte and an ATR: one length byte (up
// to 255, beyond the state's room) and up to the room's bytes; a length of 0xFE gives the
// known card type's ATR.
extern "C" LONG SCardGetStatusChange(SCARDCONTEXT context, DWORD, SCARD_READERSTATE* states, DWORD count) {
    if (context != kContext || (count > 0 && states == nullptr)) __builtin_trap();
    std::uint8_t result = 0;
    if (!take(&result)) return SCARD_E_NO_SERVICE;
    for (DWORD i = 0; i < count; ++i) {
        if (states[i].szReader == nullptr) __builtin_trap();
        std::uint8_t state = 0, atrLength = 0;
        take(&state);
        take(&atrLength);
        states[i].dwEventState = (state & 1 ? SCARD_STATE_PRESENT : 0) | (state & 2 ? SCARD_STATE_MUTE : 0) |
                                 (state & 4 ? SCARD_STATE_CHANGED : 0) | (state & 8 ? SCARD_STATE_EMPTY : 0);
        if (atrLength == 0xFE) {
            std::memcpy(states[i].rgbAtr, kKnownAtr, sizeof kKnownAtr);
            states[i].cbAtr = sizeof kKnownAtr;
        } else {
            takeBytes(states[i].rgbAtr, std::min<std::size_t>(atrLength, sizeof states[i].rgbAtr));
            states[i].cbAtr = atrLength;
        }
    }
    return result == 0 ? SCARD_S_SUCCESS : failure(result);
}

extern "C" LONG SCardConnect(SCARDCONTEXT context, LPCSTR reader, DWORD, DWORD, LPSCARDHANDLE card,
                             LPDWORD protocol) {
    if (context != kContext || reader == nullptr || card == nullptr || protocol == nullptr) __builtin_trap();
    std::uint8_t result = 0;
    if (!take(&result)) return SCARD_E_NO_SERVICE;
    if (result != 0) return failure(result);
    *card = 0xCA4D;
    *protocol = SCARD_PROTOCOL_T1;
    return SCARD_S_SUCCESS;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VEDORO_CARD_TYPES", fuzzsupport::scratchFile("card-types").c_str(), 1);
    const unsigned char mask[sizeof kKnownAtr] = {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    platform::card_types::introduceCardType("Known Card", kKnownAtr, mask, sizeof kKnownAtr);
    // No display: a dialog that would need the desktop is refused, never shown.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return 0;
}

// First byte: flags (bits 0-2), whether the host chooser is installed (bit 3), the rooms
// (bits 4-5: the reader room 1, 8 or 256; bit 6: no card name buffer; bit 7: card room 4).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t setup = data[0];
    input = data + 1;
    inputLeft = size - 1;
    VedoroSetCardChooser((setup & 8) ? choose : nullptr, nullptr);

    constexpr DWORD kReaderRooms[] = {1, 8, 256, 256};
    std::vector<char> reader(kReaderRooms[(setup >> 4) & 3], '\x55');
    std::vector<char> card((setup & 0x80) ? 4 : 64, '\x55');
    platform::OpenCardName request;
    request.context = kContext;
    request.title = "\xBD\xD0\xBF\xEF\xBE\xDC IC \xA5\x64";
    request.flags = setup & 7;
    request.reader = reader.data();
    request.readerRoom = static_cast<DWORD>(reader.size());
    if (!(setup & 0x40)) {
        request.card = card.data();
        request.cardRoom = static_cast<DWORD>(card.size());
    }
    if (platform::getOpenCardName(request) == SCARD_S_SUCCESS) {
        if (std::find(reader.begin(), reader.end(), '\0') == reader.end() || request.cardHandle != 0xCA4D)
            __builtin_trap();
        if (request.card != nullptr && std::find(card.begin(), card.end(), '\0') == card.end()) __builtin_trap();
    }
    VedoroSetCardChooser(nullptr, nullptr);
    return 0;
}
