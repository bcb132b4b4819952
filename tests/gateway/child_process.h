#pragma once

// Programs a gateway test runs: spawned with their output in files, waited for with a
// bound, and whether python-can is there to be one of them.

#include "slcan_host.h" // WaitUntil

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

inline constexpr const char* Python = "/usr/bin/python3";

// Starts `args` with stdin from /dev/null and stdout, stderr into the files; -1 on failure.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& out,
                   const std::string& err) {
    std::vector<std::string> argv = args;
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int error = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The exit status, or -1 when the program had not ended within `boundMs` (it is killed).
inline int WaitExit(pid_t pid, uint32_t boundMs) {
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, boundMs);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether /usr/bin/python3 imports `modules` ("can, serial, can.interfaces.slcan").
inline bool PythonImports(const std::string& modules) {
    if (!std::filesystem::exists(Python))
        return false;
    pid_t pid = Spawn({Python, "-c", "import " + modules}, "/dev/null", "/dev/null");
    return pid > 0 && WaitExit(pid, 30000) == 0;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
