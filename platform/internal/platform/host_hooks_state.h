// Inside the platform layer: the chooser and message box that an embedding host
// installed through host_hooks.h, read by the card dialog and the message box.
#pragma once

#include "platform/host_hooks.h"

namespace platform::hooks {

struct CardChooserHook {
    VedoroCardChooser chooser = nullptr;
    void* context = nullptr;
};
struct MessageBoxHook {
    VedoroMessageBox messageBox = nullptr;
    void* context = nullptr;
};

CardChooserHook cardChooser();
MessageBoxHook messageBox();

}  // namespace platform::hooks
