// Shared-library loading, in place of LoadLibraryA, GetProcAddress and FreeLibrary.
// A library is loaded by its file name through the system's library search
// (LD_LIBRARY_PATH, the run path, the system directories); no path is added here.
#pragma once

#include <string>

namespace platform {

using LibraryHandle = void*;

// Loads the library; null when it cannot be loaded.
LibraryHandle loadLibrary(const char* fileName);

// The address of an exported symbol; null when the library has none of that name.
void* findSymbol(LibraryHandle library, const char* name);

// Drops one reference to the library; true when the system accepted the release.
bool freeLibrary(LibraryHandle library);

// The full path of the loaded library that holds address (a function of the library's own),
// as GetModuleFileName names a DLL: the path it was loaded by when that was a full one;
// for a relative one, the full path of the file it named then (links resolved). Empty
// when no library holds the address.
std::string modulePath(const void* address);

}  // namespace platform
