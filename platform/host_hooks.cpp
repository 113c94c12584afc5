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

extern "C" void VedoroSetCardChooser(VedoroCardChooser chooser, void* context) {
    std::lock_guard<std::mutex> lock(platform::hooks::hookMutex);
    platform::hooks::installedChooser = {chooser, chooser ? context : nullptr};
}

extern "C" void VedoroSetMessageBox(VedoroMessageBox messageBox, void* context) {
    std::lock_guard<std::mutex> lock(platform::hooks::hookMutex);
    platform::hooks::installedMessageBox = {messageBox, messageBox ? context : nullptr};
}
