// libvedoro.so is the kit's NPAPI entry points over the plug-in shell; the host hooks of the
// platform layer are exported with them, so an embedding host finds them by name.
#include "platform/host_hooks.h"

namespace {
// Keeps the hooks' object in the module even if nothing else of it is used.
[[maybe_unused]] void (*const keepCardChooserHook)(VedoroCardChooser,
                                                   void*) = &VedoroSetCardChooser;
[[maybe_unused]] void (*const keepMessageBoxHook)(VedoroMessageBox, void*) = &VedoroSetMessageBox;
}  // namespace
