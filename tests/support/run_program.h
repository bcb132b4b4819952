#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

// Runs a shell command line and returns its exit status (-1 when it did not exit) and what it
// wrote on stdout; `errors` is the shell's redirection of stderr ("2>&1": with stdout).
struct TProgramRun {
    int Status = -1;
    std::string Out;
};

inline TProgramRun RunProgram(const std::string& command, const std::string& errors = "2>&1") {
    TProgramRun run;
    FILE* pipe = ::popen((command + " " + errors).c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
