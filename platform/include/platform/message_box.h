// Message box, in place of MessageBoxW: shows a modal box with a text, a caption and the
// buttons of type, and returns when it is closed. Shown by the embedding host's hook
// when one is installed (host_hooks.h), otherwise by the desktop dialog program.
#pragma once

#include <string_view>

namespace platform {

// Button sets (the low four bits of type) and icons.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;

// The buttons that close it.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Whether a box can be shown at all: the host's own box is installed, or there is a display
// that the dialog program opens. Shows nothing. A caller that must not go on unless the user
// sees its box asks this before it starts.
bool canShowMessageBox();

// The button the user chose; 0 when no box was shown or the user did not close it: no hook
// and no display, the dialog program missing or failing, its display lost while the box was
// open, a hook that answered 0 (or less), or a button set other than the three above.
int messageBox(std::u16string_view text, std::u16string_view caption, unsigned type);

}  // namespace platform
