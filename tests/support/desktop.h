// A desktop for dialog tests: a private Xvfb display, xdotool to press keys in the
// windows that appear on it, and xclip to read the text selected there. Tests skip when
// a program they use is missing.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vedoro_test {

// Runs a program from the search path with an argument vector; its exit status, or -1
// when it could not be run or was stopped at the time limit. Its output goes to *output.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
               int timeoutMs = 20000);

class VirtualDesktop {
public:
    VirtualDesktop();   // starts Xvfb and points DISPLAY at it
    ~VirtualDesktop();  // stops it and unsets DISPLAY
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool running() const { return pid_ > 0; }
    // Ends the display: every dialog on it closes, as its program loses the display.
    void stop();
    // Waits for a window whose name matches the regular expression; its id or "".
    std::string waitForWindow(const std::string& nameRegex);
    std::string windowName(const std::string& window);
    // The process that shows the window; -1 when it is not known.
    pid_t windowPid(const std::string& window);
    // The text selected on the display (the X primary selection); "" when there is none.
    std::string selection();
    // Focuses the window and types the keys (xdotool key names).
    bool pressKeys(const std::string& window, const std::vector<std::string>& keys);

private:
    pid_t pid_ = -1;
};

bool haveProgram(const char* name);

}  // namespace vedoro_test
