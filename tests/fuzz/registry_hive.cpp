// The registry store: its hive files as anything may have left them on disk, and its calls
// with any names and texts. Bits of the first byte say what the rest is:
//   bit 2 clear: a file. Bit 0 clear, the file's bytes; set, its text in UTF-8, which the
//     harness writes as the format's UTF-16LE with a byte-order mark, so that the parse of
//     keys and values is reached. A hive that loads is changed, saved and loaded again: the
//     second load must give the text the first one saved.
//   bit 2 set: calls on an empty hive, each an operation byte and its arguments (a text is a
//     16-bit little-endian length and its bytes): 0 create(path), whose key the next calls
//     work on; 1 setString(name, text); 2 setNumber(name, 4 bytes); 3 back to the root;
//     4 remove(name) and removeValue(name). A refused call changes nothing; what the calls
//     left must come back from the file, after save and load, exactly as it was.
//   bit 1: the root, HKEY_CURRENT_USER when set.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <variant>

#include "platform/registry.h"
#include "platform/text.h"
#include "scratch_dir.h"

namespace {

using namespace platform::registry;
using platform::S_OK;

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The whole tree, every name with its case and every value with its type, without ambiguity.
void dump(const Key& key, std::string& out) {
    const auto text = [&](const std::string& s) { out += std::to_string(s.size()) + ":" + s; };
    for (const std::string& name : key.valueNames()) {
        const Value& value = *key.value(name);
        out += 'v';
        text(name);
        if (const auto* s = std::get_if<std::string>(&value)) {
            out += 's';
            text(*s);
        } else {
            out += 'd' + std::to_string(std::get<std::uint32_t>(value));
        }
    }
    for (const std::string& name : key.subkeyNames()) {
        out += 'k';
        text(name);
        out += '{';
        dump(*key.open(name), out);
        out += '}';
    }
}

std::string dump(const Key& key) {
    std::string out;
    dump(key, out);
    return out;
}

class Calls {
public:
    explicit Calls(std::string_view bytes) : in_(bytes) {}

    bool byte(unsigned& b) {
        if (in_.empty()) return false;
        b = static_cast<unsigned char>(in_[0]);
        in_.remove_prefix(1);
        return true;
    }
    std::string text() {
        unsigned lo = 0, hi = 0;
        if (!byte(lo) || !byte(hi)) return {};
        const std::size_t length = std::min<std::size_t>(lo | hi << 8, in_.size());
        std::string out(in_.substr(0, length));
        in_.remove_prefix(length);
        return out;
    }
    std::uint32_t number() {
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) {
            unsigned b = 0;
            byte(b);
            n = n << 8 | b;
        }
        return n;
    }

private:
    std::string_view in_;
};

void roundTrip(Root root, const std::string& path, std::string_view bytes) {
    unlink(path.c_str());
    std::string expected;
    {
        Hive hive(root, path);
        if (hive.load() != S_OK) __builtin_trap();
        Key* current = &hive.root();
        Calls calls(bytes);
        for (unsigned op; calls.byte(op);) {
            const std::string before = dump(hive.root());
            bool refused = false;
            switch (op % 5) {
                case 0: {
                    Key* key = current->create(calls.text());
                    refused = key == nullptr;
                    if (key != nullptr) current = key;
                    break;
                }
                case 1: {
                    const std::string name = calls.text();
                    refused = current->setString(name, calls.text()) != S_OK;
                    break;
                }
                case 2: {
                    const std::string name = calls.text();
                    refused = current->setNumber(name, calls.number()) != S_OK;
                    break;
                }
                case 3:
                    current = &hive.root();
                    break;
                default: {
                    const std::string name = calls.text();
                    current->remove(name);
                    current->removeValue(name);
                    break;
                }
            }
            if (refused && dump(hive.root()) != before) __builtin_trap();
        }
        expected = dump(hive.root());
        if (saveHives({&hive}) != S_OK) __builtin_trap();
    }
    Hive again(root, path);
    if (again.load() != S_OK || dump(again.root()) != expected) __builtin_trap();
}

void fileThenChange(Root root, const std::string& path, bool utf8, std::string bytes) {
    if (utf8) {
        const std::u16string text = platform::text::toWide(platform::text::CP_UTF8, bytes);
        bytes.assign("\xFF\xFE");
        for (char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
    }
    writeFile(path, bytes);
    std::string saved;
    {
        Hive hive(root, path);
        if (hive.load() != S_OK) return;
        Key* key = hive.root().create("Vedoro\\Fuzz");
        if (key == nullptr || key->setString("", "value") != S_OK || key->setNumber("count", 7) != S_OK)
            __builtin_trap();
        saved = hive.exportText();
        if (saveHives({&hive}) != S_OK) __builtin_trap();
    }
    Hive again(root, path);
    if (again.load() != S_OK || again.exportText() != saved) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const Root root = (data[0] & 2) ? Root::CurrentUser : Root::ClassesRoot;
    const std::string path = fuzzsupport::scratchFile("hive.reg");
    if (data[0] & 4)
        roundTrip(root, path, rest);
    else
        fileThenChange(root, path, data[0] & 1, rest);
    return 0;
}
