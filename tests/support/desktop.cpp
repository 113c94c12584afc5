/*
 * Programs are started with posix_spawnp on argument vectors, without a shell, and watched through
 * a pipe against a deadline. The constructor starts the X server, learns its display number from
 * such a pipe, and puts it into DISPLAY of this process. The xdotool and xclip calls of the other
 * methods inherit that variable through environ, so they act on the private display without being
 * told its number. pid_ is the only state: above 0 while there is a server to stop, -1 otherwise.
 */
#include "support/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/clock.h"

extern char** environ;

namespace vedoro_test {
namespace {

// The pointers lead into the strings of args, which must therefore stay alive and unchanged until
// the spawn has returned. The closing null is what marks the end of the vector for exec.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

bool haveProgram(const char* name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // Takes one directory per round: in "/usr/bin:/bin" the first ends at 8, the second runs from
    // 9 to 13, and start = 14 ends the loop.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int runProgram(const std::vector<std::string>& args, std::string* output, int timeoutMs) {
    int fds[2];
    // Close-on-exec keeps the pipe's own two ends out of the started program; the copy made on its
    // standard output does not carry the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> copy = args;
    std::vector<char*> argv = argvOf(copy);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read below would never see the end of the
    // output once the program has closed its own.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    const long long deadline = nowMs() + timeoutMs;
    bool stopped = false;
    std::string out;
    for (;;) {
        long long left = deadline - nowMs();
        if (left <= 0) {
            kill(pid, SIGKILL);
            stopped = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        // An interrupted or timed-out poll only goes round again; the deadline check at the top is
        // what ends the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char chunk[256];
        ssize_t got = read(fds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (output) *output = out;
    // A program ended by a signal has no exit status, so it counts as a failure too.
    if (stopped || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

VirtualDesktop::VirtualDesktop() {
    // Xvfb picks a free display itself and writes its number to the descriptor given.
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
    std::vector<char*> argv = argvOf(args);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return;
    }
    pid_ = pid;
    std::string number;
    const long long deadline = nowMs() + 10000;
    while (nowMs() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char c;
        // The number ends at the newline, not at the end of the pipe: "99" and a newline give
        // display ":99".
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // Without a number no client could find the server, so it is ended and reaped here, and
    // running() reports false.
    if (number.empty()) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // A server on this number that is still going away can hold its socket for a moment,
    // and a client started now would fail to open the display: the desktop is there once a
    // client gets through.
    const long long ready = nowMs() + 10000;
    while (runProgram({"xdotool", "getdisplaygeometry"}, nullptr, 2000) != 0 && nowMs() < ready)
        usleep(50 * 1000);
}

VirtualDesktop::~VirtualDesktop() {
    stop();
    unsetenv("DISPLAY");
}

void VirtualDesktop::stop() {
    // The guard also makes a second stop harmless, as when the destructor follows an explicit one:
    // kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string VirtualDesktop::waitForWindow(const std::string& nameRegex) {
    std::string out;
    if (runProgram({"xdotool", "search", "--sync", "--onlyvisible", "--name", nameRegex}, &out) != 0) return "";
    // Several windows may match, one id per line; the first is taken.
    return out.substr(0, out.find('\n'));
}

std::string VirtualDesktop::windowName(const std::string& window) {
    std::string out;
    runProgram({"xdotool", "getwindowname", window}, &out);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

pid_t VirtualDesktop::windowPid(const std::string& window) {
    std::string out;
    if (runProgram({"xdotool", "getwindowpid", window}, &out) != 0) return -1;
    return static_cast<pid_t>(std::atoi(out.c_str()));
}

std::string VirtualDesktop::selection() {
    std::string out;
    if (runProgram({"xclip", "-o", "-selection", "primary"}, &out) != 0) return "";
    return out;
}

bool VirtualDesktop::pressKeys(const std::string& window, const std::vector<std::string>& keys) {
    // One xdotool run does both steps in order: --sync holds the keys back until the window has
    // the focus, and the delay leaves 100 ms between them.
    std::vector<std::string> args = {"xdotool", "windowfocus", "--sync", window, "key", "--delay", "100"};
    args.insert(args.end(), keys.begin(), keys.end());
    return runProgram(args) == 0;
}

}  // namespace vedoro_test
