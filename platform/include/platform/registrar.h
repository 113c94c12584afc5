// Registrar, in place of the COM registrar: runs a registry script against the registry store.
//
// The script language: a root key ("HKCR" or "HKCU") followed by a block in braces; in a
// block, keys with an optional default value ("name = s 'text'") and an optional block of
// their own, and named values ("val name = s 'text'" or "val name = d 123"). Names and texts
// are bare words or quoted with single quotes (a doubled quote stands for one). A key may be
// marked "NoRemove" (unregistering never deletes it, only what is inside) or "ForceRemove"
// (registering first deletes it with its subtree; unregistering deletes the subtree). A key
// without a mark is deleted on unregistering once it has no subkeys left. Text between
// percent signs is replaced first from the table (names matched without regard to case;
// "%%" is one percent sign).
//
// A script is parsed whole and applied to loaded copies of the hives before anything is
// written, so a malformed script, or one the store refuses, changes nothing. Names and texts
// go to the store as the script spells them: one it cannot carry (registry.h) fails
// registering with E_INVALIDARG.
#pragma once

#include "platform/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace platform::registrar {

// A script that does not parse, or names a replacement the table lacks.
constexpr HRESULT kMalformedScript = static_cast<HRESULT>(0x8007000D);  // ERROR_INVALID_DATA

struct Replacement {
    std::string name;
    std::string value;
};

// Registers (install) or unregisters the script. With perUser, each top-level "HKCR" block
// runs under "HKCU\Software\Classes" instead. The hives are those of registry::hivePath.
HRESULT runScript(std::string_view script, const std::vector<Replacement>& replacements,
                  bool install, bool perUser);

}  // namespace platform::registrar
