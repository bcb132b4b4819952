// A serial device the user may not open: the opening failure says which group to join and
// how, in the window's error box and in the tools alike.
#include "fault_util.h"

#include "adapters/adapter_serial.h"
#include "platform/device_access.h"
#include "session/opening_texts.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

// Checks the advice given for a refused serial device, first as text computed from made-up access
// records, then as the whole message of a real refused opening. The first test needs no device,
// since each record carries the owner, group, mode and user itself. The second makes a
// pseudo-terminal and its port name as root, then gives up root and compares the adapter's message
// and the tools' message with one expected string.
TEST(PortAccess, AdviceNamesTheGroupAndTheCommand) {
    using platform::TDeviceAccess;
    const struct {
        const char* What;
        // The first flag is true where the user belongs to the group, the second where the running
        // session has it; true then false gives the log-out advice.
        TDeviceAccess Access;
        // Empty where the user may already open the device. Read and write need both bits: in 0620
        // the group digit 2 is write alone, so joining tty would not help, while in 0666 the last
        // digit 6 admits everybody.
        std::string Advice;
    } cases[] = {
        {"not in the group",
         {"/dev/ttyUSB0", "root", "dialout", 0660, "alice", false, false},
         "You may not open /dev/ttyUSB0: it belongs to the group dialout, and alice is not in "
         "that group. Join it with\n    sudo usermod -aG dialout alice\nthen log out and in "
         "again."},
        {"joined, not logged in again",
         {"/dev/ttyUSB0", "root", "dialout", 0660, "alice", true, false},
         "You may not open /dev/ttyUSB0: it belongs to the group dialout, and alice is in that "
         "group, but this session started before alice joined it. Log out and in again (or "
         "start the program from \"newgrp dialout\")."},
        {"root's alone",
         {"/dev/ttyACM0", "root", "root", 0600, "alice", false, false},
         "You may not open /dev/ttyACM0 (owner root, group root, mode 0600), and no group may "
         "read and write it. The administrator can give serial devices to the group dialout "
         "with a udev rule (GROUP=\"dialout\", MODE=\"0660\")."},
        {"group may only write",
         {"/dev/pts/3", "bob", "tty", 0620, "alice", false, false},
         "You may not open /dev/pts/3 (owner bob, group tty, mode 0620), and no group may read "
         "and write it. The administrator can give serial devices to the group dialout with a "
         "udev rule (GROUP=\"dialout\", MODE=\"0660\")."},
        {"everybody may", {"/dev/ttyS0", "root", "dialout", 0666, "alice", false, false}, ""},
        {"the session has the group",
         {"/dev/ttyS0", "root", "dialout", 0660, "alice", true, true},
         ""},
        {"the owner", {"/dev/ttyS0", "alice", "dialout", 0600, "alice", false, false}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(platform::DeviceAccessAdvice(c.Access), c.Advice);
    }
    EXPECT_EQ(platform::PortAccessAdvice(ENOENT, "COM1"), "");
}

// A pseudo-terminal given to the group dialout, opened by a user who is not in it: the
// process drops root for nobody's ids, so the kernel refuses the opening with EACCES.
TEST(PortAccess, OpeningFailureSaysHowToGetTheRight) {
    const passwd* nobody = ::getpwnam("nobody");
    const group* dialout = ::getgrnam("dialout");
    if (::geteuid() != 0 || !nobody || !dialout)
        GTEST_SKIP() << "needs root, the user nobody and the group dialout";
    // The ids are copied because later lookups may overwrite the static records behind these
    // pointers.
    const uid_t nobodyUid = nobody->pw_uid;
    const gid_t nobodyGid = nobody->pw_gid;
    const gid_t dialoutGid = dialout->gr_gid;
    TFaultDir dir;
    ASSERT_EQ(::chmod(dir.Dir().c_str(), 0755), 0); // nobody must reach ports/
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // grantpt may itself set the slave's owner and mode, so it comes before the chown and chmod
    // below.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    ASSERT_EQ(::chown(slave.c_str(), 0, dialoutGid), 0);
    // With owner root, group dialout and 0660, nobody falls under the last digit, 0, and gets
    // EACCES, 13 in the expected text.
    ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
    ASSERT_EQ(platform::MakePortsFolder(), 0);
    ASSERT_EQ(platform::LinkPortName("COM7", slave), 0);

    const std::string expected =
        "Opening port is failed!\nPort: COM7, ErrorCode: 13\nPermission denied: you may not open "
        "this device\n\nYou may not open " +
        slave +
        ": it belongs to the group dialout, and nobody is not in that group. Join it with\n"
        "    sudo usermod -aG dialout nobody\nthen log out and in again.";
    // The master stays open until this returns; with it closed, the opening would fail for another
    // reason than permission.
    TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
        // setuid comes last, as the other two calls need root. Clearing the supplementary groups
        // matters too: an inherited dialout would let the opening succeed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGid) != 0 || ::setuid(nobodyUid) != 0) {
            c.Skip(std::string("cannot become nobody: ") + std::strerror(errno));
            return;
        }
        CAdapterPelmora adapter;
        adapter.PortName = "COM7";
        c.Check(!adapter.OpenChannel(0), "the channel opened");
        c.Check(adapter.LastError == expected, "the window's message is: " + adapter.LastError);
        const std::string tools = PortFailureText({TPortError::Open, EACCES}, "COM7");
        c.Check(tools == expected, "the tools' message is: " + tools);
    });
    ::close(master);
    // A skip is reported here because GTEST_SKIP must return from the test body, not from the
    // lambda.
    if (!result.SkipReason.empty())
        GTEST_SKIP() << result.SkipReason;
    for (const auto& failure : result.Failures)
        ADD_FAILURE() << failure;
}
