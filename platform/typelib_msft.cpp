#include "platform/typelib.h"

#include "platform/fd.h"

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

// The MSFT layout: a fixed header, one offset per type info, then a directory of segments.
constexpr std::size_t kHeaderSize = 0x54;
constexpr std::uint32_t kHelpDllFlag = 0x100;
constexpr std::size_t kSegmentCount = 15;
constexpr std::size_t kSegTypeInfo = 0, kSegImpInfo = 1, kSegImpFiles = 2, kSegGuid = 5,
                      kSegName = 7, kSegString = 8;
constexpr std::size_t kTypeInfoSize = 0x64;
// An import record: flags (kind in bits 24-27, found by GUID with bit 16), file, GUID or position.
constexpr std::size_t kImpInfoSize = 12;
constexpr std::uint32_t kImportByGuid = 0x10000;
// A function record up to its argument counts; its length is in the low half of its first word.
constexpr std::size_t kMinFunctionRecord = 24;
constexpr std::size_t kVtableOffsetAt = 12;
// Proxy classes of the system's marshalers for automation interfaces and dispinterfaces.
constexpr char kPSOAInterface[] = "{00020424-0000-0000-C000-000000000046}";
constexpr char kPSDispatch[] = "{00020420-0000-0000-C000-000000000046}";
// A module file bigger than this is not ours.
constexpr off_t kMaxModuleSize = 256 << 20;

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    bool u32(std::size_t at, std::uint32_t& v) const {
        if (at > bytes_.size() || bytes_.size() - at < 4) return false;
        v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(bytes_[at + static_cast<std::size_t>(i)]);
        return true;
    }
    bool u16(std::size_t at, std::uint16_t& v) const {
        if (at > bytes_.size() || bytes_.size() - at < 2) return false;
        v = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes_[at]) |
                                       static_cast<unsigned char>(bytes_[at + 1]) << 8);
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
    std::string_view bytes(std::size_t at, std::size_t length) const {
        return bytes_.substr(at, length);
    }

private:
    std::string_view bytes_;
};

// A zero length marks an absent segment, in which a lookup with a non-negative offset fails.
struct Segment {
    std::size_t offset = 0;
    std::size_t length = 0;
};

class Msft {
public:
    explicit Msft(std::string_view bytes) : r_(bytes) {}

    bool read(TypeLib& lib) {
        std::uint32_t magic1, magic2, posGuid, lcid, lcid2, varflags, version, flags, count,
            helpString, nameOffset;
        if (!r_.u32(0, magic1) || magic1 != 0x5446534D /* "MSFT" */ || !r_.u32(4, magic2) ||
            !r_.u32(8, posGuid) || !r_.u32(0x0C, lcid) || !r_.u32(0x10, lcid2) ||
            !r_.u32(0x14, varflags) || !r_.u32(0x18, version) || !r_.u32(0x1C, flags) ||
            !r_.u32(0x20, count) || !r_.u32(0x24, helpString) || !r_.u32(0x38, nameOffset))
            return false;
        std::size_t at = kHeaderSize + ((varflags & kHelpDllFlag) ? 4 : 0);
        if (count > 0xFFFF) return false;
        at += std::size_t{4} * count;
        for (Segment& segment : segments_) {
            std::int32_t offset, length;
            if (!r_.i32(at, offset) || !r_.i32(at + 4, length)) return false;
            at += 16;
            if (offset < 0 || length <= 0) continue;  // an absent segment
            segment = {static_cast<std::size_t>(offset), static_cast<std::size_t>(length)};
            if (!r_.span(segment.offset, segment.length)) return false;
        }
        (void)lcid;
        lib.lcid = lcid2;  // the library's own locale; the first field is the compiler's
        lib.syskind = varflags & 0xF;
        lib.major = static_cast<std::uint16_t>(version & 0xFFFF);
        lib.minor = static_cast<std::uint16_t>(version >> 16);
        lib.flags = flags;
        if (!guid(static_cast<std::int32_t>(posGuid), lib.libid) || lib.libid.empty() ||
            !name(static_cast<std::int32_t>(nameOffset), lib.name) ||
            !string(static_cast<std::int32_t>(helpString), lib.helpText))
            return false;
        if (!imports(lib.imports)) return false;
        const Segment& infos = segments_[kSegTypeInfo];
        if (count * kTypeInfoSize > infos.length) return false;
        lib.entries.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::size_t base = infos.offset + i * kTypeInfoSize;
            std::uint32_t kind, elements, typeGuid, typeFlags, typeName, docString;
            std::int32_t members, baseRef;
            std::uint16_t vtableSize;
            if (!r_.u32(base, kind) || !r_.i32(base + 0x04, members) ||
                !r_.u32(base + 0x18, elements) || !r_.u32(base + 0x2C, typeGuid) ||
                !r_.u32(base + 0x30, typeFlags) || !r_.u32(base + 0x34, typeName) ||
                !r_.u32(base + 0x3C, docString) || !r_.u16(base + 0x4E, vtableSize) ||
                !r_.i32(base + 0x54, baseRef))
                return false;
            TypeInfo info;
            info.kind = static_cast<TypeKind>(kind & 0xF);
            info.flags = typeFlags;
            info.vtableSize = vtableSize;
            if ((kind & 0xF) > TKIND_UNION ||
                !name(static_cast<std::int32_t>(typeName), info.name) ||
                !guid(static_cast<std::int32_t>(typeGuid), info.guid) ||
                !string(static_cast<std::int32_t>(docString), info.helpText))
                return false;
            const bool hasBase = info.kind == TKIND_INTERFACE ||
                                 (info.kind == TKIND_DISPATCH && (info.flags & TYPEFLAG_FDUAL));
            if (hasBase && !reference(baseRef, count, lib.imports.size(), info.base)) return false;
            const std::uint32_t functionCount = elements & 0xFFFF, variableCount = elements >> 16;
            if (functionCount > 0 &&
                (members < 0 || !functions(static_cast<std::size_t>(members), functionCount,
                                           variableCount, info.functions)))
                return false;
            lib.entries.push_back(std::move(info));
        }
        return true;
    }

private:
    bool imports(std::vector<ImportedType>& out) const {
        out.clear();
        const Segment& s = segments_[kSegImpInfo];
        for (std::size_t at = 0; s.length - at >= kImpInfoSize; at += kImpInfoSize) {
            std::uint32_t flags;
            std::int32_t file, target;
            if (!r_.u32(s.offset + at, flags) || !r_.i32(s.offset + at + 4, file) ||
                !r_.i32(s.offset + at + 8, target))
                return false;
            ImportedType imported;
            imported.kind = static_cast<TypeKind>(flags >> 24 & 0xF);
            if (imported.kind > TKIND_UNION || !importFile(file, imported)) return false;
            if (flags & kImportByGuid) {
                if (target < 0 || !guid(target, imported.guid)) return false;
            } else {
                if (target < 0) return false;
                imported.position = target;
            }
            out.push_back(std::move(imported));
        }
        return true;
    }

    // An import file record: the library's GUID, locale and version, then its name's length
    // (in the bits above the low two) and the name.
    bool importFile(std::int32_t offset, ImportedType& out) const {
        const Segment& s = segments_[kSegImpFiles];
        if (offset < 0) return false;
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 14) return false;
        std::int32_t libraryGuid;
        std::uint16_t size;
        if (!r_.i32(s.offset + at, libraryGuid) || !r_.u16(s.offset + at + 12, size) ||
            libraryGuid < 0 || !guid(libraryGuid, out.libraryGuid))
            return false;
        const std::size_t length = size >> 2;
        if (s.length - at - 14 < length) return false;
        out.library = std::string(r_.bytes(s.offset + at + 14, length));
        return true;
    }

    // A type reference: a multiple of the type info size for an entry of this library, else
    // an import record's offset with a low bit set.
    static bool reference(std::int32_t ref, std::uint32_t entryCount, std::size_t importCount,
                          TypeRef& out) {
        out = TypeRef{};
        if (ref == -1) return true;
        if (ref < 0) return false;
        const auto value = static_cast<std::uint32_t>(ref);
        if ((value & 3) == 0) {
            if (value % kTypeInfoSize != 0 || value / kTypeInfoSize >= entryCount) return false;
            out.entry = static_cast<int>(value / kTypeInfoSize);
            return true;
        }
        const std::uint32_t at = value & ~3u;
        if (at % kImpInfoSize != 0 || at / kImpInfoSize >= importCount) return false;
        out.import = static_cast<int>(at / kImpInfoSize);
        return true;
    }

    // A type info's members: a block of records whose length comes first, then one member id
    // per member, then one name offset per member.
    bool functions(std::size_t at, std::uint32_t functionCount, std::uint32_t variableCount,
                   std::vector<Function>& out) const {
        std::int32_t recordsLength;
        if (!r_.i32(at, recordsLength) || recordsLength < 0) return false;
        const std::size_t records = at + 4;
        const std::size_t recordsEnd = records + static_cast<std::size_t>(recordsLength);
        const std::size_t memberCount = functionCount + variableCount;
        if (!r_.span(records, static_cast<std::size_t>(recordsLength))) return false;
        std::size_t record = records;
        for (std::uint32_t i = 0; i < functionCount; ++i) {
            std::uint32_t info;
            std::uint16_t vtableOffset;
            std::int32_t nameOffset;
            if (!r_.u32(record, info)) return false;
            const std::size_t length = info & 0xFFFF;
            if (length < kMinFunctionRecord || recordsEnd - record < length ||
                !r_.u16(record + kVtableOffsetAt, vtableOffset) ||
                !r_.i32(recordsEnd + 4 * (memberCount + i), nameOffset))
                return false;
            Function function;
            function.vtableOffset = static_cast<std::int16_t>(vtableOffset);
            if (!name(nameOffset, function.name)) return false;
            out.push_back(std::move(function));
            record += length;
        }
        return true;
    }

    // Each lookup stays inside its segment; a negative offset means "none".
    bool guid(std::int32_t offset, std::string& out) const {
        out.clear();
        if (offset < 0) return true;
        const Segment& s = segments_[kSegGuid];
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 16) return false;
        const std::string_view g = r_.bytes(s.offset + at, 16);
        const auto b = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(g[i]));
        };
        char text[39];
        std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24, b(4) | b(5) << 8,
                      b(6) | b(7) << 8, b(8), b(9), b(10), b(11), b(12), b(13), b(14), b(15));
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

    bool string(std::int32_t offset, std::string& out) const {
        out.clear();
        if (offset < 0) return true;
        const Segment& s = segments_[kSegString];
        const auto at = static_cast<std::size_t>(offset);
        if (at > s.length || s.length - at < 2) return false;
        const std::string_view head = r_.bytes(s.offset + at, 2);
        const std::size_t length =
            static_cast<unsigned char>(head[0]) | static_cast<unsigned char>(head[1]) << 8;
        if (s.length - at - 2 < length) return false;
        out = std::string(r_.bytes(s.offset + at + 2, length));
        return true;
    }

    Reader r_;
    Segment segments_[kSegmentCount];
};

// The contents of the named section of an ELF file, bounds-checked against the file.
bool elfSection(std::string_view file, std::string_view wanted, std::string_view& contents) {
    Elf64_Ehdr header;
    if (file.size() < sizeof header) return false;
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shstrndx >= header.e_shnum)
        return false;
    if (header.e_shoff > file.size() ||
        (file.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return false;
    const auto sectionAt = [&](std::size_t i) {
        Elf64_Shdr section;
        std::memcpy(&section, file.data() + header.e_shoff + i * sizeof section, sizeof section);
        return section;
    };
    const auto inFile = [&](const Elf64_Shdr& s) {
        return s.sh_type != SHT_NOBITS && s.sh_offset <= file.size() &&
               file.size() - s.sh_offset >= s.sh_size;
    };
    const Elf64_Shdr names = sectionAt(header.e_shstrndx);
    if (!inFile(names)) return false;
    const std::string_view nameTable = file.substr(names.sh_offset, names.sh_size);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr section = sectionAt(i);
        if (section.sh_name >= nameTable.size()) continue;
        const std::string_view rest = nameTable.substr(section.sh_name);
        const std::string_view name = rest.substr(0, rest.find('\0'));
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

bool registersInterface(const TypeInfo& info) {
    if (info.kind == TKIND_DISPATCH) return true;
    return info.kind == TKIND_INTERFACE &&
           (info.flags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION));
}

}  // namespace

HRESULT parse(std::string_view bytes, TypeLib& lib) {
    return guarded([&] {
        TypeLib read;
        if (!Msft(bytes).read(read)) return TYPE_E_CANTLOADLIBRARY;
        lib = std::move(read);
        return S_OK;
    });
}

HRESULT loadFromModule(const std::string& path, TypeLib& lib) {
    return guarded([&] {
        const Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return TYPE_E_CANTLOADLIBRARY;
        struct stat info {};
        if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_size > kMaxModuleSize)
            return TYPE_E_CANTLOADLIBRARY;
        std::string bytes;
        if (readFile(file.get(), bytes, static_cast<std::size_t>(kMaxModuleSize)) != 0)
            return TYPE_E_CANTLOADLIBRARY;
        std::string_view section;
        if (!elfSection(bytes, kModuleSection, section)) return TYPE_E_CANTLOADLIBRARY;
        return parse(section, lib);
    });
}

HRESULT registerTypeLib(const TypeLib& lib, const std::string& path, const std::string& helpDir,
                        bool perUser) {
    return guarded([&] {
        Hive hive(perUser ? Root::CurrentUser : Root::ClassesRoot,
                  registry::hivePath(perUser ? Root::CurrentUser : Root::ClassesRoot));
        if (HRESULT hr = hive.load(); hr != S_OK) return hr;
        Key* classes = classesKey(hive, perUser, true);
        Key* version = classes->create("TypeLib\\" + lib.libid + "\\" + versionText(lib));
        if (version == nullptr) return E_INVALIDARG;
        char lcid[16], flags[16];
        std::snprintf(lcid, sizeof lcid, "%x", static_cast<unsigned>(lib.lcid));
        std::snprintf(flags, sizeof flags, "%u", lib.flags);
        const char* platform = lib.syskind == 3 ? "win64" : lib.syskind == 1 ? "win32" : "win16";
        for (HRESULT hr :
             {version->setString("", lib.helpText),
              version->create(std::string(lcid) + "\\" + platform)->setString("", path),
              version->create("FLAGS")->setString("", flags),
              version->create("HELPDIR")->setString("", helpDir)})
            if (hr != S_OK) return hr;
        for (const TypeInfo& info : lib.entries) {
            if (!registersInterface(info) || info.guid.empty()) continue;
            Key* key = classes->create("Interface\\" + info.guid);
            if (key == nullptr) return E_INVALIDARG;
            const char* proxy = (info.kind == TKIND_DISPATCH && !(info.flags & TYPEFLAG_FDUAL))
                                    ? kPSDispatch
                                    : kPSOAInterface;
            Key* typeLib = key->create("TypeLib");
            for (HRESULT hr : {key->setString("", info.name),
                               key->create("ProxyStubClsid")->setString("", proxy),
                               key->create("ProxyStubClsid32")->setString("", proxy),
                               typeLib->setString("", lib.libid),
                               typeLib->setString("Version", versionText(lib))})
                if (hr != S_OK) return hr;
        }
        return registry::saveHives({&hive});
    });
}

HRESULT unregisterTypeLib(const TypeLib& lib, bool perUser) {
    return guarded([&] {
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
                const auto* text = owner ? std::get_if<std::string>(owner) : nullptr;
                // Another library's registration of the same interface stays.
                if (text != nullptr && registry::sameName(*text, lib.libid))
                    interfaces->remove(info.guid);
            }
        }
        if (Key* library = classes->open("TypeLib\\" + lib.libid)) {
            library->remove(versionText(lib));
            if (!library->hasSubkeys()) classes->open("TypeLib")->remove(lib.libid);
        }
        return registry::saveHives({&hive});
    });
}

}  // namespace platform::typelib
