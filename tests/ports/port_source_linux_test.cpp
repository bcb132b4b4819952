/*
 * Checks how serial devices get COM names from symbolic links in the program's ports folder.
 * Pseudo-terminals play the devices, a temporary folder is the program directory, and the hardware
 * list is injected as a function that reads a vector of the fixture. Enumerate reports links whose
 * target is present and gives hardware without a usable name the lowest free number, as a new link
 * or, failing that, as a name for this run. The last test looks at the real machine instead.
 */
#include "adapters/port_source_linux.h"

#include "platform/port_names.h"
#include "platform/serial_port.h"
#include "pty.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The pointer goes into the caller's vector and is void once that vector is assigned anew. The
// tests check the names first, because a missing port gives null.
TPortDevice* FindPort(std::vector<TPortDevice>& ports, const std::string& name) {
    for (TPortDevice& port : ports) {
        if (port.PortName == name)
            return &port;
    }
    return nullptr;
}

std::vector<std::string> PortNames(const std::vector<TPortDevice>& ports) {
    std::vector<std::string> names;
    for (const TPortDevice& port : ports)
        names.push_back(port.PortName);
    // Sorted as text, so that the order in which ports are enumerated does not matter to the
    // comparisons.
    std::sort(names.begin(), names.end());
    return names;
}

THardwarePort Hardware(const TPty& pty, const std::string& description,
                       const std::string& byId = "") {
    THardwarePort port;
    port.DevNode = pty.SlavePath();
    // For /dev/pts/3 this is just "3"; the kernel name inside the description is free text chosen
    // by the test.
    port.KernelName = fs::path(pty.SlavePath()).filename();
    port.ByIdPath = byId;
    port.Description = description;
    return port;
}

class TLinuxPortSourceTest : public testing::Test {
protected:
    TLinuxPortSource SourceOf(std::vector<THardwarePort>* hardware) {
        // Captures the pointer and copies the vector at each call, so hardware added later shows
        // up in the next enumeration of the same source.
        return TLinuxPortSource([hardware] { return *hardware; });
    }
    void Link(const std::string& target, const std::string& name) {
        fs::create_directories(Temp.Ports());
        // The target need not exist: a link to a missing path is how the tests play an unplugged
        // device.
        fs::create_symlink(target, Temp.Ports() + name);
    }

    TTempProgramDir Temp;
    TPty Pty1;
    TPty Pty2;
    std::vector<THardwarePort> HardwarePorts;
};

TEST(DescribePort, NamesModelVendorAndKernelName) {
    EXPECT_EQ(DescribePort("FT232R USB UART", "", "ttyUSB0"), "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(DescribePort("FT232R USB UART", "FTDI", "ttyUSB0"),
              "FT232R USB UART - FTDI (ttyUSB0)");
    // The vendor is left out when the model already contains it, whatever the case of the letters.
    EXPECT_EQ(DescribePort("FTDI FT232R", "ftdi", "ttyUSB0"), "FTDI FT232R (ttyUSB0)");
    EXPECT_EQ(DescribePort("", "QinHeng Electronics", "ttyUSB1"), "QinHeng Electronics (ttyUSB1)");
    // With neither model nor vendor, a general text stands before the kernel name.
    EXPECT_EQ(DescribePort("", "", "ttyS0"), "Serial port (ttyS0)");
}

TEST_F(TLinuxPortSourceTest, AnAliasIsPresentWhenItsTargetIsACharacterDevice) {
    std::ofstream(Temp.Dir() + "plain.txt") << "not a device";
    Link(Pty1.SlavePath(), "COM5");                // the simulator's kind of alias
    Link(Temp.Dir() + "unplugged", "COM2");        // its device is away
    Link(Temp.Dir() + "plain.txt", "COM7");        // not a device
    std::ofstream(Temp.Ports() + "README") << "x"; // not a link

    TLinuxPortSource source = SourceOf(&HardwarePorts);
    std::vector<TPortDevice> ports = source.Enumerate();

    ASSERT_EQ(PortNames(ports), std::vector<std::string>{"COM5"});
    // Drops the five characters of "/dev/", so /dev/pts/3 becomes pts/3.
    const std::string pts = Pty1.SlavePath().substr(5); // pts/N
    EXPECT_TRUE(ports[0].FriendlyNameOk);
    EXPECT_TRUE(ports[0].PortNameOk);
    EXPECT_EQ(ports[0].FriendlyName, "Pseudo-terminal (" + pts + ")");
    EXPECT_EQ(ports[0].DevicePath, Pty1.SlavePath());
    EXPECT_FALSE(fs::exists(Temp.Ports() + "COM1")) << "no hardware, so no new alias";

    // The source is moved into the manager and must not be used afterwards.
    TComPortListManager manager(std::make_unique<TLinuxPortSource>(std::move(source)));
    manager.UpdateList();
    EXPECT_EQ(manager.Ports.Names(), std::vector<std::string>{"COM5"});
    EXPECT_EQ(manager.DescriptionOf("COM5"), "Pseudo-terminal (" + pts + ")\n" + Pty1.SlavePath());
}

// The dangling COM1 is not reported but still holds its number, so the two devices get COM2 and
// COM3 in the order of the hardware list.
TEST_F(TLinuxPortSourceTest, ADeviceWithoutAliasGetsTheLowestFreeNumber) {
    fs::create_directories(Temp.Dir() + "by-id");
    const std::string byId = Temp.Dir() + "by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0";
    fs::create_symlink(Pty1.SlavePath(), byId);
    Link(Temp.Dir() + "by-id/usb-away-if00-port0", "COM1"); // kept for a device now away
    HardwarePorts = {Hardware(Pty1, "FT232R USB UART (ttyUSB0)", byId),
                     Hardware(Pty2, "Serial port (ttyS0)")};
    TLinuxPortSource source = SourceOf(&HardwarePorts);

    std::vector<TPortDevice> ports = source.Enumerate();

    ASSERT_EQ(PortNames(ports), (std::vector<std::string>{"COM2", "COM3"}));
    // The new link points to the by-id path, which stays with the device when the kernel numbers
    // it differently after replugging. The second device has no such path and is linked by its
    // node.
    EXPECT_EQ(fs::read_symlink(Temp.Ports() + "COM2"), byId);
    EXPECT_EQ(fs::read_symlink(Temp.Ports() + "COM3"), Pty2.SlavePath());
    EXPECT_EQ(FindPort(ports, "COM2")->FriendlyName, "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(FindPort(ports, "COM2")->DevicePath, byId);
    EXPECT_EQ(FindPort(ports, "COM3")->FriendlyName, "Serial port (ttyS0)");

    // The next enumeration finds the aliases it made and makes no more.
    ports = source.Enumerate();
    EXPECT_EQ(PortNames(ports), (std::vector<std::string>{"COM2", "COM3"}));
    EXPECT_EQ(FindPort(ports, "COM2")->FriendlyName, "FT232R USB UART (ttyUSB0)");
    auto entries = std::distance(fs::directory_iterator(Temp.Ports()), fs::directory_iterator());
    // The two links made here plus the dangling COM1, which must survive both enumerations.
    EXPECT_EQ(entries, 3);
}

// Pty1 keeps its COM9 and gets no second name. Pty2 is linked only as ttyUSB1, which is no COM
// name, so it is reported under that link and again under a new alias.
TEST_F(TLinuxPortSourceTest, AnExistingAliasNamesItsDeviceWhateverTheNumber) {
    Link(Pty1.SlavePath(), "COM9");
    Link(Pty2.SlavePath(), "ttyUSB1");  // a name the list cannot show does not count
    Link(Temp.Dir() + "gone", "COM03"); // takes number 3 although COM3 is free as a name
    HardwarePorts = {Hardware(Pty1, "Model - Vendor (ttyUSB0)"), Hardware(Pty2, "Other (ttyUSB1)")};
    // Numbers are compared, not spellings: COM03 occupies 3 even with its target gone, so the
    // system name is passed over and Pty2 gets the lowest free number, 1.
    HardwarePorts[1].SystemName = "COM3"; // /dev/COM3, but COM03 in ports/ has that number
    TLinuxPortSource source = SourceOf(&HardwarePorts);

    std::vector<TPortDevice> ports = source.Enumerate();

    EXPECT_EQ(PortNames(ports), (std::vector<std::string>{"COM1", "COM9", "ttyUSB1"}));
    EXPECT_EQ(FindPort(ports, "COM9")->FriendlyName, "Model - Vendor (ttyUSB0)");
    EXPECT_EQ(FindPort(ports, "COM1")->FriendlyName, "Other (ttyUSB1)");
    EXPECT_EQ(fs::read_symlink(Temp.Ports() + "COM1"), Pty2.SlavePath());
}

// The device is reported under its system name as it is, and the ports folder is not even created.
TEST_F(TLinuxPortSourceTest, ASystemWideNameNeedsNoAlias) {
    HardwarePorts = {Hardware(Pty1, "Board (ttyAMA0)")};
    HardwarePorts[0].SystemName = "COM4";
    TLinuxPortSource source = SourceOf(&HardwarePorts);

    std::vector<TPortDevice> ports = source.Enumerate();

    ASSERT_EQ(PortNames(ports), std::vector<std::string>{"COM4"});
    EXPECT_EQ(ports[0].FriendlyName, "Board (ttyAMA0)");
    EXPECT_FALSE(fs::exists(Temp.Ports()));
}

TEST_F(TLinuxPortSourceTest, WithoutWritablePortsFolderTheNumberHoldsForThisRun) {
    // ports/ cannot be made under a file, whatever the rights of the user running the test.
    std::ofstream(Temp.Dir() + "file") << "x";
    // The program directory now lies below a regular file, so creating ports/ in it fails even for
    // root.
    platform::SetProgramDir(Temp.Dir() + "file/");
    HardwarePorts = {Hardware(Pty1, "FT232R USB UART (ttyUSB0)")};
    TLinuxPortSource source = SourceOf(&HardwarePorts);

    std::vector<TPortDevice> ports = source.Enumerate();
    ASSERT_EQ(PortNames(ports), std::vector<std::string>{"COM1"});
    // The number is kept in memory instead of as a link. The fixture clears these names at its
    // start and end, so numbering begins at 1 here and does not leak into other tests.
    EXPECT_EQ(platform::RunPortTarget("COM1"), Pty1.SlavePath());

    HardwarePorts.push_back(Hardware(Pty2, "Second (ttyUSB1)"));
    ports = source.Enumerate();
    // The first device keeps COM1 because the name given in the earlier enumeration is found
    // again; only the new one takes a number.
    EXPECT_EQ(PortNames(ports), (std::vector<std::string>{"COM1", "COM2"}));
    EXPECT_EQ(FindPort(ports, "COM1")->FriendlyName, "FT232R USB UART (ttyUSB0)");
    EXPECT_EQ(platform::RunPortTarget("COM2"), Pty2.SlavePath());
    EXPECT_EQ(platform::RunPortNames().size(), 2u);
    // Opening the port finds the device under that name.
    EXPECT_EQ(platform::SerialPort::ResolveName("COM2"), Pty2.SlavePath());
    platform::SerialPort port;
    // The name from this run must also serve for opening; 0 is success.
    EXPECT_EQ(port.Open("COM1"), 0);
}

TEST(EnumerateHardwarePorts, ListsOnlyDevicesOnABus) {
    // Whatever this machine has: never a virtual terminal, the console or ptmx, and every
    // entry a device node with its kernel name in the description.
    const std::regex virtualTerminal("tty[0-9]*|console|ptmx");
    for (const THardwarePort& port : EnumerateHardwarePorts()) {
        SCOPED_TRACE(port.KernelName);
        // regex_match needs the whole name to fit, so tty and tty1 are caught while ttyS0 and
        // ttyUSB0 are not.
        EXPECT_FALSE(std::regex_match(port.KernelName, virtualTerminal));
        struct stat st {};
        ASSERT_EQ(stat(port.DevNode.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        EXPECT_NE(port.Description.find("(" + port.KernelName + ")"), std::string::npos);
        // Linux creates ttyS nodes even where no UART was found and gives those the type 0, so
        // such a node must not be listed.
        if (port.KernelName.rfind("ttyS", 0) == 0) {
            std::ifstream type("/sys/class/tty/" + port.KernelName + "/type");
            int uartType = 0;
            // Where the type cannot be read, nothing is claimed about the port.
            if (type >> uartType) {
                EXPECT_NE(uartType, 0);
            }
        }
    }
}

} // namespace
