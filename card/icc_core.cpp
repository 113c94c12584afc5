// The library core: loading and unloading the PKCS#11 module, the slot list, finding a
// slot by reader text, and card session records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "card/icc_internal.h"

char iccModuleName[100] = VEDORO_PKCS11_MODULE;
platform::LibraryHandle iccModule = nullptr;
CK_FUNCTION_LIST_PTR iccFunctionList = nullptr;
std::int32_t iccInitialized = 0;
CK_SLOT_ID iccSlotList[ICC_MAX_SLOTS] = {};
std::int32_t iccSlotCount = 0;

namespace {

// Counts the module loads that got as far as a function list. A session belongs to the
// load it was opened under: after FreeIccLib its handle means nothing, and after the next
// load the same number may name someone else's session.
unsigned long moduleGeneration = 0;

struct OpenRecord {
    std::unique_ptr<IccSession> record;
    unsigned long generation;
};

// The records that OpenCardSession handed out and CloseCard has not yet freed, so that a
// pointer closed twice, or never handed out, is refused without being read.
std::unordered_map<const IccSession*, OpenRecord>& openSessions() {
    static std::unordered_map<const IccSession*, OpenRecord> records;
    return records;
}

IccResult loadModule() {
    iccModule = platform::loadLibrary(iccModuleName);
    if (!iccModule) return ICC_ERR_MODULE_NOT_LOADED;
    auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(
        platform::findSymbol(iccModule, "C_GetFunctionList"));
    if (!getFunctionList || getFunctionList(&iccFunctionList) != CKR_OK || !iccFunctionList) {
        // Nothing will call into this load, and the next attempt loads afresh: drop it
        // rather than pile up references to a module that is never freed.
        platform::freeLibrary(iccModule);
        return ICC_ERR_MODULE_INIT;
    }
    iccInitialized = 1;
    ++moduleGeneration;
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    // A failure leaves the flag set: later calls go straight to the slot list and
    // FreeIccLib still finalises and unloads.
    if (iccFunctionList->C_Initialize(&args) != CKR_OK) return ICC_ERR_MODULE_INIT;
    return ICC_OK;
}

// More slots than any machine has readers: a count above it is the module's error, and
// asking room for it could take gigabytes.
constexpr CK_ULONG kSlotCountLimit = 4096;

// Reads the slots that hold a token. A module reporting more than the list holds gets
// its first ICC_MAX_SLOTS listed; one reporting more than kSlotCountLimit fails the
// listing. False leaves the list as it was.
bool readSlotList() {
    CK_ULONG count = 0;
    if (iccFunctionList->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
    if (count > kSlotCountLimit) return false;
    std::vector<CK_SLOT_ID> slots;
    try {
        slots.resize(count);
    } catch (...) {
        return false;
    }
    if (iccFunctionList->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
    // The second count is the module's word too: never take more than was asked for.
    CK_ULONG kept = std::min<CK_ULONG>({count, slots.size(), ICC_MAX_SLOTS});
    std::copy(slots.begin(), slots.begin() + static_cast<std::ptrdiff_t>(kept), iccSlotList);
    iccSlotCount = static_cast<std::int32_t>(kept);
    return true;
}

}  // namespace

IccResult InitIccLib(std::int32_t* slotCount) {
    if (!iccInitialized) {
        IccResult rv = loadModule();
        if (rv != ICC_OK) return rv;
    }
    if (slotCount) *slotCount = 0;
    if (!readSlotList()) return ICC_OK;  // a failed listing shows as no slot
    if (slotCount) *slotCount = iccSlotCount;
    return ICC_OK;
}

IccResult FindSlotByReader(const char* readerText, std::int32_t* slotIndex) {
    std::int32_t count = 0;
    IccResult rv = InitIccLib(&count);
    if (rv != ICC_OK) return rv;
    if (!readerText || !slotIndex) return ICC_ERR_READER_NOT_FOUND;
    std::size_t length = std::strlen(readerText);
    for (std::int32_t i = 1; i <= count; ++i) {
        CK_SLOT_INFO info;
        // Zeroed so that the padding between the record's fields compares alike each time.
        std::memset(&info, 0, sizeof info);
        if (iccFunctionList->C_GetSlotInfo(iccSlotList[i - 1], &info) != CKR_OK)
            return ICC_ERR_SLOT_INFO;
        // A text longer than the record cannot be its beginning.
        if (length <= sizeof info && std::memcmp(&info, readerText, length) == 0) {
            *slotIndex = i;
            return ICC_OK;
        }
    }
    return ICC_ERR_READER_NOT_FOUND;
}

IccResult OpenCardSession(std::int32_t slotIndex, IccSession** session) {
    if (!session) return ICC_ERR_OPEN_SESSION;
    if (!iccInitialized) return ICC_ERR_MODULE_NOT_LOADED;
    // An index outside the current list designates no slot.
    if (slotIndex < 1 || slotIndex > iccSlotCount) return ICC_ERR_OPEN_SESSION;
    std::unique_ptr<IccSession> record(new (std::nothrow) IccSession{});
    if (!record) return ICC_ERR_OPEN_SESSION;
    record->slotID = iccSlotList[slotIndex - 1];
    CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
    if (iccFunctionList->C_OpenSession(record->slotID, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                                       nullptr, &handle) != CKR_OK)
        return ICC_ERR_OPEN_SESSION;
    record->hSession = handle;
    IccSession* opened = record.get();
    try {
        openSessions().emplace(opened, OpenRecord{std::move(record), moduleGeneration});
    } catch (...) {
        iccFunctionList->C_CloseSession(handle);
        return ICC_ERR_OPEN_SESSION;
    }
    *session = opened;
    return ICC_OK;
}

bool IsOpenIccSession(const IccSession* session) {
    if (!session || !iccInitialized) return false;
    auto it = openSessions().find(session);
    return it != openSessions().end() && it->second.generation == moduleGeneration;
}

IccResult CloseCard(IccSession* session) {
    if (!session) return ICC_ERR_BAD_SESSION;
    auto& records = openSessions();
    auto it = records.find(session);
    if (it == records.end()) return ICC_ERR_BAD_SESSION;
    // After FreeIccLib the module already ended the session, and may be gone.
    if (iccInitialized && it->second.generation == moduleGeneration)
        iccFunctionList->C_CloseSession(session->hSession);
    session->slotID = static_cast<CK_SLOT_ID>(-1);
    records.erase(it);
    return ICC_OK;
}

IccResult FreeIccLib() {
    if (!iccModule || !iccInitialized) return ICC_ERR_MODULE_NOT_LOADED;
    iccFunctionList->C_Finalize(nullptr);
    iccInitialized = 0;
    platform::freeLibrary(iccModule);
    return ICC_OK;
}

IccResult MapCardError(CK_SESSION_HANDLE hSession, CK_RV rv) {
    CK_SESSION_INFO info;
    std::memset(&info, 0, sizeof info);
    if (iccFunctionList->C_GetSessionInfo(hSession, &info) != CKR_OK)
        return static_cast<IccResult>(rv);
    if ((info.ulDeviceError & 0x6000) == 0x6000) return static_cast<IccResult>(info.ulDeviceError);
    return static_cast<IccResult>(rv);
}

CK_RV FindCardObjects(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE* objectTemplate,
                      CK_ULONG attributeCount, CK_OBJECT_HANDLE* handles, CK_ULONG room,
                      CK_ULONG* found) {
    CK_ULONG stored = 0;
    iccFunctionList->C_FindObjectsInit(hSession, objectTemplate, attributeCount);
    while (handles && stored < room) {
        CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
        CK_ULONG returned = 0;
        if (iccFunctionList->C_FindObjects(hSession, &handle, 1, &returned) != CKR_OK ||
            returned == 0)
            break;
        handles[stored++] = handle;
    }
    CK_RV rv = iccFunctionList->C_FindObjectsFinal(hSession);
    if (found) *found = stored;
    return rv;
}
