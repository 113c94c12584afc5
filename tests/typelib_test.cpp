// The type library the build compiles from the IDL, as the module carries it, and the reader
// on damaged copies of it.
#include "platform/typelib.h"
#include "plugin/identity.h"
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace platform::typelib;

// A file that can't be opened gives an empty string, not an error. The tests notice it later, when
// parse refuses the empty input or the explicit emptiness check stops them.
std::string builtLibrary() {
    std::ifstream in(VEDORO_TYPELIB_FILE, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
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

// Overwrites four bytes in little-endian order, so 0x12345678 is stored as 78 56 34 12. The caller
// must keep at + 3 inside the string, as nothing is checked here.
void putU32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// Damaged copies are refused without a read outside them (the sanitizer build checks that).
TEST(TypeLibrary, DamagedCopiesAreRefused) {
    const std::string built = builtLibrary();
    TypeLib lib;
    // Tries each shorter prefix of the file. Lengths below 0x54 (84 bytes) must be refused; for
    // longer ones the result is left open, since a cut may fall behind the data the parser needs.
    for (std::size_t length = 0; length < built.size(); ++length) {
        const HRESULT hr = parse(std::string_view(built).substr(0, length), lib);
        if (length < 0x54) {
            EXPECT_EQ(hr, TYPE_E_CANTLOADLIBRARY) << length;
        }
    }
    // The segment table starts at 84 + 28 = 112, after one 4-byte offset for each of the seven
    // types. Its entries take 16 bytes, so the GUID length patched below is at 112 + 80 + 4 = 196
    // and the name offset at 224. Adding a type to the IDL moves these positions.
    const std::size_t segments = 0x54 + 4 * 7;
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
    };
    // Each case patches a fresh copy, so one damage can't hide another. The name segment case uses
    // an offset still inside the file, with just four bytes left after it.
    for (const Damage& d : damages) {
        std::string copy = built;
        putU32(copy, d.at, d.value);
        EXPECT_EQ(parse(copy, lib), TYPE_E_CANTLOADLIBRARY) << d.label;
    }
}

}  // namespace
