// Type libraries, in place of LoadTypeLib, RegisterTypeLib and UnRegisterTypeLib: reads a
// compiled type library (the "MSFT" format that widl and MIDL write) and writes or removes
// its registry keys through the registry store.
//
// A library module carries its type library in the ELF section ".vedoro.typelib"; loading
// reads it from the module's file, as LoadTypeLib reads a DLL's TYPELIB resource.
#pragma once

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::typelib {

// Not a type library, or a module without one.
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

constexpr char kModuleSection[] = ".vedoro.typelib";

enum TypeKind {
    TKIND_ENUM,
    TKIND_RECORD,
    TKIND_MODULE,
    TKIND_INTERFACE,
    TKIND_DISPATCH,
    TKIND_COCLASS,
    TKIND_ALIAS,
    TKIND_UNION
};
constexpr unsigned TYPEFLAG_FCANCREATE = 0x2;
constexpr unsigned TYPEFLAG_FCONTROL = 0x20;
constexpr unsigned TYPEFLAG_FDUAL = 0x40;
constexpr unsigned TYPEFLAG_FNONEXTENSIBLE = 0x80;
constexpr unsigned TYPEFLAG_FOLEAUTOMATION = 0x100;

// A function of an interface: its slot, as a byte offset into the vtable of the library's
// platform (4-byte slots for win32).
struct Function {
    std::string name;
    int vtableOffset = 0;
};

// What a type reference names: an entry of this library or one of its imports (-1: neither).
struct TypeRef {
    int entry = -1;
    int import = -1;
    bool operator==(const TypeRef& other) const {
        return entry == other.entry && import == other.import;
    }
};

struct TypeInfo {
    TypeKind kind;
    std::string name;
    std::string
        guid;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case; empty when it has none
    unsigned flags;
    std::string helpText;
    unsigned vtableSize = 0;          // bytes, inherited slots included (cbSizeVft)
    TypeRef base;                     // of an interface or a dual dispinterface
    std::vector<Function> functions;  // its own, in the library's order
};

// An entry of another type library that this one refers to. It is found there by its GUID
// or, for an entry without one, by its position.
struct ImportedType {
    TypeKind kind;
    std::string library;      // the file name the library was imported as
    std::string libraryGuid;  // that library's identifier
    std::string guid;         // empty when found by position
    int position = -1;        // -1 when found by GUID
};

struct TypeLib {
    std::string name;
    std::string libid;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint32_t lcid = 0;
    unsigned syskind = 0;  // 0 win16, 1 win32, 2 mac, 3 win64
    unsigned flags = 0;
    std::string helpText;
    std::vector<TypeInfo> entries;  // in the library's order
    std::vector<ImportedType> imports;
};

// Reads the bytes of a type library; TYPE_E_CANTLOADLIBRARY when they are not a whole one.
HRESULT parse(std::string_view bytes, TypeLib& lib);

// Reads the type library from the module file at path.
HRESULT loadFromModule(const std::string& path, TypeLib& lib);

// Writes TypeLib\{libid}\major.minor with its help text, FLAGS, HELPDIR and the path under
// lcid\win32, and Interface\{iid} for each dual, automation-compatible or dispatch interface,
// under HKCR, or for perUser under HKCU\Software\Classes.
HRESULT registerTypeLib(const TypeLib& lib, const std::string& path, const std::string& helpDir,
                        bool perUser);

// Removes what registerTypeLib wrote: the version's key, the library's key once no version
// is left, and the interface keys that still name this library. Nothing registered is no
// failure.
HRESULT unregisterTypeLib(const TypeLib& lib, bool perUser);

}  // namespace platform::typelib
