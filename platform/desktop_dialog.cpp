#include "platform/desktop_dialog.h"

#include "platform/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

extern char** environ;

namespace platform::desktop {
namespace {

constexpr int kPollMs = 250;

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// Puts all of input in the pipe before the program starts, so that no write can block on
// it or raise SIGPIPE in the host when it exits early; false when the pipe cannot hold it.
bool fill(int writeFd, std::string_view input) {
    const int room = fcntl(writeFd, F_GETPIPE_SZ);
    if (room < 0) return false;
    if (input.size() > static_cast<std::size_t>(room) &&
        (input.size() > INT_MAX ||
         fcntl(writeFd, F_SETPIPE_SZ, static_cast<int>(input.size())) < 0))
        return false;
    return fcntl(writeFd, F_SETFL, O_NONBLOCK) == 0 && writeAll(writeFd, input);
}

}  // namespace

bool haveDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x != nullptr && *x != '\0') || (wayland != nullptr && *wayland != '\0');
}

DialogResult runZenity(const std::vector<std::string>& args,
                       const std::function<bool()>& keepWaiting,
                       std::optional<std::string_view> input) {
    DialogResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    const Fd readEnd(fds[0]);
    Fd writeEnd(fds[1]);
    // Without input, its standard input stays open and silent while it runs: a progress
    // dialog reads it and would close at its end.
    int inFds[2];
    if (pipe2(inFds, O_CLOEXEC) != 0) return result;
    Fd inRead(inFds[0]), inWrite(inFds[1]);
    if (input) {
        if (!fill(inWrite.get(), *input)) return result;
        inWrite.reset();
    }

    std::vector<std::string> argvText = {"zenity"};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (std::string& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, inRead.get(), STDIN_FILENO);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "zenity", &spawn.actions, nullptr, argv.data(), environ) != 0)
        return result;
    // The program has its own copies now; with ours of the write end open, its output
    // would not end when it exits.
    writeEnd.reset();
    inRead.reset();
    result.started = true;

    bool ended = false;
    for (;;) {
        pollfd p{readEnd.get(), POLLIN, 0};
        int n = poll(&p, 1, kPollMs);
        if (n < 0 && errno != EINTR) break;
        if (n > 0) {
            char chunk[512];
            ssize_t got = read(readEnd.get(), chunk, sizeof chunk);
            if (got > 0) {
                result.output.append(chunk, static_cast<std::size_t>(got));
                continue;
            }
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) break;
            continue;
        }
        if (n == 0 && !ended && keepWaiting && !keepWaiting()) {
            kill(pid, SIGTERM);
            ended = true;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = !ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace platform::desktop
