// The text conversions over any bytes and any UTF-16 units, in every code page the system
// names and one it does not, with rooms from none to more than enough. The first byte picks
// the code page and the room; the rest is the text.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text.h"

namespace {

using namespace platform::text;

constexpr unsigned kCodePages[] = {CP_ACP, CP_THREAD_ACP, CP_BIG5, CP_UTF8, 1252, 437, 0, 950};

void toBytes(unsigned codePage, const std::u16string& wide, int room) {
    const int needed = wideToMultiByte(codePage, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    if (needed < 0) __builtin_trap();
    const int given = room < 0 ? needed : room;
    std::vector<char> out(static_cast<std::size_t>(given));
    bool usedDefault = false;
    const int written = wideToMultiByte(codePage, wide.data(), static_cast<int>(wide.size()),
                                        out.data(), given, &usedDefault);
    if (written < 0 || written > given) __builtin_trap();
    if (room < 0 && needed > 0 && written != needed) __builtin_trap();
    toMultiByte(codePage, wide);
}

void toUnits(unsigned codePage, const std::string& bytes, int room) {
    const int needed = multiByteToWide(codePage, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (needed < 0) __builtin_trap();
    const int given = room < 0 ? needed : room;
    std::vector<char16_t> out(static_cast<std::size_t>(given));
    const int written = multiByteToWide(codePage, bytes.data(), static_cast<int>(bytes.size()),
                                        out.data(), given);
    if (written < 0 || written > given) __builtin_trap();
    if (room < 0 && needed > 0 && written != needed) __builtin_trap();
    toWide(codePage, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned codePage = kCodePages[data[0] & 7];
    // -1: exactly the room asked for; otherwise a fixed room.
    constexpr int kRooms[] = {-1, 1, 3, 64};
    const int room = kRooms[(data[0] >> 3) & 3];
    setThreadCodePage((data[0] & 0x20) ? CP_BIG5 : 0);

    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::u16string wide((size - 1) / 2, u'\0');
    std::memcpy(wide.data(), data + 1, wide.size() * 2);
    toUnits(codePage, bytes, room);
    toBytes(codePage, wide, room);
    // Null-terminated forms (-1) read up to the zero and count it.
    const std::string terminated = bytes.substr(0, bytes.find('\0'));
    std::vector<char16_t> units(wide.begin(), wide.end());
    units.push_back(u'\0');
    char16_t wideOut[64];
    char byteOut[64];
    multiByteToWide(codePage, terminated.c_str(), -1, wideOut, 64);
    wideToMultiByte(codePage, units.data(), -1, byteOut, 64);
    setThreadCodePage(0);
    return 0;
}
