// The monitor program as a process: a termination signal ends it the way closing its window
// does, so the settings and the transmit list are written, not lost; the first-paint report
// for start-up measurements comes only when asked for.
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program = Dir.File("PelmoraCanMonitor");
        std::filesystem::copy_file(PELMORA_MONITOR_PATH, Program);
    }

    // `extraEnv`: one more NAME=VALUE, or empty; `output`: the read end of a pipe that
    // gets the program's standard output, when given.
    pid_t Start(std::string extraEnv = {}, int* output = nullptr) {
        std::string platform = "QT_QPA_PLATFORM=offscreen";
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(platform.data());
        if (!extraEnv.empty())
            env.push_back(extraEnv.data());
        env.push_back(nullptr);
        char* argv[] = {Program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int out[2] = {-1, -1};
        if (output) {
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv, env.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (output) {
            close(out[1]);
            *output = out[0];
        }
        return pid;
    }

    // Waits at most 20 s for the INI file that the window writes at start-up.
    bool WaitForIni() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini"));
    }

    // Waits at most `seconds` for the process to end; its exit status, or -1.
    static int WaitForExit(pid_t pid, int seconds) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }

    TTempProgramDir Dir{"pelmora-program"};
    std::string Program;
};

} // namespace

TEST_F(ProgramTest, TerminationSignalSavesSettingsAndTransmitList) {
    const std::string list = "1;64;1;123;0;3;01A2FF;Engine RPM;\r\n0;0;0;7FF;1;0;;;\r\n";
    TTempProgramDir::Write(Dir.File("trans_list_pelmora.dat"), list);
    for (int signal : {SIGTERM, SIGINT}) {
        std::filesystem::remove(Dir.File("PelmoraCanMonitor.ini"));
        pid_t pid = Start();
        ASSERT_GT(pid, 0);
        // The INI file is created when the window binds to the adapter at start-up.
        ASSERT_TRUE(WaitForIni());
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the event loop
        kill(pid, signal);
        EXPECT_EQ(WaitForExit(pid, 20), 0) << "signal " << signal;
        std::string ini = TTempProgramDir::Read(Dir.File("PelmoraCanMonitor.ini"));
        EXPECT_NE(ini.find("[Pelmora]"), std::string::npos) << ini;
        EXPECT_NE(ini.find("CanRate=250000"), std::string::npos) << ini;
        EXPECT_EQ(TTempProgramDir::Read(Dir.File("trans_list_pelmora.dat")), list);
    }
}

namespace {

int64_t MonotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Everything the pipe `fd` brings until its writer ends (bounded by the caller ending it).
std::string ReadAll(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

} // namespace

// With PELMORA_REPORT_FIRST_PAINT the program prints when its window was first painted, on
// the monotonic clock, between its start and the time the line is read; without it, not.
TEST_F(ProgramTest, FirstPaintIsReportedOnlyWhenAsked) {
    const char* const prefix = "PelmoraCanMonitor: first paint at monotonic ";
    for (bool asked : {true, false}) {
        SCOPED_TRACE(asked);
        std::filesystem::remove(Dir.File("PelmoraCanMonitor.ini"));
        int output = -1;
        const int64_t started = MonotonicNs();
        pid_t pid = Start(asked ? "PELMORA_REPORT_FIRST_PAINT=1" : "", &output);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(WaitForIni());
        std::this_thread::sleep_for(std::chrono::milliseconds(500)); // shown and painted
        const int64_t read = MonotonicNs();
        kill(pid, SIGTERM);
        const std::string text = ReadAll(output);
        EXPECT_EQ(WaitForExit(pid, 20), 0);
        const size_t at = text.find(prefix);
        if (!asked) {
            EXPECT_EQ(at, std::string::npos) << text;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.find(prefix, at + 1), std::string::npos) << "reported twice: " << text;
        char* end = nullptr;
        const long long painted = std::strtoll(text.c_str() + at + std::strlen(prefix), &end, 10);
        EXPECT_EQ(std::string(end, 4), " ns\n");
        EXPECT_GT(painted, started);
        EXPECT_LT(painted, read);
    }
}
