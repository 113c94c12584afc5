#include "platform/message_box.h"

#include <string.h>

#include <string>
#include <vector>

#include "platform/desktop_dialog.h"
#include "platform/host_hooks_state.h"
#include "platform/text.h"

namespace platform {
namespace {

// A box may show a PIN (card opening shows the new one): its copies are wiped when it
// closes.
struct WipedText {
    std::string bytes;
    ~WipedText() { explicit_bzero(bytes.data(), bytes.size()); }
};
struct WipedArgs {
    std::vector<std::string> list;
    ~WipedArgs() {
        for (std::string& arg : list) explicit_bzero(arg.data(), arg.size());
    }
};

}  // namespace

int messageBox(std::u16string_view text, std::u16string_view caption, unsigned type) {
    const unsigned buttons = type & 0xF;
    if (buttons != MB_OK && buttons != MB_OKCANCEL && buttons != MB_YESNO) return 0;
    const WipedText textUtf8{text::toMultiByte(text::CP_UTF8, text)};
    const std::string captionUtf8 = text::toMultiByte(text::CP_UTF8, caption);

    if (hooks::MessageBoxHook hook = hooks::messageBox(); hook.messageBox != nullptr)
        return hook.messageBox(hook.context, textUtf8.bytes.c_str(), captionUtf8.c_str(), type);

    if (!desktop::haveDisplay()) return 0;
    WipedArgs wiped;
    std::vector<std::string>& args = wiped.list;
    args.reserve(6);  // no reallocation leaves an unwiped copy behind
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
    args.push_back("--no-markup");
    args.push_back("--title=" + captionUtf8);
    args.push_back("--text=" + textUtf8.bytes);
    desktop::DialogResult shown = desktop::runZenity(args);
    if (!shown.started) return 0;
    switch (buttons) {
        case MB_OKCANCEL: return shown.exitCode == 0 ? IDOK : IDCANCEL;
        case MB_YESNO: return shown.exitCode == 0 ? IDYES : IDNO;
        default: return IDOK;  // closing an OK box, however it is closed, is OK
    }
}

}  // namespace platform
