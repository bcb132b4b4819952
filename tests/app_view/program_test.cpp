// The monitor program as a process: a termination signal ends it the way closing its window
// does, so the settings and the transmit list are written, not lost.
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program = Dir.File("PelmoraCanMonitor");
        std::filesystem::copy_file(PELMORA_MONITOR_PATH, Program);
    }

    pid_t Start(std::vector<std::string> args = {}) {
        std::string platform = "QT_QPA_PLATFORM=offscreen";
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(platform.data());
        env.push_back(nullptr);
        std::vector<char*> argv{Program.data()};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, Program.c_str(), nullptr, nullptr, argv.data(), env.data()), 0);
        return pid;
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
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini")) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini")));
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // into the event loop
        kill(pid, signal);
        EXPECT_EQ(WaitForExit(pid, 20), 0) << "signal " << signal;
        std::string ini = TTempProgramDir::Read(Dir.File("PelmoraCanMonitor.ini"));
        EXPECT_NE(ini.find("[Pelmora]"), std::string::npos) << ini;
        EXPECT_NE(ini.find("CanRate=250000"), std::string::npos) << ini;
        EXPECT_EQ(TTempProgramDir::Read(Dir.File("trans_list_pelmora.dat")), list);
    }
}

// Bad usage ends the program at once with status 2, before any window or file; --help
// with 0. Qt's own options are no bad usage.
TEST_F(ProgramTest, CommandLine) {
    const struct {
        std::vector<std::string> Args;
        int Status;
    } cases[] = {
        {{"--port"}, 2},
        {{"--bogus"}, 2},
        {{"COM2"}, 2},
        {{"--help"}, 0},
        {{"-platform", "offscreen", "--help"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Args.front());
        pid_t pid = Start(c.Args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitForExit(pid, 20), c.Status);
        EXPECT_FALSE(std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini")));
    }
}
