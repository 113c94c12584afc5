// Inside the platform layer: runs the desktop dialog program (zenity) with an argument
// vector, never through a shell, and collects what it prints.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop {

// True when there is a display that a dialog can appear on.
bool haveDisplay();

struct DialogResult {
    bool started = false;  // false: the program could not be run at all
    int exitCode = -1;     // the program's exit status; -1 when it was ended by a signal
    std::string output;    // what it printed on standard output
};

// Runs zenity with these arguments and waits until it exits. While it runs,
// keepWaiting (when given) is asked about every quarter second; when it returns false
// the dialog is ended (SIGTERM) and its result has exitCode -1.
// With input, its standard input holds input and then ends: a text that others must not
// read from its argument vector goes there. Without, it stays open and silent.
DialogResult runZenity(const std::vector<std::string>& args,
                       const std::function<bool()>& keepWaiting = {},
                       std::optional<std::string_view> input = std::nullopt);

}  // namespace platform::desktop
