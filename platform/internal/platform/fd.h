// File descriptors: one owner that closes each, and the whole-file reads and writes that
// every user of one wants, with interrupted and partial calls taken care of.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Owns one descriptor (or none: -1) and closes it when it goes.
class Fd {
public:
    Fd() noexcept = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it from now on.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (now, not when the owner goes) and takes fd instead.
    void reset(int fd = -1) noexcept {
        // A descriptor is gone after close even when it reports an error (EINTR included):
        // closing it again could close one another thread has just opened.
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Reads from where fd stands to its end into bytes, which it replaces. Returns 0, or the
// errno of the read that failed; EFBIG when there is more than limit bytes to read. On
// failure bytes holds what was read before it.
int readFile(int fd, std::string& bytes, std::size_t limit = SIZE_MAX);

// Writes all of bytes at fd; false when a write fails, with errno saying why.
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform
