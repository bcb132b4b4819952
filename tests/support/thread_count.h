#pragma once

#include <filesystem>

// The threads this process has now, from /proc: a test that opens and closes a channel
// checks that none is left.
inline int ThreadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}
