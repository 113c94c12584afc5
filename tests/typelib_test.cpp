// The type library the build compiles from the IDL, as the module carries it, and the reader
// on damaged copies of it.
#include "platform/typelib.h"
#include "plugin/identity.h"
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using namespace platform::typelib;
using platform::HRESULT;

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string builtLibrary() { return readFile(VEDORO_TYPELIB_FILE); }

constexpr char kStdOleLibId[] = "{00020430-0000-0000-C000-000000000046}";
constexpr char kIUnknown[] = "{00000000-0000-0000-C000-000000000046}";
constexpr char kIDispatch[] = "{00020400-0000-0000-C000-000000000046}";

// The library is for 32-bit Windows: a vtable slot is a 4-byte pointer.
constexpr int kSlot = 4;
constexpr int kIUnknownSlots = 3;
constexpr int kIDispatchSlots = kIUnknownSlots + 4;

// A reference as the test names it: an entry's name, or what an import is found by.
std::string describe(const TypeLib& lib, const TypeRef& ref) {
    if (ref.entry >= 0) return lib.entries.at(static_cast<std::size_t>(ref.entry)).name;
    if (ref.import < 0) return "none";
    const ImportedType& imported = lib.imports.at(static_cast<std::size_t>(ref.import));
    return imported.position >= 0 ? imported.library + " #" + std::to_string(imported.position)
                                  : imported.library + " " + imported.guid;
}

const TypeInfo* entryNamed(const TypeLib& lib, const std::string& name) {
    for (const TypeInfo& info : lib.entries)
        if (info.name == name) return &info;
    return nullptr;
}

struct Layout {
    const char* name;
    std::string base;
    int vtableSize;
    std::vector<std::pair<std::string, int>> functions;  // name, vtable offset
};

void expectLayout(const TypeLib& lib, const Layout& expected) {
    SCOPED_TRACE(expected.name);
    const TypeInfo* info = entryNamed(lib, expected.name);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(describe(lib, info->base), expected.base);
    EXPECT_EQ(static_cast<int>(info->vtableSize), expected.vtableSize);
    std::vector<std::pair<std::string, int>> functions;
    for (const Function& f : info->functions) functions.emplace_back(f.name, f.vtableOffset);
    EXPECT_EQ(functions, expected.functions);
}

// Slots from first on, one per name.
std::vector<std::pair<std::string, int>> slots(int first, std::initializer_list<const char*> names) {
    std::vector<std::pair<std::string, int>> out;
    for (const char* name : names) out.emplace_back(name, kSlot * first++);
    return out;
}

struct Entry {
    const char* name;
    TypeKind kind;
    const char* guid;
    unsigned flags;  // the flags that must be set
    const char* help;
};

TEST(TypeLibrary, TheBuiltOneCarriesTheIdentifiersOfTheIdl) {
    TypeLib lib;
    ASSERT_EQ(parse(builtLibrary(), lib), 0);
    EXPECT_EQ(lib.name, "vexaLib");
    EXPECT_EQ(lib.libid, LIBID_vexaLib);
    EXPECT_EQ(lib.major, 1);
    EXPECT_EQ(lib.minor, 0);
    EXPECT_EQ(lib.syskind, 1u) << "built for 32-bit Windows";
    EXPECT_EQ(lib.helpText, "vexa 1.0 Type Library");

    // Only bits that must be present are named here. The comparison below masks the parsed flags
    // with them, so further flags set by the IDL compiler don't fail the test.
    constexpr unsigned kDualAutomation = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FOLEAUTOMATION;
    constexpr unsigned kCreatableControl = TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL;
    // widl writes an interface's base before the interface, so the two carried system
    // interfaces come ahead of the library's own five, which keep the IDL's order.
    const Entry expected[] = {
        {"IDispatchEx", TKIND_INTERFACE, "{A6EF9860-C720-11D0-9337-00A0C90DCAA9}", 0, ""},
        {"IServiceProvider", TKIND_INTERFACE, "{6D5140C1-7436-11CE-8034-00AA006009FA}", 0, ""},
        {"IFBControl", TKIND_DISPATCH, "{7D1A3B64-2E9C-4F05-A8B1-C6E40F93D257}", kDualAutomation,
         "vexa Control Interface"},
        {"IFBComJavascriptObject", TKIND_DISPATCH, "{B5E82C17-9A3D-4D6F-8E21-0F7C4A96B3E8}", kDualAutomation,
         "vexa IComJavascriptObject Interface"},
        {"IFBComEventSource", TKIND_DISPATCH, DIID_IFBComEventSource, 0, "vexa IFBComEventSource Interface"},
        {"FBControl0", TKIND_COCLASS, CLSID_FBControl0, kCreatableControl, "vexa Control Class"},
        {"FBComJavascriptObject", TKIND_COCLASS, CLSID_FBComJavascriptObject, kCreatableControl,
         "vexa ComJavascriptObject Class"},
    };
    // Fatal on purpose: the loop and the entries[4] check index by position, so a shorter list
    // must stop the test here.
    ASSERT_EQ(lib.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(lib.entries[i].name, expected[i].name);
        EXPECT_EQ(lib.entries[i].kind, expected[i].kind);
        EXPECT_EQ(lib.entries[i].guid, expected[i].guid);
        // An expected value of 0 makes this comparison hold for whatever flags were parsed.
        EXPECT_EQ(lib.entries[i].flags & expected[i].flags, expected[i].flags);
        EXPECT_EQ(lib.entries[i].helpText, expected[i].help);
    }
    // The table gives the event source flags 0, which can't rule a flag out, so the absence of the
    // dual flag needs this separate check. Index 4 is its place in the table above.
    EXPECT_FALSE(lib.entries[4].flags & TYPEFLAG_FDUAL) << "the event source is a plain dispinterface";
}

// Compares the resource bytes with the file first, then parses both routes, through the module and
// from the file, and expects the same library and type identifiers.
TEST(TypeLibrary, TheModuleCarriesTheBuiltFile) {
    const std::string built = builtLibrary();
    ASSERT_FALSE(built.empty());
    EXPECT_EQ(resources::find("TYPELIB", resources::kTypeLibrary), built);
    TypeLib fromModule, fromFile;
    ASSERT_EQ(loadFromModule(VEDORO_PLUGIN_PATH, fromModule), 0);
    ASSERT_EQ(parse(built, fromFile), 0);
    EXPECT_EQ(fromModule.libid, fromFile.libid);
    ASSERT_EQ(fromModule.entries.size(), fromFile.entries.size());
    for (std::size_t i = 0; i < fromFile.entries.size(); ++i) EXPECT_EQ(fromModule.entries[i].guid, fromFile.entries[i].guid);

    TypeLib none;
    EXPECT_EQ(loadFromModule(VEDORO_TYPELIB_FILE, none), TYPE_E_CANTLOADLIBRARY) << "not a module";
    EXPECT_EQ(loadFromModule(VEDORO_FIXTURE_DIR "/regsetup", none), TYPE_E_CANTLOADLIBRARY) << "no type library";
    EXPECT_EQ(loadFromModule("/nonexistent/libvedoro.so", none), TYPE_E_CANTLOADLIBRARY);
}

// A derived interface's own methods follow every slot of its bases; a caller through the
// carried IDispatchEx or a dual interface uses these offsets.
TEST(TypeLibrary, VtablesAreLaidOutAfterEverySlotOfTheBases) {
    TypeLib lib;
    ASSERT_EQ(parse(builtLibrary(), lib), 0);
    constexpr int kIDispatchExSlots = kIDispatchSlots + 8;
    const std::string stdIUnknown = std::string("stdole2.tlb ") + kIUnknown;
    const std::string stdIDispatch = std::string("stdole2.tlb ") + kIDispatch;
    const Layout layouts[] = {
        {"IDispatchEx", stdIDispatch, kSlot * kIDispatchExSlots,
         slots(kIDispatchSlots, {"GetDispID", "InvokeEx", "DeleteMemberByName", "DeleteMemberByDispID",
                                 "GetMemberProperties", "GetMemberName", "GetNextDispID", "GetNameSpaceParent"})},
        {"IServiceProvider", stdIUnknown, kSlot * (kIUnknownSlots + 1), slots(kIUnknownSlots, {"QueryService"})},
        // A dual interface's stored size is that of its vtable half.
        {"IFBControl", "IDispatchEx", kSlot * kIDispatchExSlots, {}},
        {"IFBComJavascriptObject", "IDispatchEx", kSlot * kIDispatchExSlots, {}},
        // Called through IDispatch alone: no vtable of its own.
        {"IFBComEventSource", "none", 0, {}},
    };
    for (const Layout& layout : layouts) expectLayout(lib, layout);

    // The bases as the imported library declares them.
    TypeLib stdole;
    ASSERT_EQ(parse(readFile(VEDORO_STDOLE_FILE), stdole), 0);
    expectLayout(stdole, {"IUnknown", "none", kSlot * kIUnknownSlots, slots(0, {"QueryInterface", "AddRef", "Release"})});
    expectLayout(stdole, {"IDispatch", "IUnknown", kSlot * kIDispatchSlots,
                          slots(kIUnknownSlots, {"GetTypeInfoCount", "GetTypeInfo", "GetIDsOfNames", "Invoke"})});
}

// On Windows the imports resolve against the system's stdole2.tlb, not the one built here:
// an interface is found there by its GUID, a record (which has none) by its position.
TEST(TypeLibrary, TheStandardEntriesAreImportedByTheirIdentity) {
    TypeLib lib, stdole;
    ASSERT_EQ(parse(builtLibrary(), lib), 0);
    ASSERT_EQ(parse(readFile(VEDORO_STDOLE_FILE), stdole), 0);
    ASSERT_EQ(stdole.libid, kStdOleLibId);
    // The standard library's records, at their positions there.
    const char* const records[] = {"GUID", "DISPPARAMS", "EXCEPINFO"};

    std::set<std::string> found;
    for (const ImportedType& imported : lib.imports) {
        EXPECT_EQ(imported.library, "stdole2.tlb");
        EXPECT_EQ(imported.libraryGuid, kStdOleLibId);
        if (imported.kind == TKIND_RECORD) {
            EXPECT_TRUE(imported.guid.empty());
            const auto at = static_cast<std::size_t>(imported.position);
            if (imported.position < 0 || at >= std::size(records)) {
                found.insert("record #" + std::to_string(imported.position));
                continue;
            }
            found.insert(std::string("record ") + records[at]);
            // The built stdole2.tlb agrees with the standard one.
            ASSERT_LT(at, stdole.entries.size());
            EXPECT_EQ(stdole.entries[at].name, records[at]);
        } else {
            EXPECT_EQ(imported.kind, TKIND_INTERFACE);
            EXPECT_EQ(imported.position, -1) << "an interface is found by its GUID";
            found.insert("interface " + imported.guid);
        }
    }
    const std::set<std::string> expected{"record GUID", "record DISPPARAMS", "record EXCEPINFO",
                                         std::string("interface ") + kIUnknown,
                                         std::string("interface ") + kIDispatch};
    EXPECT_EQ(found, expected);
}

// Overwrites four bytes in little-endian order, so 0x12345678 is stored as 78 56 34 12. The caller
// must keep at + 3 inside the string, as nothing is checked here.
void putU32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Damaged copies are refused without a read outside them (the sanitizer build checks that).
TEST(TypeLibrary, DamagedCopiesAreRefused) {
    const std::string built = builtLibrary();
    TypeLib lib;
    for (std::size_t length = 0; length < built.size(); ++length) {
        const HRESULT hr = parse(std::string_view(built).substr(0, length), lib);
        if (length < 0x54) {
            EXPECT_EQ(hr, TYPE_E_CANTLOADLIBRARY) << length;
        }
    }
    const std::size_t segments = 0x54 + 4 * 7;
    const auto getU32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(built.at(at + static_cast<std::size_t>(i)));
        return static_cast<std::size_t>(v);
    };
    // The first entry, IDispatchEx: its member block, and the name offset of its first function.
    const std::size_t firstInfo = getU32(segments);
    const std::size_t members = getU32(firstInfo + 4);
    const std::size_t firstFunctionName = members + 4 + getU32(members) + 4 * 8;
    const std::size_t importRecords = getU32(segments + 16);
    struct Damage {
        const char* label;
        std::size_t at;
        std::uint32_t value;
    } damages[] = {
        {"magic", 0, 0x12345678},
        {"typeInfoCount", 0x20, 0x7FFFFFFF},
        {"libraryNameOffset", 0x38, 0x7FFFFFF0},
        {"typeInfoSegmentBeyondEnd", segments, 0x7FFFFFF0},
        {"guidSegmentLength", segments + 16 * 5 + 4, 0x7FFFFFF0},
        {"nameSegmentOffset", segments + 16 * 7, static_cast<std::uint32_t>(built.size() - 4)},
        {"memberBlockBeyondEnd", firstInfo + 4, static_cast<std::uint32_t>(built.size())},
        {"memberBlockLength", members, 0x7FFFFFF0},
        // A record must hold a function and stay inside the block.
        {"functionRecordEmpty", members + 4, 0},
        {"functionRecordToTheBlocksEnd", members + 4, static_cast<std::uint32_t>(getU32(members))},
        {"functionName", firstFunctionName, 0x7FFFFFF0},
        {"baseBeyondEntries", firstInfo + 0x54, 7 * 0x64},
        {"baseInsideAnEntry", firstInfo + 0x54, 0x68},
        {"baseBeyondImports", firstInfo + 0x54, 6 * 12 + 1},
        {"importFile", importRecords + 4, 0x7FFFFFF0},
        {"importGuid", importRecords + 8, 0x7FFFFFF0},
    };
    for (const Damage& d : damages) {
        std::string copy = built;
        putU32(copy, d.at, d.value);
        EXPECT_EQ(parse(copy, lib), TYPE_E_CANTLOADLIBRARY) << d.label;
    }
}

}  // namespace
