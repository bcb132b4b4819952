/*
 * Checks which port names are valid, where a name leads, and how COM numbers are given out and
 * taken back. The folder tests plant symlinks in the ports/ folder of a temporary program
 * directory, call the assigning and releasing functions, and read the links back. Where ports/
 * cannot be made, a name can be held for the run only, and is then seen through RunPortNames and
 * RunPortTarget. The program directory is set for the process, not passed in each call, so a test
 * that changes it does so before the calls that depend on it.
 */
#include "platform/port_names.h"
#include "platform/program_dir.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Name is a std::string because of the rows with a zero byte: as a C string "COM7\0x" would end
// after COM7 and pass as valid.
struct NameCase {
    std::string Name;
    bool Valid;
};

TEST(PortNames, OnlyNamesThatStayInTheFolderAreValid) {
    const NameCase cases[] = {
        {"COM3", true},
        {"COM 12", true},
        {"...", true},
        {".COM1", true},
        {"ttyUSB0", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../ports/COM7", false},
        {"ports/", false},
        {"/dev/null", false},
        {std::string("COM7\0x", 6), false},
        {std::string("\0", 1), false},
    };
    // Keeps the lookups away from any real ports/ folder.
    TTempProgramDir temp("port_names_test");
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(platform::IsValidPortName(c.Name), c.Valid);
        // A refused name never resolves; a valid one at least reaches /dev.
        EXPECT_EQ(platform::ResolvePortName(c.Name).empty(), !c.Valid);
    }
}

TEST(PortNames, NumbersAndThePrefixRule) {
    EXPECT_TRUE(platform::HasComPrefix("COM1"));
    EXPECT_TRUE(platform::HasComPrefix("COMx"));
    EXPECT_FALSE(platform::HasComPrefix("com1"));
    EXPECT_FALSE(platform::HasComPrefix("CO"));
    // The second argument comes back when the rest is not a whole number that fits: "COM7x", a
    // bare "COM", or 99999999999. A blank or a minus sign before the digits is accepted, so the
    // result can be negative.
    EXPECT_EQ(platform::PortNumber("COM12", -1), 12);
    EXPECT_EQ(platform::PortNumber("COM 7", -1), 7);
    EXPECT_EQ(platform::PortNumber("COM-3", -1), -3);
    EXPECT_EQ(platform::PortNumber("COM7x", -1), -1);
    EXPECT_EQ(platform::PortNumber("COM", -1), -1);
    EXPECT_EQ(platform::PortNumber("COM99999999999", -1), -1);
    const std::vector<std::string> names{"COM01", "ttyS0", "XYZ4"};
    // Names are compared by number, not by text: COM01 and COM1 are both 1.
    EXPECT_TRUE(platform::PortNumberTaken(names, "COM1"));
    EXPECT_FALSE(platform::PortNumberTaken(names, "COM4")); // XYZ4 is no COM name
    EXPECT_FALSE(platform::PortNumberTaken(names, "COM2"));
}

class PortNamesFolderTest : public testing::Test {
protected:
    // The target need not exist: a symlink only stores its text. The folder is made on first use.
    void Link(const std::string& target, const std::string& name) {
        fs::create_directories(Temp.Ports());
        fs::create_symlink(target, Temp.Ports() + name);
    }
    // Reads the link itself without following it, so it works for dangling links too. Where there
    // is no link the result is empty.
    static std::string LinkOf(const std::string& path) {
        std::error_code ignored;
        return fs::read_symlink(path, ignored).string();
    }

    TTempProgramDir Temp{"port_names_test"};
};

TEST_F(PortNamesFolderTest, AssignsTheLowestFreeNumberAroundGapsAndTakenNames) {
    Link("/dev/null", "COM1");
    Link("/nowhere/unplugged", "COM3"); // an unplugged device keeps its number
    platform::PortNameRules rules;
    // With 1 and 3 held by links and 2 by this entry, written with a leading zero, the lowest free
    // number is 4.
    rules.Taken = {"COM02"};

    platform::AssignedPortName first = platform::AssignPortName("/dev/first", rules);
    ASSERT_TRUE(first.Ok);
    EXPECT_EQ(first.Name, "COM4");
    EXPECT_FALSE(first.RunOnly);
    EXPECT_EQ(LinkOf(Temp.Ports() + "COM4"), "/dev/first");

    // Without the Taken list number 2 is free again, and the gap is filled before 5 is tried.
    platform::AssignedPortName second = platform::AssignPortName("/dev/second");
    ASSERT_TRUE(second.Ok);
    EXPECT_EQ(second.Name, "COM2");
    // The result is the path of the link, not the device it leads to.
    EXPECT_EQ(platform::ResolvePortName("COM2"), Temp.Ports() + "COM2");
    // The links were made in the order 1, 3, 4, 2; the list is expected sorted.
    EXPECT_EQ(platform::PortFolderNames(),
              (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4"}));
}

TEST_F(PortNamesFolderTest, ReplaceableEntriesAndTheHighestNumber) {
    Link("/dev/stale", "COM1");
    Link("/dev/kept", "COM2");
    platform::PortNameRules rules;
    // Both numbers up to the limit are in use. Error stays 0, which tells "no number left" from a
    // failed system call.
    rules.HighestNumber = 2;
    EXPECT_FALSE(platform::AssignPortName("/dev/new", rules).Ok);
    EXPECT_EQ(platform::AssignPortName("/dev/new", rules).Error, 0);

    // COM1 comes first but is not replaceable, so it is passed over and COM2 is pointed at the new
    // device.
    rules.Replaceable = [](const std::string& name) { return name == "COM2"; };
    platform::AssignedPortName taken = platform::AssignPortName("/dev/new", rules);
    ASSERT_TRUE(taken.Ok);
    EXPECT_EQ(taken.Name, "COM2");
    EXPECT_EQ(LinkOf(Temp.Ports() + "COM2"), "/dev/new");
    EXPECT_EQ(LinkOf(Temp.Ports() + "COM1"), "/dev/stale");
    // No temporary entry of the replacement is left behind.
    EXPECT_EQ(platform::PortFolderNames(), (std::vector<std::string>{"COM1", "COM2"}));
}

TEST_F(PortNamesFolderTest, ReleaseTakesBackOnlyALinkThatStillLeadsToTheTarget) {
    ASSERT_EQ(platform::AssignPortName("/dev/mine").Name, "COM1");
    ASSERT_EQ(platform::PointPortName("COM1", "/dev/other"), 0); // taken over meanwhile
    platform::ReleasePortName("COM1", "/dev/mine");
    EXPECT_EQ(LinkOf(Temp.Ports() + "COM1"), "/dev/other");

    platform::ReleasePortName("COM1", "/dev/other");
    // symlink_status looks at the link itself. A plain exists would follow it and could report a
    // leftover dangling link as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Temp.Ports() + "COM1")));
    EXPECT_EQ(platform::AssignPortName("/dev/again").Name, "COM1");
}

TEST_F(PortNamesFolderTest, UnwritableFolderGivesRunOnlyNamesOrFails) {
    // ports/ cannot be made under a file, whatever the rights of the user running the test.
    std::ofstream(Temp.Dir() + "file") << "x";
    platform::SetProgramDir(Temp.Dir() + "file/");

    platform::PortNameRules failing;
    // Without the fallback the call fails, but Name still says which name was tried, and no
    // run-only name is kept.
    failing.RunOnlyWhenUnwritable = false;
    platform::AssignedPortName failed = platform::AssignPortName("/dev/ttyUSB0", failing);
    EXPECT_FALSE(failed.Ok);
    EXPECT_EQ(failed.Name, "COM1");
    EXPECT_EQ(failed.Error, ENOTDIR);
    EXPECT_TRUE(platform::RunPortNames().empty());

    platform::AssignedPortName first = platform::AssignPortName("/dev/ttyUSB0");
    ASSERT_TRUE(first.Ok);
    EXPECT_TRUE(first.RunOnly);
    EXPECT_EQ(first.Name, "COM1");
    platform::PortNameRules rules;
    // COM1 is held for the run and listed as taken, so the next device gets COM2.
    rules.Taken = {first.Name};
    EXPECT_EQ(platform::AssignPortName("/dev/ttyUSB1", rules).Name, "COM2");
    EXPECT_EQ(platform::RunPortNames().size(), 2u);
    EXPECT_EQ(platform::ResolvePortName("COM2"), "/dev/ttyUSB1");
    // COM3 is neither in the folder nor a run-only name, so it falls through to /dev.
    EXPECT_EQ(platform::ResolvePortName("COM3"), "/dev/COM3");

    platform::ReleasePortName("COM1", "/dev/other"); // not where it leads: kept
    EXPECT_EQ(platform::RunPortTarget("COM1"), "/dev/ttyUSB0");
    platform::ReleasePortName("COM1", "/dev/ttyUSB0");
    // An empty target means that the name is no longer held.
    EXPECT_EQ(platform::RunPortTarget("COM1"), "");
    EXPECT_EQ(platform::ResolvePortName("COM1"), "/dev/COM1");
}

TEST_F(PortNamesFolderTest, AnEntryInTheFolderResolvesBeforeARunOnlyName) {
    // A run-only name given while ports/ could not be written...
    std::ofstream(Temp.Dir() + "file") << "x";
    platform::SetProgramDir(Temp.Dir() + "file/");
    ASSERT_TRUE(platform::AssignPortName("/dev/run-only").RunOnly);
    // ...yields to a link of the same name once one is there, also a dangling one.
    platform::SetProgramDir(Temp.Dir());
    Link("/nowhere/unplugged", "COM1");
    // The link wins although its target does not exist, so the lookup must not require that the
    // link can be followed.
    EXPECT_EQ(platform::ResolvePortName("COM1"), Temp.Ports() + "COM1");
}

} // namespace
