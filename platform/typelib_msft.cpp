/*
 * Decodes a compiled type library into a TypeLib and writes or removes the registry keys that
 * describe it. Loading goes one way: loadFromModule reads the module file, elfSection picks out
 * the library's bytes, and parse gives them to Msft, which reads numbers through Reader and
 * resolves GUIDs, names and strings through its segment table. Registration and removal each load
 * a Hive, change its keys and finish with one saveHives call. Both select interfaces with
 * registersInterface and name the version with versionText, so a change to either function affects
 * which existing keys removal can find.
 */
#include "platform/typelib.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace platform::typelib {
namespace {

using registry::Hive;
using registry::Key;
using registry::Root;
using registry::S_OK;

// The MSFT layout: a fixed header, one offset per type info, then a directory of segments.
constexpr std::size_t kHeaderSize = 0x54;
// When this bit is set in varflags, one extra four-byte field follows the header and moves
// everything after it.
constexpr std::uint32_t kHelpDllFlag = 0x100;
constexpr std::size_t kSegmentCount = 15;
// Positions in the segment directory, not file offsets. The remaining segments are bounds-checked
// but otherwise unused.
constexpr std::size_t kSegTypeInfo = 0, kSegGuid = 5, kSegName = 7, kSegString = 8;
constexpr std::size_t kTypeInfoSize = 0x64;
// Proxy classes of the system's marshalers for automation interfaces and dispinterfaces.
constexpr char kPSOAInterface[] = "{00020424-0000-0000-C000-000000000046}";
constexpr char kPSDispatch[] = "{00020420-0000-0000-C000-000000000046}";
// A module file bigger than this is not ours.
constexpr off_t kMaxModuleSize = 256 << 20;

// Little-endian access that does not depend on the host's byte order or alignment. It holds only a
// view, so the bytes must outlive it.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool u32(std::size_t at, std::uint32_t& v) const {
        // The position is tested first because the unsigned subtraction would wrap for a position
        // past the end. With 10 bytes, position 6 passes and 7 fails.
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
        return true;
    }
    bool i32(std::size_t at, std::int32_t& v) const {
        std::uint32_t u;
        if (!u32(at, u)) return false;
        v = static_cast<std::int32_t>(u);
        return true;
    }
    bool span(std::size_t at, std::size_t length) const {
        return at <= bytes_.size() && bytes_.size() - at >= length;
    }
    // Callers check the range first: substr throws for a position past the end and silently
    // shortens a length that runs over.
    std::string_view bytes(std::size_t at, std::size_t length) const { return bytes_.substr(at, length); }

private:
    std::string_view bytes_;
};

// A zero length marks an absent segment, in which a lookup with a non-negative offset fails.
struct Segment {
    std::size_t offset = 0;
    std::size_t length = 0;
};

// Decodes one library per object. The segment table has to be filled before guid, name or string
// is called, because their offsets are relative to a segment.
class Msft {
public:
    explicit Msft(std::string_view bytes) : r_(bytes) {}

    // Stops at the first field that does not fit and may leave lib partly filled, which is why
    // parse passes in a scratch object.
    bool read(TypeLib& lib) {
        std::uint32_t magic1, magic2, posGuid, lcid, lcid2, varflags, version, flags, count, helpString, nameOffset;
        if (!r_.u32(0, magic1) || magic1 != 0x5446534D /* "MSFT" */ || !r_.u32(4, magic2) ||
            !r_.u32(8, posGuid) || !r_.u32(0x0C, lcid) || !r_.u32(0x10, lcid2) || !r_.u32(0x14, varflags) ||
            !r_.u32(0x18, version) || !r_.u32(0x1C, flags) || !r_.u32(0x20, count) || !r_.u32(0x24, helpString) ||
            !r_.u32(0x38, nameOffset))
            return false;
        // The directory follows the header, the optional field and one four-byte offset per type:
        // three types without the optional field put it at 0x54 + 12 = 0x60. Each entry takes 16
        // bytes, of which only the offset and length are read.
        std::size_t at = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
        if (count > 0xFFFF) return false;
        at += 4 * count;
        for (Segment& segment : segments_) {
            std::int32_t offset, length;
            if (!r_.i32(at, offset) || !r_.i32(at + 4, length)) return false;
            at += 16;
            if (offset < 0 || length <= 0) continue;  // an absent segment
            segment = {static_cast<std::size_t>(offset), static_cast<std::size_t>(length)};
            // Checked once here, so the lookups only have to compare against the segment's length.
            if (!r_.span(segment.offset, segment.length)) return false;
        }
        (void)lcid;
        lib.lcid = lcid2;  // the library's own locale; the first field is the compiler's
        lib.syskind = varflags & 0xF;
        // The low half is the major number: 0x00020001 is version 1.2.
        lib.major = static_cast<std::uint16_t>(version & 0xFFFF);
        lib.minor = static_cast<std::uint16_t>(version >> 16);
        lib.flags = flags;
        // guid succeeds with empty text for a negative offset, so the separate test is what makes
        // the library's identifier mandatory. Its registry keys are named after it.
        if (!guid(static_cast<std::int32_t>(posGuid), lib.libid) || lib.libid.empty() ||
            !name(static_cast<std::int32_t>(nameOffset), lib.name) ||
            !string(static_cast<std::int32_t>(helpString), lib.helpText))
            return false;
        const Segment& infos = segments_[kSegTypeInfo];
        // The whole table must fit before the first record is read: three records need 300 bytes.
        if (count * kTypeInfoSize > infos.length) return false;
        lib.entries.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t base = infos.offset + i * kTypeInfoSize;
            std::uint32_t kind, typeGuid, typeFlags, typeName, docString;
            if (!r_.u32(base, kind) || !r_.u32(base + 0x2C, typeGuid) || !r_.u32(base + 0x30, typeFlags) ||
                !r_.u32(base + 0x34, typeName) || !r_.u32(base + 0x3C, docString))
                return false;
            TypeInfo info{static_cast<TypeKind>(kind & 0xF), {}, {}, typeFlags, {}};
            // Kinds above 7 are refused. A type must have a name, while its GUID and help text may
            // be absent and then stay empty.
            if ((kind & 0xF) > TKIND_UNION || !name(static_cast<std::int32_t>(typeName), info.name) ||
                !guid(static_cast<std::int32_t>(typeGuid), info.guid) ||
                !string(static_cast<std::int32_t>(docString), info.helpText))
                return false;
            lib.entries.push_back(std::move(info));
        }
        return true;
    }

private:
    // Each lookup stays inside its segment; a negative offset means "none".
    bool guid(std::int32_t offset, std::string& out) const {
        // The first three groups are little-endian numbers and the last eight bytes print in
        // order, so a GUID that begins 20 04 02 00 prints as {00020420-.
        out.clear();
        if (offset < 0) return true;
        const Segment& s = segments_[kSegGuid];
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 16) return false;
        const std::string_view g = r_.bytes(s.offset + at, 16);
        const auto b = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(g[i])); };
        char text[39];
        std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24, b(4) | b(5) << 8, b(6) | b(7) << 8, b(8), b(9),
                      b(10), b(11), b(12), b(13), b(14), b(15));
        out = text;
        return true;
    }

    // Twelve bytes precede the text and the one at offset 8 holds its length, so a name has at
    // most 255 bytes. Unlike in guid and string, a negative offset is a failure here.
    bool name(std::int32_t offset, std::string& out) const {
        out.clear();
        if (offset < 0) return false;
        const Segment& s = segments_[kSegName];
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 12) return false;
        const std::size_t length = static_cast<unsigned char>(r_.bytes(s.offset + at + 8, 1)[0]);
        if (s.length - at - 12 < length) return false;
        out = std::string(r_.bytes(s.offset + at + 12, length));
        return true;
    }

    // A two-byte little-endian length precedes the text: 05 00 announces five bytes. A negative
    // offset succeeds with empty text.
    bool string(std::int32_t offset, std::string& out) const {
        out.clear();
        if (offset < 0) return true;
        const Segment& s = segments_[kSegString];
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 2) return false;
        const std::string_view head = r_.bytes(s.offset + at, 2);
        const std::size_t length = static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
        if (s.length - at - 2 < length) return false;
        out = std::string(r_.bytes(s.offset + at + 2, length));
        return true;
    }

    Reader r_;
    Segment segments_[kSegmentCount];
};

// Closes the descriptor on every way out of loadFromModule, exceptions included. A copy would
// close it a second time.
struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

// The contents of the named section of an ELF file, bounds-checked against the file.
bool elfSection(std::string_view file, std::string_view wanted, std::string_view& contents) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header) return false;
    std::memcpy(&header, file.data(), sizeof header);
    // The last test also refuses a file whose section count is zero, and it keeps the lookup of
    // the name table inside the section table.
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
        header.e_shstrndx >= header.e_shnum)
        return false;
    // Covers the whole section table, so sectionAt needs no check of its own for an index below
    // e_shnum.
    if (header.e_shoff > file.size() || (file.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return false;
    const auto sectionAt = [&](std::size_t i) {
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + header.e_shoff + i * sizeof section, sizeof section);
        return section;
    };
    const auto inFile = [&](const Elf64_Shdr& s) {
        return s.sh_type != SHT_NOBITS && s.sh_offset <= file.size() && file.size() - s.sh_offset >= s.sh_size;
    };
    const Elf64_Shdr names = sectionAt(header.e_shstrndx);
    if (!inFile(names)) return false;
    const std::string_view nameTable = file.substr(names.sh_offset, names.sh_size);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr section = sectionAt(i);
        if (section.sh_name >= nameTable.size()) continue;
        const std::string_view rest = nameTable.substr(section.sh_name);
        const std::string_view name = rest.substr(0, rest.find('\0'));
        // The search continues past a matching section that has no bytes in the file. The result
        // is a view into file and is valid only as long as that buffer.
        if (name != wanted || !inFile(section)) continue;
        contents = file.substr(section.sh_offset, section.sh_size);
        return true;
    }
    return false;
}

// The ClassesRoot hive is itself the classes key, while a user's hive holds it under
// Software\Classes. Without create, null means that the user has no such key.
Key* classesKey(Hive& hive, bool perUser, bool create) {
    if (!perUser) return &hive.root();
    return create ? hive.root().create("Software\\Classes") : hive.root().open("Software\\Classes");
}

// Both numbers are hexadecimal, so major 1 and minor 10 give 1.a. The longest text, ffff.ffff,
// fits the buffer.
std::string versionText(const TypeLib& lib) {
    char text[16];
    std::snprintf(text, sizeof text, "%x.%x", lib.major, lib.minor);
    return text;
}

// Dispatch interfaces count whatever their flags; other interfaces need the dual or automation
// flag. Enums, records, coclasses and the remaining kinds get no key.
bool registersInterface(const TypeInfo& info) {
    if (info.kind == TKIND_DISPATCH) return true;
    return info.kind == TKIND_INTERFACE && (info.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
}

}  // namespace

// The result is moved out only on success, so lib keeps its old contents when the bytes are
// refused.
HRESULT parse(std::string_view bytes, TypeLib& lib) {
    try {
        TypeLib read;
        if (!Msft(bytes).read(read)) return TYPE_E_CANTLOADLIBRARY;
        lib = std::move(read);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return registry::E_OUTOFMEMORY;
    }
}

HRESULT loadFromModule(const std::string& path, TypeLib& lib) {
    try {
        FdCloser file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
        if (file.fd < 0) return TYPE_E_CANTLOADLIBRARY;
        struct stat info {};
        if (fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxModuleSize)
            return TYPE_E_CANTLOADLIBRARY;
        std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = read(file.fd, bytes.data() + done, bytes.size() - done);
            // An interrupted read is repeated. Zero before the buffer is full means the file ended
            // earlier than fstat reported, which counts as a failure.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return TYPE_E_CANTLOADLIBRARY;
            done += static_cast<std::size_t>(n);
        }
        std::string_view section;
        if (!elfSection(bytes, kModuleSection, section)) return TYPE_E_CANTLOADLIBRARY;
        return parse(section, lib);
    } catch (const std::bad_alloc&) {
        return registry::E_OUTOFMEMORY;
    }
}

HRESULT registerTypeLib(const TypeLib& lib, const std::string& path, const std::string& helpDir,
                        bool perUser) {
    try {
        Hive hive(perUser ? Root::CurrentUser : Root::ClassesRoot,
                  registry::hivePath(perUser ? Root::CurrentUser : Root::ClassesRoot));
        if (HRESULT hr = hive.load(); hr != S_OK) return hr;
        Key* classes = classesKey(hive, perUser, true);
        Key* version = classes->create("TypeLib\\" + lib.libid + "\\" + versionText(lib));
        if (version == nullptr) return registry::E_INVALIDARG;
        char lcid[16], flags[16];
        // The locale becomes a key name in hexadecimal without leading zeros, 0x409 giving 409,
        // while the flags are stored as decimal text.
        std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(lib.lcid));
        std::snprintf(flags, sizeof flags, "%u", lib.flags);
        const char* platform = lib.syskind == 3 ? "win64" : lib.syskind == 1 ? "win32" : "win16";
        // The list is built completely before the loop tests it, so all four writes are attempted.
        // The first failure is then returned without reaching saveHives.
        for (HRESULT hr : {version->setString("", lib.helpText),
                           version->create(std::string(lcid) + "\\" + platform)->setString("", path),
                           version->create("FLAGS")->setString("", flags),
                           version->create("HELPDIR")->setString("", helpDir)})
            if (hr != S_OK) return hr;
        for (const TypeInfo& info : lib.entries) {
            if (!registersInterface(info) || info.guid.empty()) continue;
            Key* key = classes->create("Interface\\" + info.guid);
            if (key == nullptr) return registry::E_INVALIDARG;
            // A dual interface also has a vtable, so it gets the automation marshaler even when
            // its kind is TKIND_DISPATCH.
            const char* proxy = (info.kind == TKIND_DISPATCH && !(info.flags & TYPEFLAG_FDUAL)) ? kPSDispatch
                                                                                                 : kPSOAInterface;
            Key* typeLib = key->create("TypeLib");
            for (HRESULT hr : {key->setString("", info.name), key->create("ProxyStubClsid")->setString("", proxy),
                               key->create("ProxyStubClsid32")->setString("", proxy),
                               typeLib->setString("", lib.libid), typeLib->setString("Version", versionText(lib))})
                if (hr != S_OK) return hr;
        }
        return registry::saveHives({&hive});
    } catch (const std::bad_alloc&) {
        return registry::E_OUTOFMEMORY;
    }
}

HRESULT unregisterTypeLib(const TypeLib& lib, bool perUser) {
    try {
        Hive hive(perUser ? Root::CurrentUser : Root::ClassesRoot,
                  registry::hivePath(perUser ? Root::CurrentUser : Root::ClassesRoot));
        if (HRESULT hr = hive.load(); hr != S_OK) return hr;
        Key* classes = classesKey(hive, perUser, false);
        if (classes == nullptr) return S_OK;
        if (Key* interfaces = classes->open("Interface")) {
            for (const TypeInfo& info : lib.entries) {
                if (!registersInterface(info) || info.guid.empty()) continue;
                const Key* key = interfaces->open(info.guid + "\\TypeLib");
                const registry::Value* owner = key ? key->value("") : nullptr;
                // Null when the key or its default value is missing or the value is not text; the
                // interface key is then left alone.
                const auto* text = owner ? std::get_if<std::string>(owner) : nullptr;
                // Another library's registration of the same interface stays.
                if (text != nullptr && registry::sameName(*text, lib.libid)) interfaces->remove(info.guid);
            }
        }
        if (Key* library = classes->open("TypeLib\\" + lib.libid)) {
            library->remove(versionText(lib));
            // With 1.0 and 1.1 registered, removing 1.0 keeps the library's key and removing 1.1
            // afterwards takes it away as well.
            if (!library->hasSubkeys()) classes->open("TypeLib")->remove(lib.libid);
        }
        return registry::saveHives({&hive});
    } catch (const std::bad_alloc&) {
        return registry::E_OUTOFMEMORY;
    }
}

}  // namespace platform::typelib
