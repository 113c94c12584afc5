#include "platform/message_box.h"

#include <string>
#include <vector>

#include "platform/desktop_dialog.h"
#include "platform/host_hooks_state.h"
#include "platform/text.h"

namespace platform {

int messageBox(std::u16string_view text, std::u16string_view caption, unsigned type) {
    const std::string textUtf8 = text::toMultiByte(text::CP_UTF8, text);
    const std::string captionUtf8 = text::toMultiByte(text::CP_UTF8, caption);
    const unsigned buttons = type & 0xF;
    if (buttons != MB_OK && buttons != MB_OKCANCEL && buttons != MB_YESNO) return 0;

    if (hooks::MessageBoxHook hook = hooks::messageBox(); hook.messageBox != nullptr)
        return hook.messageBox(hook.context, textUtf8.c_str(), captionUtf8.c_str(), type);

    if (!desktop::haveDisplay()) return 0;
    std::vector<std::string> args;
    if (buttons == MB_OK) {
        const unsigned icon = type & 0xF0;
        args.push_back(icon == MB_ICONERROR     ? "--error"
                       : icon == MB_ICONWARNING ? "--warning"
                                                : "--info");
    } else {
        args.push_back("--question");
        if (buttons == MB_OKCANCEL) {
            args.push_back("--ok-label=OK");
            args.push_back("--cancel-label=Cancel");
        }
    }
    // The text is shown as it is: no markup, whatever characters it holds.
    args.insert(args.end(), {"--no-markup", "--title=" + captionUtf8, "--text=" + textUtf8});
    desktop::DialogResult shown = desktop::runZenity(args);
    if (!shown.started) return 0;
    switch (buttons) {
        case MB_OKCANCEL: return shown.exitCode == 0 ? IDOK : IDCANCEL;
        case MB_YESNO: return shown.exitCode == 0 ? IDYES : IDNO;
        default: return IDOK;  // closing an OK box, however it is closed, is OK
    }
}

}  // namespace platform
