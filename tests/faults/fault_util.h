#pragma once

#include "temp_program_dir.h"
#include "wait_until.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A fresh program directory whose file names a test can list.
class TFaultDir : public TTempProgramDir {
public:
    TFaultDir() : TTempProgramDir("pelmora-faults") {}

    // File names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir()))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// What a check run in a child process saw.
struct TIsolatedResult {
    std::string SkipReason;            // set: the machine does not allow the check
    std::vector<std::string> Failures; // empty: every check held
};

// Collects failed checks in the child, where gtest cannot report them.
class TChildChecks {
public:
    void Check(bool ok, const std::string& what) {
        if (!ok)
            Failures.push_back(what);
    }
    void Skip(const std::string& reason) { SkipReason = reason; }

    std::vector<std::string> Failures;
    std::string SkipReason;
};

// Runs `body` in a child process that has a mount namespace of its own, so that the mounts
// it makes (a read-only bind mount, a small tmpfs) are seen by nobody else and vanish with
// it. The child must not start threads that outlive `body`.
inline TIsolatedResult RunIsolated(const std::function<void(TChildChecks&)>& body) {
    int fds[2];
    if (::pipe(fds) != 0)
        return {"", {std::string("pipe: ") + std::strerror(errno)}};
    pid_t pid = ::fork();
    if (pid < 0)
        return {"", {std::string("fork: ") + std::strerror(errno)}};
    if (pid == 0) {
        ::close(fds[0]);
        TChildChecks checks;
        if (::unshare(CLONE_NEWNS) != 0)
            checks.Skip(std::string("no mount namespace: ") + std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            checks.Skip(std::string("mounts cannot be made private: ") + std::strerror(errno));
        else
            body(checks);
        // Records: "S" skip reason or "F" failure, each ended by a zero byte.
        std::string out;
        if (!checks.SkipReason.empty())
            out += "S" + checks.SkipReason + '\0';
        for (const auto& f : checks.Failures)
            out += "F" + f + '\0';
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t n = ::write(fds[1], p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string in;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            in.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);

    TIsolatedResult result;
    size_t pos = 0;
    while (pos < in.size()) {
        size_t end = in.find('\0', pos);
        if (end == std::string::npos)
            end = in.size();
        std::string record = in.substr(pos, end - pos);
        if (!record.empty() && record[0] == 'S')
            result.SkipReason = record.substr(1);
        else if (!record.empty())
            result.Failures.push_back(record.substr(1));
        pos = end + 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.Failures.push_back("the child process died, status " + std::to_string(status));
    return result;
}
