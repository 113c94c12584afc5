#include "platform/library.h"

#include <dlfcn.h>

namespace platform {

LibraryHandle loadLibrary(const char* fileName) {
    if (fileName == nullptr) return nullptr;
    // RTLD_LOCAL keeps the module's symbols out of the global namespace, as a DLL's are.
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* findSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return dlsym(library, name);
}

bool freeLibrary(LibraryHandle library) {
    if (library == nullptr) return false;
    return dlclose(library) == 0;
}

}  // namespace platform
