// The registration exports a setup program calls: they write (or remove) the control's COM
// class, ProgIDs, AppID and type library, its MIME type, its pre-approval and allowed
// domains, and the key through which NPAPI browsers find the module, into the registry
// store (platform/registry.h).
//
// Registration is per user (every "HKCR" entry under HKCU\Software\Classes) in every
// process except one started as a file whose path ends in "heat.exe" (a link so named
// counts; where it points does not); there it is machine-wide unless DllInstall was asked
// for "user".
#pragma once

#include <cstdint>

extern "C" {

// HRESULTs; 0 is success.
__attribute__((visibility("default"))) std::int32_t DllRegisterServer();
__attribute__((visibility("default"))) std::int32_t DllUnregisterServer();
// install is a BOOL; commandLine is UTF-16 text or null.
__attribute__((visibility("default"))) std::int32_t DllInstall(int install,
                                                               const char16_t* commandLine);
}
