#include "platform/message_box.h"

#include <string>
#include <vector>

#include "platform/desktop_dialog.h"
#include "platform/host_hooks_state.h"
#include "platform/secret.h"
#include "platform/text.h"

namespace platform {
namespace {

// The dialog program starts and can open the display: it opens it before it even prints its
// version, and exits with status 1 when it cannot.
bool dialogProgramRuns() {
    if (!desktop::haveDisplay()) return false;
    const desktop::DialogResult probe = desktop::runZenity({"--version"});
    return probe.started && probe.exitCode == 0;
}

}  // namespace

bool canShowMessageBox() {
    return hooks::messageBox().messageBox != nullptr || dialogProgramRuns();
}

int messageBox(std::u16string_view text, std::u16string_view caption, unsigned type) {
    const unsigned buttons = type & 0xF;
    if (buttons != MB_OK && buttons != MB_OKCANCEL && buttons != MB_YESNO) return 0;
    // A box may show a PIN (card opening shows the new one): its copy goes when it closes.
    const SecretText textUtf8 = text::toMultiByteSecret(text::CP_UTF8, text);
    const std::string captionUtf8 = text::toMultiByte(text::CP_UTF8, caption);

    if (hooks::MessageBoxHook hook = hooks::messageBox(); hook.messageBox != nullptr) {
        const int answer =
            hook.messageBox(hook.context, textUtf8.c_str(), captionUtf8.c_str(), type);
        return answer > 0 ? answer : 0;
    }

    if (!desktop::haveDisplay()) return 0;
    // The text may be a PIN, and any local user can read a program's arguments: it goes
    // on standard input to the text dialog, which shows it as it is (no markup). The
    // dialogs with an icon take their text only as an argument: their icon becomes the
    // window's, and an OK box has a Cancel button too that also answers OK. The caption
    // can only be an argument.
    const unsigned icon = type & 0xF0;
    const char* iconName = buttons != MB_OK         ? "question"
                           : icon == MB_ICONERROR   ? "error"
                           : icon == MB_ICONWARNING ? "warning"
                                                    : "info";
    std::vector<std::string> args = {"--text-info", "--title=" + captionUtf8,
                                     std::string("--window-icon=") + iconName, "--width=420",
                                     "--height=200"};
    if (buttons == MB_YESNO) {
        args.push_back("--ok-label=Yes");
        args.push_back("--cancel-label=No");
    } else {
        args.push_back("--ok-label=OK");
        args.push_back("--cancel-label=Cancel");
    }
    desktop::DialogResult shown = desktop::runZenity(args, {}, textUtf8.view());
    if (!shown.started) return 0;
    if (shown.exitCode == 0) return buttons == MB_YESNO ? IDYES : IDOK;
    // Status 1 is Cancel, Escape or the window closed, but also a display that could not be
    // opened or went away while the box was open: only a display still there means the user
    // closed the box. Any other status or a signal is the program's own failure.
    if (shown.exitCode != 1 || !dialogProgramRuns()) return 0;
    switch (buttons) {
    case MB_OKCANCEL: return IDCANCEL;
    case MB_YESNO: return IDNO;
    default: return IDOK;  // closing an OK box, however it is closed, is OK
    }
}

}  // namespace platform
