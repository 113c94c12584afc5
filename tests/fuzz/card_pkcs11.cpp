// The card library over a PKCS#11 module whose every answer comes from the input: return
// codes, slot and object counts, attribute lengths beyond the room or the 32-bit range,
// records of any bytes, device errors. The input is one stream: an operation byte picks the
// next library call (with its arguments from the bytes after it), and each module call
// that the operation makes takes its answer from the bytes after those. Once the input is
// used up, the card is gone (CKR_DEVICE_REMOVED) and the run unloads the module.
#include <PCSC/winscard.h>
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "card/icc.h"
#include "card/icc_internal.h"

namespace {

const std::uint8_t* input = nullptr;
std::size_t inputLeft = 0;

std::uint8_t takeByte() {
    if (inputLeft == 0) return 0;
    --inputLeft;
    return *input++;
}

void takeBytes(void* out, std::size_t length) {
    const std::size_t n = std::min(length, inputLeft);
    std::memcpy(out, input, n);
    std::memset(static_cast<unsigned char*>(out) + n, 0, length - n);
    input += n;
    inputLeft -= n;
}

// A count or length the module reports: small ones mostly, and the odd ones a module gets
// wrong (just above the room, the 32-bit edge, CK_UNAVAILABLE_INFORMATION).
CK_ULONG takeCount() {
    const std::uint8_t b = takeByte();
    if (b < 0xF0) return b;
    constexpr CK_ULONG kOdd[] = {40, 41, 255, 256, 1024, 4096, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                 std::numeric_limits<CK_ULONG>::max(), 0x10000, 33, 32, 300, 257};
    return kOdd[b - 0xF0];
}

CK_RV takeRv() {
    if (inputLeft == 0) return CKR_DEVICE_REMOVED;
    constexpr CK_RV kCodes[] = {CKR_OK, CKR_OK, CKR_OK, CKR_OK, CKR_PIN_INCORRECT, CKR_PIN_LOCKED,
                                CKR_USER_NOT_LOGGED_IN, CKR_USER_ALREADY_LOGGED_IN, CKR_BUFFER_TOO_SMALL,
                                CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_GENERAL_ERROR,
                                CKR_SESSION_HANDLE_INVALID, CKR_ATTRIBUTE_TYPE_INVALID,
                                CKR_CRYPTOKI_ALREADY_INITIALIZED, CKR_ARGUMENTS_BAD};
    return kCodes[takeByte() & 15];
}

// Writes at most room bytes of a value of reported length (which may be more or less).
void answerBytes(CK_BYTE_PTR out, CK_ULONG room, CK_ULONG* reported) {
    const CK_ULONG length = takeCount();
    if (out != nullptr) takeBytes(out, std::min<CK_ULONG>(length, room));
    *reported = length;
}

CK_RV initialize(CK_VOID_PTR) { return takeRv(); }
CK_RV finalize(CK_VOID_PTR) { return takeRv(); }

CK_RV getSlotList(CK_BBOOL, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    if (count == nullptr) std::abort();
    const CK_RV rv = takeRv();
    const CK_ULONG reported = takeCount();
    if (list != nullptr)
        for (CK_ULONG i = 0; i < std::min(reported, *count); ++i) list[i] = takeByte();
    *count = reported;
    return rv;
}

// A record: a mode byte, then with bit 0 one byte that fills the whole record (no zero
// anywhere, padding included), else the fields the library reads, each from the input.
template <class Record>
bool filledRecord(Record* record) {
    if ((takeByte() & 1) == 0) return false;
    std::memset(record, takeByte(), sizeof *record);
    return true;
}

CK_RV getSlotInfo(CK_SLOT_ID, CK_SLOT_INFO_PTR info) {
    const CK_RV rv = takeRv();
    if (!filledRecord(info)) takeBytes(info->slotDescription, sizeof info->slotDescription);
    return rv;
}

CK_RV getTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = takeRv();
    if (!filledRecord(info)) {
        takeBytes(info->model, sizeof info->model);
        takeBytes(info->serialNumber, sizeof info->serialNumber);
    }
    return rv;
}

CK_RV openSession(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    const CK_RV rv = takeRv();
    *session = takeByte();
    return rv;
}

CK_RV closeSession(CK_SESSION_HANDLE) { return takeRv(); }

CK_RV getSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) {
    const CK_RV rv = takeRv();
    // The status word of the card's last answer, as the module passes it on.
    info->ulDeviceError = static_cast<CK_ULONG>(takeByte()) << 8;
    info->ulDeviceError |= takeByte();
    return rv;
}

CK_RV login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    if (length > 0 && pin == nullptr) std::abort();
    // The PIN is read as the module would.
    volatile unsigned char sum = 0;
    for (CK_ULONG i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + pin[i]);
    return takeRv();
}

CK_RV logout(CK_SESSION_HANDLE) { return takeRv(); }

CK_RV initPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return login(session, CKU_USER, pin, length);
}

CK_RV setPin(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength, CK_UTF8CHAR_PTR newPin,
             CK_ULONG newLength) {
    login(session, CKU_USER, oldPin, oldLength);
    return login(session, CKU_USER, newPin, newLength);
}

CK_RV getAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    const CK_RV rv = takeRv();
    for (CK_ULONG i = 0; i < count; ++i)
        answerBytes(static_cast<CK_BYTE_PTR>(attributes[i].pValue), attributes[i].ulValueLen,
                    &attributes[i].ulValueLen);
    return rv;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return takeRv(); }

CK_RV findObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objects, CK_ULONG room, CK_ULONG_PTR returned) {
    const CK_RV rv = takeRv();
    const CK_ULONG found = takeCount();
    for (CK_ULONG i = 0; i < std::min(found, room); ++i) objects[i] = takeByte();
    *returned = found;
    return rv;
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE) { return takeRv(); }

CK_RV signInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return takeRv(); }

CK_RV sign(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
    volatile unsigned char sum = 0;
    for (CK_ULONG i = 0; i < dataLength; ++i) sum = static_cast<unsigned char>(sum + data[i]);
    const CK_RV rv = takeRv();
    answerBytes(signature, *signatureLength, signatureLength);
    return rv;
}

CK_RV seedRandom(CK_SESSION_HANDLE, CK_BYTE_PTR seed, CK_ULONG length) {
    volatile unsigned char sum = 0;
    for (CK_ULONG i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + seed[i]);
    return takeRv();
}

CK_RV generateRandom(CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG length) {
    const CK_RV rv = takeRv();
    takeBytes(out, length);
    return rv;
}

CK_FUNCTION_LIST functionList() {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = initialize;
    list.C_Finalize = finalize;
    list.C_GetSlotList = getSlotList;
    list.C_GetSlotInfo = getSlotInfo;
    list.C_GetTokenInfo = getTokenInfo;
    list.C_OpenSession = openSession;
    list.C_CloseSession = closeSession;
    list.C_GetSessionInfo = getSessionInfo;
    list.C_Login = login;
    list.C_Logout = logout;
    list.C_InitPIN = initPin;
    list.C_SetPIN = setPin;
    list.C_GetAttributeValue = getAttributeValue;
    list.C_FindObjectsInit = findObjectsInit;
    list.C_FindObjects = findObjects;
    list.C_FindObjectsFinal = findObjectsFinal;
    list.C_SignInit = signInit;
    list.C_Sign = sign;
    list.C_SeedRandom = seedRandom;
    list.C_GenerateRandom = generateRandom;
    return list;
}
CK_FUNCTION_LIST fakeList = functionList();

// The PC/SC card of a "G" token's raw path answers from the input as well.
constexpr std::size_t kMaxAnswer = 300;

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV FuzzGetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    const CK_RV rv = takeRv();
    *list = (takeByte() & 0x3F) == 0x3F ? nullptr : &fakeList;
    return rv;
}

extern "C" LONG SCardTransmit(SCARDHANDLE, const SCARD_IO_REQUEST*, LPCBYTE, DWORD, SCARD_IO_REQUEST*,
                              LPBYTE response, LPDWORD responseLength) {
    const std::size_t length = std::min<std::size_t>(takeCount(), kMaxAnswer);
    if (inputLeft == 0) return SCARD_E_NO_SMARTCARD;
    if (length > *responseLength) return SCARD_E_INSUFFICIENT_BUFFER;
    takeBytes(response, length);
    *responseLength = static_cast<DWORD>(length);
    return SCARD_S_SUCCESS;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (std::snprintf(iccModuleName, sizeof iccModuleName, "%s", VEDORO_FUZZ_PKCS11_MODULE) >=
        static_cast<int>(sizeof iccModuleName)) {
        std::fprintf(stderr, "module path too long for the library's room: %s\n", VEDORO_FUZZ_PKCS11_MODULE);
        std::abort();
    }
    return 0;
}

namespace {

// Exactly the room given, so a write past it is caught.
struct Room {
    std::vector<unsigned char> bytes;
    std::int32_t length;
    explicit Room(std::uint8_t pick) {
        constexpr std::int32_t kRooms[] = {0, 1, 15, 16, 17, 64, 256, 2048};
        length = kRooms[pick & 7];
        bytes.assign(static_cast<std::size_t>(length), 0xEE);
    }
    unsigned char* data() { return bytes.empty() ? nullptr : bytes.data(); }
    void check(IccResult rc) const {
        // Whatever the code, a length handed back is never negative.
        if (rc == ICC_OK && length < 0) __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input = data;
    inputLeft = size;
    std::vector<IccSession*> sessions;
    const unsigned char pin[] = {'1', '2', '3', '4', '5', '6'};
    const unsigned char message[20] = {};

    auto session = [&](std::uint8_t pick) -> IccSession* {
        if (sessions.empty()) return nullptr;
        return sessions[pick % sessions.size()];
    };
    while (inputLeft > 0) {
        const std::uint8_t op = takeByte();
        const std::uint8_t arg = takeByte();
        switch (op % 12) {
        case 0: {
            std::int32_t count = -1;
            InitIccLib((arg & 1) ? nullptr : &count);
            if (count > ICC_MAX_SLOTS) __builtin_trap();
            break;
        }
        case 1: {
            char reader[40];
            takeBytes(reader, sizeof reader);
            reader[arg % sizeof reader] = '\0';
            std::int32_t index = 0;
            if (FindSlotByReader(reader, &index) == ICC_OK && (index < 1 || index > iccSlotCount)) __builtin_trap();
            break;
        }
        case 2: {
            IccSession* opened = nullptr;
            if (OpenCardSession(static_cast<std::int8_t>(arg) % 4 + 1, &opened) == ICC_OK) sessions.push_back(opened);
            break;
        }
        case 3:
            // Closed twice, or after the module went: the library must refuse it unread.
            CloseCard(session(arg));
            if (!sessions.empty() && (arg & 0x80)) sessions.erase(sessions.begin() + arg % sessions.size());
            break;
        case 4: FreeIccLib(); break;
        case 5: {
            Room text(arg), type(arg >> 3);
            const IccResult rc = GetSlotCardType(static_cast<std::int8_t>(takeByte()) % 4 + 1,
                                                 reinterpret_cast<char*>(text.data()), &text.length,
                                                 reinterpret_cast<char*>(type.data()), &type.length);
            text.check(rc);
            type.check(rc);
            break;
        }
        case 6: VerifyPin(session(arg), 0, pin, static_cast<std::int32_t>((arg >> 4) % 7)); break;
        case 7: ChangePin(session(arg), 0, pin, 6, pin, static_cast<std::int32_t>((arg >> 4) % 7)); break;
        case 8: UnblockPin(session(arg), 0, pin, 6, pin, 4); break;
        case 9: {
            constexpr CertKind kKinds[] = {CERT_KIND_KEY1, CERT_KIND_KEY2, CERT_KIND_KEY3, CERT_KIND_KEY4,
                                           CERT_KIND_KEY6, CERT_KIND_ROOT_CA, CERT_KIND_CA, static_cast<CertKind>(7)};
            Room room(takeByte());
            const bool query = (arg & 0x40) != 0;
            const IccResult rc = ReadCardCertificate(session(arg), kKinds[(arg >> 3) & 7],
                                                     query ? nullptr : room.data(), &room.length);
            room.check(rc);
            break;
        }
        case 10: {
            Room room(takeByte());
            const IccResult rc = SignWithCardKey(session(arg), (arg >> 3) % 8, message, sizeof message,
                                                 (arg & 0x40) ? nullptr : room.data(), &room.length, pin, 6);
            room.check(rc);
            break;
        }
        case 11: {
            Room room(arg >> 3);
            const IccResult rc = GetCardSerialNumber(session(arg), reinterpret_cast<char*>(room.data()), &room.length);
            room.check(rc);
            break;
        }
        }
    }
    // The next input starts with nothing loaded; the answers are the card's last ones.
    for (IccSession* s : sessions) CloseCard(s);
    FreeIccLib();
    return 0;
}
