// Names beside the program that are not plain files in a writable folder: symbolic links to
// a shared folder, FIFOs, devices and folders under the file names, read-only files, a
// folder that takes no new file, and the temporary files of a save that was killed.
#include "fault_util.h"

#include "adapters/adapter_serial.h"
#include "link/pelmora_manager.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "transmit/can_send_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr char ListName[] = "trans_list_pelmora.dat";
constexpr char IniName[] = "PelmoraCanMonitor.ini";

std::unique_ptr<TCanSendItem> Entry(uint32_t id, const std::string& caption) {
    auto item = std::make_unique<TCanSendItem>();
    item->Frame.Id = id;
    item->Caption = caption;
    return item;
}

int SaveList(const std::vector<std::string>& captions) {
    TCanSendList list(false);
    list.Name = "pelmora";
    for (std::size_t i = 0; i < captions.size(); ++i)
        list.Add(Entry(static_cast<uint32_t>(i + 1), captions[i]));
    return list.Save();
}

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

// A user who links the files to a shared folder keeps the links; the shared files are what
// the saves change, and no temporary file stays in either folder.
TEST(FileKinds, SavesWriteThroughSymbolicLinks) {
    TFaultDir dir;
    const std::string shared = dir.File("shared/");
    fs::create_directory(shared);
    TTempProgramDir::Write(shared + "list.dat", "");
    TTempProgramDir::Write(shared + "monitor.ini",
                           "; shared settings\n[Pelmora]\nCanRate=125000\n");
    fs::create_symlink("shared/list.dat", dir.File(ListName));        // relative
    fs::create_symlink(shared + "monitor.ini", dir.File("ini-link")); // absolute, and
    fs::create_symlink(dir.File("ini-link"), dir.File(IniName));      // a link to a link

    ASSERT_EQ(SaveList({"shared entry"}), 0);
    CAdapterPelmora adapter;
    ASSERT_EQ(adapter.LoadSettings(dir.File(IniName)), 0);
    EXPECT_EQ(adapter.Manager().Settings().Rate, 125000);
    adapter.Manager().Settings().Rate = 500000;
    adapter.PortName = "COM4";
    ASSERT_EQ(adapter.SaveSettings(dir.File(IniName)), 0);

    EXPECT_TRUE(IsLink(dir.File(ListName)));
    EXPECT_TRUE(IsLink(dir.File(IniName)));
    EXPECT_TRUE(IsLink(dir.File("ini-link")));
    EXPECT_EQ(TTempProgramDir::Read(shared + "list.dat"), "0;0;0;1;0;0;;shared entry;\r\n");
    EXPECT_EQ(TTempProgramDir::Read(shared + "monitor.ini"),
              "; shared settings\n[Pelmora]\nCanRate=500000\nCanMode=0\nPort=COM4\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{IniName, "ini-link", "shared", ListName}));
    std::vector<std::string> sharedNames;
    for (const auto& e : fs::directory_iterator(shared))
        sharedNames.push_back(e.path().filename().string());
    std::sort(sharedNames.begin(), sharedNames.end());
    EXPECT_EQ(sharedNames, (std::vector<std::string>{"list.dat", "monitor.ini"}));

    // A link whose file is not there yet: the file is made where the link points.
    fs::create_symlink("shared/new.dat", dir.File("trans_list_new.dat"));
    TCanSendList fresh(false);
    fresh.Name = "new";
    fresh.Add(Entry(7, "made"));
    ASSERT_EQ(fresh.Save(), 0);
    EXPECT_TRUE(IsLink(dir.File("trans_list_new.dat")));
    EXPECT_EQ(TTempProgramDir::Read(shared + "new.dat"), "0;0;0;7;0;0;;made;\r\n");
}

// A FIFO, a device, a folder under either name: loading returns at once with the reason,
// and saving leaves the name as it is.
TEST(FileKinds, NamesThatAreNoRegularFileAreReportedAndLeftAlone) {
    struct Case {
        const char* What;
        std::function<void(const std::string&)> Make;
        std::function<bool(const std::string&)> StillThere;
    };
    auto isFifo = [](const std::string& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    };
    const std::vector<Case> cases = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, isFifo},
        {"device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         [](const std::string& p) { return IsLink(p) && fs::read_symlink(p) == "/dev/zero"; }},
        {"folder", [](const std::string& p) { fs::create_directory(p); },
         [](const std::string& p) { return fs::is_directory(p) && fs::is_empty(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TFaultDir dir;
        c.Make(dir.File(ListName));
        c.Make(dir.File(IniName));
        // Runs on another thread so that a blocking open fails the test instead of hanging.
        auto run = std::async(std::launch::async, [&] {
            TCanSendList list(false);
            list.Name = "pelmora";
            EXPECT_EQ(list.Load(), platform::NotRegularFile);
            list.Add(Entry(1, "x"));
            EXPECT_EQ(list.Save(), platform::NotRegularFile);
            CAdapterPelmora adapter;
            EXPECT_EQ(adapter.LoadSettings(dir.File(IniName)), platform::NotRegularFile);
            EXPECT_EQ(adapter.Manager().Settings().Rate, 250000);
            EXPECT_EQ(adapter.SaveSettings(dir.File(IniName)), platform::NotRegularFile);
        });
        ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready)
            << "a load or save waits on the " << c.What;
        run.get();
        EXPECT_TRUE(c.StillThere(dir.File(ListName)));
        EXPECT_TRUE(c.StillThere(dir.File(IniName)));
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{IniName, ListName}));
        EXPECT_EQ(platform::FileErrorText(platform::NotRegularFile), "not a regular file");
    }
}

// A file its owner made read-only is not replaced, though the folder would allow it.
TEST(FileKinds, ReadOnlyFileIsNotReplaced) {
    TFaultDir dir;
    ASSERT_EQ(SaveList({"old"}), 0);
    const std::string ini = dir.File(IniName);
    TTempProgramDir::Write(ini, "[Pelmora]\nCanRate=125000\n");
    ::chmod(dir.File(ListName).c_str(), 0444);
    ::chmod(ini.c_str(), 0444);

    EXPECT_EQ(SaveList({"new"}), EACCES);
    CAdapterPelmora adapter;
    EXPECT_EQ(adapter.LoadSettings(ini), 0); // reading it is fine
    adapter.Manager().Settings().Rate = 500000;
    EXPECT_EQ(adapter.SaveSettings(ini), EACCES);
    EXPECT_EQ(TTempProgramDir::Read(dir.File(ListName)), "0;0;0;1;0;0;;old;\r\n");
    EXPECT_EQ(TTempProgramDir::Read(ini), "[Pelmora]\nCanRate=125000\n");
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{IniName, ListName}));
}

// A folder the user cannot write, holding files he can: each save writes its file in place.
// Root writes any folder, so as root the check runs in a child process as user nobody.
TEST(FileKinds, FolderWithoutWriteRightSavesInPlace) {
    TFaultDir dir;
    ASSERT_EQ(SaveList({"old one", "old two", "old three"}), 0);
    const std::string ini = dir.File(IniName);
    TTempProgramDir::Write(ini, "[Pelmora]\r\nCanRate=125000\r\nCanMode=0\r\nPort=COM3\r\n");
    auto body = [&](TChildChecks& c) {
        c.Check(::access(dir.Dir().c_str(), W_OK) != 0, "the folder is still writable");
        c.Check(SaveList({"new"}) == 0, "the transmit list was not saved in place");
        CAdapterPelmora adapter;
        c.Check(adapter.LoadSettings(ini) == 0, "the INI file did not load");
        adapter.Manager().Settings().Rate = 1000000;
        c.Check(adapter.SaveSettings(ini) == 0, "the INI file was not saved in place");
        c.Check(TTempProgramDir::Read(dir.File(ListName)) == "0;0;0;1;0;0;;new;\r\n",
                "the transmit list does not hold the new entries only");
        c.Check(TTempProgramDir::Read(ini) ==
                    "[Pelmora]\r\nCanRate=1000000\r\nCanMode=0\r\nPort=COM3\r\n",
                "the INI file does not hold the new rate");
    };
    const std::string folder = dir.Dir().substr(0, dir.Dir().size() - 1);
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0555);
        TChildChecks checks;
        body(checks);
        ::chmod(folder.c_str(), 0755);
        for (const auto& failure : checks.Failures)
            ADD_FAILURE() << failure;
    } else {
        const uid_t nobody = 65534;
        ::chmod(folder.c_str(), 0555); // root's, and no one else may write it
        for (const std::string& file : {dir.File(ListName), ini})
            if (::chown(file.c_str(), nobody, nobody) != 0)
                GTEST_SKIP() << "cannot hand the files to nobody";
        TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
            if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                c.Skip("cannot become user nobody");
                return;
            }
            body(c);
        });
        ::chmod(folder.c_str(), 0755);
        if (!result.SkipReason.empty())
            GTEST_SKIP() << result.SkipReason;
        for (const auto& failure : result.Failures)
            ADD_FAILURE() << failure;
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{IniName, ListName}));
}

TEST(FileKinds, LeftoverTemporaryFilesOfThisProgramAreRemoved) {
    TFaultDir dir;
    const std::vector<std::string> ours = {"PelmoraCanMonitor.ini.tmpAb12Cd",
                                           "PelmoraCanMonitor.ini.tmpXXXXXX",
                                           "trans_list_pelmora.dat.tmp0a9Zz1"};
    const std::vector<std::string> others = {
        "PelmoraCanMonitor.ini.tmpAb12C",  "PelmoraCanMonitor.ini.tmpAb12Cd.bak",
        "PelmoraCanMonitor.ini.tmpAb-2Cd", "other.ini.tmpAb12Cd",
        "PelmoraCanMonitor.ini",           "trans_list_pelmora.dat.tmp0a9Zz12"};
    for (const auto& name : ours)
        TTempProgramDir::Write(dir.File(name), "half");
    for (const auto& name : others)
        TTempProgramDir::Write(dir.File(name), "keep");
    fs::create_directory(dir.File("trans_list_pelmora.dat.tmpFolder"));
    EXPECT_EQ(platform::RemoveLeftoverTempFiles(dir.File(IniName)), 2);
    EXPECT_EQ(platform::RemoveLeftoverTempFiles(dir.File(ListName)), 1);
    std::vector<std::string> expected = others;
    expected.push_back("trans_list_pelmora.dat.tmpFolder");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.Names(), expected);
}
