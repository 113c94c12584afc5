#include "platform/host_hooks_state.h"

#include <mutex>

namespace platform::hooks {
namespace {

// A host may install its hooks from another thread than the one that shows dialogs.
std::mutex hookMutex;
CardChooserHook installedChooser;
MessageBoxHook installedMessageBox;

}  // namespace

CardChooserHook cardChooser() {
    std::lock_guard<std::mutex> lock(hookMutex);
    return installedChooser;
}

MessageBoxHook messageBox() {
    std::lock_guard<std::mutex> lock(hookMutex);
    return installedMessageBox;
}

}  // namespace platform::hooks

// Entry points of the host's process: nothing may escape them. A lock that cannot be
// taken leaves the hook as it was.
extern "C" void VedoroSetCardChooser(VedoroCardChooser chooser, void* context) {
    try {
        std::lock_guard<std::mutex> lock(platform::hooks::hookMutex);
        platform::hooks::installedChooser = {chooser, chooser ? context : nullptr};
    } catch (...) {
    }
}

extern "C" void VedoroSetMessageBox(VedoroMessageBox messageBox, void* context) {
    try {
        std::lock_guard<std::mutex> lock(platform::hooks::hookMutex);
        platform::hooks::installedMessageBox = {messageBox, messageBox ? context : nullptr};
    } catch (...) {
    }
}
