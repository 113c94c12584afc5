// Milliseconds of the monotonic clock, for the bounded waits of the test helpers.
#pragma once

#include <chrono>

namespace vedoro_test {

inline long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace vedoro_test
