#pragma once

// Debian's python3 as a host for the gateway tests: whether it imports what a test needs, and
// its output as lines. Programs are started and waited for with the shared process helpers.

#include "child_process.h"
#include "wait_until.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

inline constexpr const char* Python = "/usr/bin/python3";

// Whether /usr/bin/python3 imports `modules` ("can, serial, can.interfaces.slcan").
inline bool PythonImports(const std::string& modules) {
    if (!std::filesystem::exists(Python))
        return false;
    pid_t pid = test_process::Spawn({Python, "-c", "import " + modules}, "/dev/null", "/dev/null");
    return pid > 0 && test_process::WaitExit(pid, 30000) == 0;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
