// The test host (tests/fixtures/nphost) running one page script, its stdout and stderr read
// through one pipe, for the page tests of libvedoro.so: a test starts it, waits for what the
// page prints at a step (to change the cards under it), and reads the rest at the end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fd.h"

extern char** environ;

namespace vedoro_test {

// This process's environment with the variables of ours ("NAME=value") put in place of
// their namesakes.
inline std::vector<std::string> environmentWith(const std::vector<std::string>& ours) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& o : ours) replaced = replaced || o.rfind(key, 0) == 0;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), ours.begin(), ours.end());
    return env;
}

// The test host running one page, its stdout and stderr read through one pipe.
class PageRun {
  public:
    PageRun(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fd_.reset(fds[0]);
        platform::Fd writeEnd(fds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
        std::vector<char*> argv, envp;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PageRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PageRun(const PageRun&) = delete;
    PageRun& operator=(const PageRun&) = delete;

    // Reads until the output holds `marker`; false when the host ended or time ran out first.
    bool waitFor(const std::string& marker, int timeoutMs = 30000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (output_.find(marker) == std::string::npos)
            if (!readSome(deadline)) return false;
        return true;
    }
    // Reads to the end and reaps the host: its exit code, or -1 when it did not end in time
    // or ended by a signal.
    int finish(int timeoutMs = 60000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(deadline)) {
        }
        if (pid_ <= 0) return -1;
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return output_; }
    // The host's process while it runs; -1 once it has been reaped or did not start.
    pid_t pid() const { return pid_; }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(output_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        if (!fd_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char chunk[4096];
        const ssize_t n = read(fd_.get(), chunk, sizeof chunk);
        if (n <= 0) return false;
        output_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    platform::Fd fd_;
    std::string output_;
};

}  // namespace vedoro_test
