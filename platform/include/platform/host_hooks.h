// Hooks through which an embedding host (a test browser, a kiosk shell) puts its own card
// chooser and message box in place of the desktop dialogs. They are exported from the
// plug-in library with C linkage for the host's process; page script never reaches them.
// A null function restores the desktop dialog. Texts are UTF-8.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// One reader that holds a card, as the chooser lists it.
typedef struct VedoroCardEntry {
    const char* reader;    // PC/SC reader name
    const char* cardName;  // card type name from the card-type store, or "" when unknown
} VedoroCardEntry;

// Asked when the user has to choose a card. Returns the index of the chosen entry, or -1
// for Cancel. Called with count 0 when no reader holds a card: returning -1 cancels,
// returning 0 makes the dialog wait for a card and ask again.
typedef int (*VedoroCardChooser)(void* context, const char* title, const VedoroCardEntry* entries,
                                 int count);

// Asked for each message box. Returns the button as MessageBoxW does (IDOK is 1), or 0 when
// the box could not be shown. Once installed, the library counts on it to show its boxes
// (it asks for them without looking for a desktop).
typedef int (*VedoroMessageBox)(void* context, const char* text, const char* caption,
                                unsigned type);

__attribute__((visibility("default"))) void VedoroSetCardChooser(VedoroCardChooser chooser,
                                                                 void* context);
__attribute__((visibility("default"))) void VedoroSetMessageBox(VedoroMessageBox messageBox,
                                                                void* context);

#ifdef __cplusplus
}
#endif
