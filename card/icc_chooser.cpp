// The card chooser and card types: SelectCard, GetSlotCardType, and the card types that
// SelectCard registers so that the dialog can name the card it offers.
#include <cstring>

#include "card/icc_internal.h"
#include "card/icc_pcsc.h"
#include "platform/card_dialog.h"
#include "platform/card_types.h"

namespace {

constexpr unsigned char FF = 0xFF;
// 17-byte ATRs: bytes 2, 3 and 16 vary between cards of a type.
#define ICC_MASK_17 \
    { FF, FF, 0, 0, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, 0 }

// The dialog's title, "請選擇 IC 卡", as its 12 Big5 bytes: handed over unchanged in the
// ANSI code page.
constexpr char kSelectCardTitle[] = "\xBD\xD0\xBF\xEF\xBE\xDC IC \xA5\x64";
static_assert(sizeof kSelectCardTitle == 13, "the title is 12 bytes");

// Record 1 is registered under another spelling of its name.
constexpr char kStarcosRegisteredName[] = "StarCOS SPK 2.3";
// Registration order by record number.
constexpr int kRegistrationOrder[] = {1, 4, 3, 2, 6};

constexpr std::size_t kSlotTextRoom = sizeof(CK_SLOT_INFO);

}  // namespace

const CardTypeRecord cardTypeTable[ICC_CARD_TYPE_COUNT] = {
    {"STARCOS SPK 2.3",
     {VEDORO_ATR_STARCOS_SPK23},
     16,
     {FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF}},
    {"Oskavel Brenmark Peloma 32K", {VEDORO_ATR_PELOMA_32K}, 17, ICC_MASK_17},
    {"ZRV Tessor Card 32K", {VEDORO_ATR_TESSOR_32K}, 17, ICC_MASK_17},
    {"ZRV Quillon Card 32K", {VEDORO_ATR_QUILLON_32K}, 17, ICC_MASK_17},
    {"Oskavel Brenmark Tavrin PKI 32K", {VEDORO_ATR_TAVRIN_32K}, 17, ICC_MASK_17},
    {"Oskavel Brenmark Tavrin GP PKI Card",
     {VEDORO_ATR_TAVRIN_GP},
     21,
     {FF, FF, 0, 0, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, FF, 0, 0, 0}},
};

void RegisterCardTypes(SCARDCONTEXT) {
    for (int number : kRegistrationOrder) {
        const CardTypeRecord& record = cardTypeTable[number - 1];
        // The bytes under a 00 mask byte are cleared whatever the build supplied.
        unsigned char atr[ICC_ATR_ROOM] = {};
        for (std::int32_t i = 0; i < record.atrLength; ++i)
            atr[i] = record.atr[i] & record.atrMask[i];
        const char* name = number == 1 ? kStarcosRegisteredName : record.name;
        platform::card_types::introduceCardType(name, atr, record.atrMask,
                                                static_cast<std::size_t>(record.atrLength));
    }
}

IccResult SelectCard(std::int32_t* slotIndex) {
    SCARDCONTEXT rawContext = 0;
    LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &rawContext);
    if (rc != SCARD_S_SUCCESS) return static_cast<IccResult>(rc);
    icc::ContextOwner context{icc::PcscHandle<SCARDCONTEXT>(rawContext)};

    RegisterCardTypes(rawContext);

    char reader[256] = {};
    char card[256] = {};
    platform::OpenCardName request;
    request.context = rawContext;
    request.title = kSelectCardTitle;
    request.flags = platform::SC_DLG_MINIMAL_UI;
    request.shareMode = SCARD_SHARE_SHARED;
    request.preferredProtocols = SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1;
    request.reader = reader;
    request.readerRoom = sizeof reader;
    request.card = card;
    request.cardRoom = sizeof card;
    rc = platform::getOpenCardName(request);
    if (rc != SCARD_S_SUCCESS) return static_cast<IccResult>(rc);
    reader[sizeof reader - 1] = '\0';
    // The dialog's own connection is not needed: the module connects for itself.
    icc::CardOwner{icc::PcscHandle<SCARDHANDLE>(request.cardHandle)}.reset();
    context.reset();

    std::int32_t found = 0;
    IccResult result = FindSlotByReader(reader, &found);
    if (slotIndex) *slotIndex = result == ICC_OK ? found : 0;
    return result;
}

IccResult GetSlotCardType(std::int32_t slotIndex, char* slotText, std::int32_t* slotTextLength,
                          char* typeName, std::int32_t* typeNameLength) {
    if (!iccInitialized) return ICC_ERR_MODULE_NOT_LOADED;
    // An index outside the current list designates no slot to ask about.
    if (slotIndex < 1 || slotIndex > iccSlotCount) return ICC_ERR_SLOT_INFO;
    const CK_SLOT_ID slot = iccSlotList[slotIndex - 1];

    CK_SLOT_INFO slotInfo;
    // Zeroed so that the padding at the record's end ends the text alike each time.
    std::memset(&slotInfo, 0, sizeof slotInfo);
    if (iccFunctionList->C_GetSlotInfo(slot, &slotInfo) != CKR_OK) return ICC_ERR_SLOT_INFO;
    CK_TOKEN_INFO tokenInfo;
    std::memset(&tokenInfo, 0, sizeof tokenInfo);
    if (iccFunctionList->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK) return ICC_ERR_TOKEN_INFO;

    const unsigned char family = tokenInfo.model[0];
    if (family != 'C' && family != 'G' && family != 'T') return ICC_ERR_UNKNOWN_TOKEN;
    const CardTypeRecord* type = &cardTypeTable[4];
    switch (tokenInfo.model[1]) {
    case '4': type = &cardTypeTable[0]; break;
    case '2': type = &cardTypeTable[1]; break;
    case '7': type = &cardTypeTable[2]; break;
    case '5': type = &cardTypeTable[3]; break;
    default: break;
    }

    const auto* slotBytes = reinterpret_cast<const unsigned char*>(&slotInfo);
    const void* firstZero = std::memchr(slotBytes, 0, kSlotTextRoom);
    const std::int32_t textLength = static_cast<std::int32_t>(
        firstZero ? static_cast<const unsigned char*>(firstZero) - slotBytes : kSlotTextRoom);
    const std::int32_t nameLength = static_cast<std::int32_t>(std::strlen(type->name));

    if (!slotTextLength || !typeNameLength) return ICC_ERR_NAME_BUFFER_SMALL;
    if (slotText && typeName) {
        if (*slotTextLength < textLength || *typeNameLength < nameLength) {
            *slotTextLength = textLength;
            *typeNameLength = nameLength;
            return ICC_ERR_NAME_BUFFER_SMALL;
        }
        std::memset(slotText, 0, static_cast<std::size_t>(*slotTextLength));
        std::memset(typeName, 0, static_cast<std::size_t>(*typeNameLength));
        std::memcpy(slotText, slotBytes, static_cast<std::size_t>(textLength));
        std::memcpy(typeName, type->name, static_cast<std::size_t>(nameLength));
    }
    *slotTextLength = textLength;
    *typeNameLength = nameLength;
    return ICC_OK;
}
