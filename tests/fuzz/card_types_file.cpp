// The card-type store's file, as anything on the user's disk may have left it: read, looked
// up and rewritten with one more type. What could be read must still be there afterwards.
#include <stdlib.h>

#include <PCSC/pcsclite.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/card_types.h"
#include "scratch_dir.h"

namespace {

using platform::card_types::CardType;

constexpr char kName[] = "Fuzz Card";
constexpr unsigned char kAtr[] = {0x3B, 0xB7, 0x94, 0x00, 0x81, 0x31, 0xFE, 0x65};
constexpr unsigned char kMask[] = {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};

bool same(const CardType& a, const CardType& b) {
    return a.name == b.name && a.atr == b.atr && a.mask == b.mask;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("VEDORO_CARD_TYPES", fuzzsupport::scratchFile("card-types").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = platform::card_types::storePath();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const std::vector<CardType> before = platform::card_types::listCardTypes();
    for (const CardType& type : before) {
        if (type.atr.empty() || type.atr.size() > 33 || type.atr.size() != type.mask.size()) __builtin_trap();
        // A type whose ATR passes its own mask is found by that ATR (it or an earlier type).
        std::vector<unsigned char> masked(type.atr);
        for (std::size_t i = 0; i < masked.size(); ++i) masked[i] &= type.mask[i];
        if (masked == type.atr &&
            platform::card_types::cardNameForAtr(type.atr.data(), type.atr.size()).empty())
            __builtin_trap();
    }
    platform::card_types::cardNameForAtr(kAtr, sizeof kAtr);

    if (platform::card_types::introduceCardType(kName, kAtr, kMask, sizeof kAtr) != SCARD_S_SUCCESS)
        __builtin_trap();
    std::vector<CardType> expected = before;
    const CardType introduced{kName, {kAtr, kAtr + sizeof kAtr}, {kMask, kMask + sizeof kMask}};
    bool replaced = false;
    for (CardType& type : expected)
        if (type.name == introduced.name) type = introduced, replaced = true;
    if (!replaced) expected.push_back(introduced);
    const std::vector<CardType> after = platform::card_types::listCardTypes();
    if (after.size() != expected.size()) __builtin_trap();
    for (std::size_t i = 0; i < after.size(); ++i)
        if (!same(after[i], expected[i])) __builtin_trap();
    return 0;
}
