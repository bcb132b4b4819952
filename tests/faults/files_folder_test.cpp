// Where the program keeps its files: beside the program file when that folder may be
// written or already holds them, otherwise in the user's configuration folder.
#include "fault_util.h"

#include "platform/program_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Takes the write right away from `folder` for this process: a read-only bind mount for
// root, which writes whatever the mode says (inside RunIsolated), the mode for anyone else.
bool MakeReadOnly(const std::string& folder, TChildChecks& c) {
    if (::geteuid() != 0)
        return ::chmod(folder.c_str(), 0555) == 0;
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        c.Skip(std::string("no read-only bind mount: ") + std::strerror(errno));
        return false;
    }
    return true;
}

struct TFolderCase {
    const char* What;
    bool ReadOnly;
    const char* FileThere; // made in the program's folder before it is made read-only
    const char* XdgConfigHome;
    const char* Home;
    const char* Expected; // "program", or the configuration folder below the scratch root
};

} // namespace

TEST(FilesFolder, ChoiceFollowsTheProgramsFolderAndTheEnvironment) {
    const TFolderCase cases[] = {
        {"writable, empty", false, nullptr, "/x/config", "/x/home", "program"},
        {"read-only, empty, XDG set", true, nullptr, "/x/config", "/x/home",
         "/x/config/PelmoraCanMonitor/"},
        {"read-only, XDG with a slash", true, nullptr, "/x/config/", "/x/home",
         "/x/config/PelmoraCanMonitor/"},
        {"read-only, XDG relative", true, nullptr, "config", "/x/home",
         "/x/home/.config/PelmoraCanMonitor/"},
        {"read-only, no XDG", true, nullptr, "", "/x/home", "/x/home/.config/PelmoraCanMonitor/"},
        {"read-only, no home at all", true, nullptr, "", "", "program"},
        {"read-only, holds the INI", true, "PelmoraCanMonitor.ini", "/x/config", "/x/home",
         "program"},
        {"read-only, holds a transmit list", true, "trans_list_pelmora.dat", "/x/config", "/x/home",
         "program"},
        {"read-only, holds ports/", true, "ports/", "/x/config", "/x/home", "program"},
        {"read-only, other files only", true, "README.md", "/x/config", "/x/home",
         "/x/config/PelmoraCanMonitor/"},
    };
    for (const TFolderCase& test : cases) {
        SCOPED_TRACE(test.What);
        TFaultDir dir;
        if (test.FileThere) {
            const std::string name = test.FileThere;
            if (name.ends_with('/'))
                ::mkdir(dir.File(name).c_str(), 0755);
            else
                TTempProgramDir::Write(dir.File(name), "");
        }
        const std::string programDir = dir.Dir();
        TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
            if (test.ReadOnly && !MakeReadOnly(programDir.substr(0, programDir.size() - 1), c))
                return;
            const platform::TFilesFolder folder =
                platform::ChooseFilesFolder({programDir, test.XdgConfigHome, test.Home});
            const std::string expected =
                std::string(test.Expected) == "program" ? programDir : test.Expected;
            c.Check(folder.Dir == expected, "chose " + folder.Dir + ", not " + expected);
            c.Check(folder.UserConfig == (expected != programDir), "UserConfig is wrong");
        });
        if (!result.SkipReason.empty())
            GTEST_SKIP() << result.SkipReason;
        for (const auto& failure : result.Failures)
            ADD_FAILURE() << failure;
    }
}

TEST(FilesFolder, TextSaysWhichFolderAndWhy) {
    EXPECT_EQ(platform::FilesFolderText({"/opt/pelmora/", false}),
              "Files: /opt/pelmora/ (the program's folder)");
    EXPECT_EQ(platform::FilesFolderText({"/home/me/.config/PelmoraCanMonitor/", true}),
              "Files: /home/me/.config/PelmoraCanMonitor/ (the user's configuration folder; the "
              "program's folder is not writable)");
}
