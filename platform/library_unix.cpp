#include "platform/library.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>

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

namespace {

// The kernel's name of the file mapped at address: a full path, links resolved, whatever
// the working directory has become since the file was opened.
std::string mappedFile(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        // start-end perms offset device inode path
        unsigned long long start = 0, end = 0;
        int pathAt = -1;
        if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &start, &end, &pathAt) < 2 ||
            pathAt < 0 || at < start || at >= end)
            continue;
        std::string path = line.substr(static_cast<std::size_t>(pathAt));
        if (path.empty() || path[0] != '/') return {};
        // A file removed since: the path it had, as for a library loaded by its full path.
        constexpr std::string_view kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.erase(path.size() - kDeleted.size());
        return path;
    }
    return {};
}

}  // namespace

std::string modulePath(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == 0)
        return {};
    if (info.dli_fname[0] == '/') return info.dli_fname;
    // Loaded by a relative path, which the working directory no longer need lead back to.
    return mappedFile(address);
}

}  // namespace platform
