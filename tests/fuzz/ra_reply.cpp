// The RA's answer, as the post stored it (at most the reply's 500 bytes, zero behind), through
// CardOpener::parseRaReply. The first byte picks the thread's ANSI code page (bit 0: Big5,
// else UTF-8), in which the answer becomes the error text; the rest is the answer.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/text.h"
#include "workflows/card_opener.h"
#include "workflows/result_codes.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t length = size - 1 < workflows::kReplyRoom ? size - 1 : workflows::kReplyRoom;
    platform::text::setThreadCodePage((data[0] & 1) ? platform::text::CP_BIG5 : 0);
    auto opener = std::make_unique<workflows::CardOpener>();
    std::memcpy(opener->cms.reply, data + 1, length);
    opener->cms.replyLength = static_cast<std::int32_t>(length);

    const int result = opener->parseRaReply();
    const bool accepted = length > 5 && opener->cms.reply[5] == '0';
    if (accepted != (result == OP_OK)) __builtin_trap();
    if (result != OP_OK && (result != OP_ERR_RA_REJECTED || opener->errorMessage.empty())) __builtin_trap();
    platform::text::setThreadCodePage(0);
    return 0;
}
