// A directory of the fuzz process's own for the stores that live in files, made on first use
// and removed with everything in it when the process ends (also after a crash report, which
// exits through atexit).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

inline const std::string& scratchDir() {
    // Never destroyed: the exit handler that removes the directory runs after the
    // destructors of statics made before it.
    static const std::string* dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/vedoro-fuzz.XXXXXX");
        if (mkdtemp(path->data()) == nullptr) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchDir(), ec);
        });
        return path;
    }();
    return *dir;
}

inline std::string scratchFile(const std::string& name) { return scratchDir() + "/" + name; }

}  // namespace fuzzsupport
