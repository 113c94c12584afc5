// The registry store's hive files, as anything may have left them on disk. The first byte
// says what the rest is: 0 the file's bytes; 1 its text in UTF-8, which the harness writes
// as the format's UTF-16LE with a byte-order mark, so that the parse of keys and values is
// reached. A hive that loads is changed, saved and loaded again: the second load must give
// the text the first one saved.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/registry.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace {

using namespace platform::registry;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const std::u16string text = platform::text::toWide(platform::text::CP_UTF8, bytes);
        bytes.assign("\xFF\xFE");
        for (char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    }
    const std::string path = fuzzsupport::scratchFile("hive.reg");
    writeFile(path, bytes);

    const Root root = (data[0] & 2) ? Root::CurrentUser : Root::ClassesRoot;
    Hive hive(root, path);
    if (hive.load() != S_OK) return 0;
    Key* key = hive.root().create("Vedoro\\Fuzz");
    if (key == nullptr || key->setString("", "value") != S_OK) __builtin_trap();
    key->setNumber("count", 7);
    const std::string saved = hive.exportText();
    if (saveHives({&hive}) != S_OK) __builtin_trap();

    Hive again(root, path);
    if (again.load() != S_OK || again.exportText() != saved) __builtin_trap();
    return 0;
}
