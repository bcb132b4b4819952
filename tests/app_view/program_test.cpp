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
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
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

    // `errFile`: where the program's stderr goes (none given, the test's own); `extraEnv`: one
    // more NAME=VALUE, or empty; `output`: the read end of a pipe that gets the program's
    // standard output, when given; `args`: the program's arguments.
    pid_t Start(const std::string& errFile = "", std::string extraEnv = {}, int* output = nullptr,
                std::vector<std::string> args = {}) {
        std::string platform = "QT_QPA_PLATFORM=offscreen";
        std::vector<char*> env;
        for (char** e = environ; *e; ++e)
            env.push_back(*e);
        env.push_back(platform.data());
        if (!extraEnv.empty())
            env.push_back(extraEnv.data());
        env.push_back(nullptr);
        std::vector<char*> argv{Program.data()};
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int out[2] = {-1, -1};
        if (output) {
            EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        }
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), env.data()),
                  0);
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

    // Waits at most 20 s for `done`.
    static bool WaitFor(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    static bool Holds(const std::string& file, const std::string& text) {
        return TTempProgramDir::Read(file).find(text) != std::string::npos;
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

// Two monitors in one folder: the second says so at start and saves nothing at its end;
// the first keeps the files. Only the first removes what killed saves left behind, and not
// while another monitor holds the folder.
TEST_F(ProgramTest, SecondMonitorInTheSameFolderSavesNothing) {
    const std::string ini = Dir.File("PelmoraCanMonitor.ini");
    const std::string list = Dir.File("trans_list_pelmora.dat");
    const std::string iniText = "[Pelmora]\nCanRate=125000\n"; // a save adds CanMode and Port
    const std::string listText = "0;0;0;1;0;0;;kept;\n";       // a save writes CR LF
    TTempProgramDir::Write(ini, iniText);
    TTempProgramDir::Write(list, listText);
    // The start removes the INI file's leftovers, then the transmit list's: once the list's
    // is gone, the first monitor has looked for the last time.
    const std::string leftover = Dir.File("trans_list_pelmora.dat.tmpAb12Cd");
    TTempProgramDir::Write(leftover, "half");

    const std::string firstErr = Dir.File("first.err");
    pid_t first = Start(firstErr);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return !std::filesystem::exists(leftover); }))
        << "the first monitor did not remove the leftover";
    const std::string secondLeftover = Dir.File("PelmoraCanMonitor.ini.tmpQw34Er");
    TTempProgramDir::Write(secondLeftover, "half");

    const std::string secondErr = Dir.File("second.err");
    pid_t second = Start(secondErr);
    ASSERT_GT(second, 0);
    const std::string notice = "PelmoraCanMonitor: Another PelmoraCanMonitor uses the files in "
                               "this folder (" +
                               Dir.Dir() +
                               "). This one will not save its settings or its transmit list; "
                               "it works otherwise.\n";
    ASSERT_TRUE(WaitFor([&] { return Holds(secondErr, notice); }))
        << TTempProgramDir::Read(secondErr);
    kill(second, SIGTERM);
    EXPECT_EQ(WaitForExit(second, 20), 0);
    EXPECT_TRUE(Holds(secondErr, "PelmoraCanMonitor: The settings and the transmit list are not "
                                 "saved: another PelmoraCanMonitor uses the files in this folder"))
        << TTempProgramDir::Read(secondErr);
    EXPECT_EQ(TTempProgramDir::Read(ini), iniText);
    EXPECT_EQ(TTempProgramDir::Read(list), listText);
    EXPECT_TRUE(std::filesystem::exists(secondLeftover));

    kill(first, SIGTERM);
    EXPECT_EQ(WaitForExit(first, 20), 0);
    // The first saves its settings, and after them the window's arrangement.
    const std::string saved = TTempProgramDir::Read(ini);
    EXPECT_EQ(saved.substr(0, saved.find("[Window]")), iniText + "CanMode=0\nPort=\n");
    EXPECT_EQ(TTempProgramDir::Read(list), "0;0;0;1;0;0;;kept;\r\n");
    EXPECT_FALSE(Holds(firstErr, "PelmoraCanMonitor: ")) << TTempProgramDir::Read(firstErr);
}

// A FIFO under the transmit list's name neither hangs the start nor is replaced; the
// reasons go to stderr, at start and at the signal's end.
TEST_F(ProgramTest, FifoUnderTheListNameIsToldAndLeftAlone) {
    const std::string list = Dir.File("trans_list_pelmora.dat");
    ASSERT_EQ(::mkfifo(list.c_str(), 0644), 0);
    const std::string err = Dir.File("monitor.err");
    pid_t pid = Start(err);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] {
        return Holds(err, "PelmoraCanMonitor: Cannot read the transmit list file " + list +
                              ": not a regular file.");
    })) << TTempProgramDir::Read(err);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitForExit(pid, 20), 0);
    EXPECT_TRUE(Holds(err, "PelmoraCanMonitor: Cannot save the transmit list to " + list +
                               ": it could not be read at start (not a regular file).\n"))
        << TTempProgramDir::Read(err);
    struct stat st {};
    EXPECT_TRUE(::lstat(list.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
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
        pid_t pid = Start("", asked ? "PELMORA_REPORT_FIRST_PAINT=1" : "", &output);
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
        pid_t pid = Start("", {}, nullptr, c.Args);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitForExit(pid, 20), c.Status);
        EXPECT_FALSE(std::filesystem::exists(Dir.File("PelmoraCanMonitor.ini")));
    }
}
