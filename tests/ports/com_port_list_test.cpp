/*
 * Checks how COM port names are compared, ordered and filtered, from the bare comparison up to the
 * manager that rebuilds the list. The manager tests put invented devices behind a fake source and
 * call UpdateList. They then read the outcome from the port list, the descriptions and the
 * collected log lines. The list alone tolerates odd names, while the manager lets through only
 * plainly written port numbers.
 */
#include "adapters/com_port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// The first three characters are skipped without being looked at, which is why XYZ5 equals COM5. A
// left name whose rest is not a whole number counts as -1000 and a right one as 1000. So COM
// against itself gives -1, and COM1001 against COM gives 1. A trailing space, a trailing letter or
// a number too big for an int all count as no number.
TEST(CompareStrings, ComparesTheNumbersAfterThePrefix) {
    struct Case {
        const char* S1;
        const char* S2;
        int Expected;
    };
    const Case cases[] = {
        {"COM3", "COM03", 0},
        {"COM10", "COM9", 1},
        {"COM1", "COM2", -1},
        {"COM 7", "COM+7", 0},
        {"COM-1", "COM1", -1},
        {"XYZ5", "COM5", 0},
        {"COM", "COM", -1},
        {"COMA", "COMA", -1},
        {"COM1000", "COMA", 0},
        {"COMA", "COM1000", -1},
        {"COM1000", "COM", 0},
        {"COM1001", "COM", 1},
        {"COM7 ", "COM7", -1},
        {"COM7", "COM7x", -1},
        {"COM99999999999", "COM1", -1},
        {"COM-2147483648", "COM-2147483647", -1},
        {"CO", "COM1", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareStrings(c.S1, c.S2), c.Expected) << c.S1 << " vs " << c.S2;
}

// Add compares each listed name, on the left, with the new one, on the right. Equal numbers keep
// the name that came first, so the spelling in the list depends on the order of the calls. Two
// names without numbers never compare equal (-1000 against 1000) and both stay.
TEST(TComPortList, AddKeepsNumberOrderAndDropsEqualNumbers) {
    struct Case {
        Names Found;
        Names Listed;
    };
    // In the last case "COM 4" is dropped as another 4 and COM012 as another 12, while COM-3 sorts
    // ahead of COM4 as a negative number.
    const Case cases[] = {
        {{"COM10", "COM3", "COM1"}, {"COM1", "COM3", "COM10"}},
        {{"COM3", "COM03"}, {"COM3"}},
        {{"COM03", "COM3"}, {"COM03"}},
        // A name without a number is 1000 as the new name and -1000 as a listed one.
        {{"COM1000", "COM"}, {"COM1000"}},
        {{"COM1000", "COMA"}, {"COM1000"}},
        {{"COM", "COMA"}, {"COM", "COMA"}},
        {{"COM", "COM"}, {"COM", "COM"}},
        {{"COMA", "COM1000"}, {"COMA", "COM1000"}},
        {{"COM5", "COM"}, {"COM5", "COM"}},
        {{"COM", "COM5"}, {"COM", "COM5"}},
        {{"COM5", "COM2", "COM8", "COM1", "COM9", "COM3", "COM7", "COM4", "COM6", "COM2"},
         {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"}},
        {{"COM20", "COM4", "COM 4", "COM12", "COM-3", "COM012"},
         {"COM-3", "COM4", "COM12", "COM20"}},
    };
    for (const Case& c : cases) {
        TComPortList list;
        for (const std::string& name : c.Found)
            list.Add(name);
        EXPECT_EQ(list.Names(), c.Listed) << "found: " << testing::PrintToString(c.Found);
        // A wrong count ends the test here, before Get(0) could ask an empty list for its first
        // name.
        ASSERT_EQ(list.GetCount(), static_cast<int>(c.Listed.size()));
        // front() on an empty vector is undefined, so a case that lists nothing would skip this
        // check.
        if (!c.Listed.empty()) {
            EXPECT_EQ(list.Get(0), c.Listed.front());
        }
    }
}

// Hands out a copy of the test's own vector at each call, so a test changes what is plugged in by
// assigning to that vector between updates. The vector is not owned and must outlive the source.
class TFakePortSource : public IPortSource {
public:
    explicit TFakePortSource(std::vector<TPortDevice>* devices) : Devices(devices) {}
    std::vector<TPortDevice> Enumerate() override { return *Devices; }

private:
    std::vector<TPortDevice>* Devices;
};

// Both names are marked as read successfully; a test that needs a failure clears the flag
// afterwards.
TPortDevice Device(const std::string& friendlyName, const std::string& portName,
                   const std::string& path = "") {
    TPortDevice device;
    device.FriendlyNameOk = true;
    device.FriendlyName = friendlyName;
    device.PortNameOk = true;
    device.PortName = portName;
    device.DevicePath = path;
    return device;
}

// Devices is declared before Manager, so it exists before the source is given its address and is
// destroyed only after the manager that owns the source.
class TComPortListManagerTest : public testing::Test {
protected:
    TComPortListManagerTest() : Manager(std::make_unique<TFakePortSource>(&Devices)) {
        Manager.OnLog = [this](const std::string& line) { Log.push_back(line); };
    }

    std::vector<TPortDevice> Devices;
    TComPortListManager Manager;
    Names Log;
};

// Each device fails or passes at a different step, and the log shows how far it got. A failed
// friendly name logs only the error, and a missing or overlong port name stops after the friendly
// name. LPT1, com4 and COM03 have their port name logged but are not listed.
TEST_F(TComPortListManagerTest, ListsComPortsAndLogsEveryDevice) {
    TPortDevice noFriendlyName;
    noFriendlyName.FriendlyNameError = 13;
    TPortDevice noPortName = Device("USB Modem (ttyACM0)", "");
    noPortName.PortNameOk = false;
    Devices = {
        Device("A (ttyUSB0)", "COM10", "/dev/serial/by-id/usb-A"),
        noFriendlyName,
        Device("B (ttyUSB1)", "COM3", "/dev/ttyUSB1"),
        noPortName,
        Device("Printer", "LPT1"),
        Device("Lower", "com4"),
        Device("C (ttyUSB2)", "COM03"),
        Device("Highest", "COM2147483647"),
        Device("Too long", "COM1234567890123"), // 16 characters do not fit
        Device("Zero", std::string("COM7\0junk", 9)),
    };
    Manager.UpdateList();

    // The names come out in number order, while the log below keeps the order of enumeration.
    EXPECT_EQ(Manager.Ports.Names(), (Names{"COM3", "COM7", "COM10", "COM2147483647"}));
    EXPECT_EQ(Log, (Names{
                       "TComPortListManager.UpdateList",
                       "Friendly name: A (ttyUSB0)",
                       "PortName: COM10",
                       "Error of getting friendly name. Error = 13",
                       "Friendly name: B (ttyUSB1)",
                       "PortName: COM3",
                       "Friendly name: USB Modem (ttyACM0)",
                       "Friendly name: Printer",
                       "PortName: LPT1",
                       "Friendly name: Lower",
                       "PortName: com4",
                       "Friendly name: C (ttyUSB2)",
                       "PortName: COM03",
                       "Friendly name: Highest",
                       "PortName: COM2147483647",
                       "Friendly name: Too long",
                       "Friendly name: Zero",
                       "PortName: COM7",
                   }));
    // COM03 carries the number of COM3 but is not how a port number is written: not listed.
    EXPECT_EQ(Manager.DescriptionOf("COM3"), "B (ttyUSB1)\n/dev/ttyUSB1");
    // The description is the friendly name, a line break and the device path. COM7 below has no
    // path and so no line break either.
    EXPECT_EQ(Manager.DescriptionOf("COM10"), "A (ttyUSB0)\n/dev/serial/by-id/usb-A");
    EXPECT_EQ(Manager.DescriptionOf("COM7"), "Zero");
    // A name that was seen but not listed has no description, just like an unknown one.
    EXPECT_EQ(Manager.DescriptionOf("COM03"), "");
    EXPECT_EQ(Manager.DescriptionOf("LPT1"), "");
}

TEST_F(TComPortListManagerTest, UpdateListStartsAfreshAndWorksWithoutLog) {
    Devices = {Device("A", "COM1"), Device("B", "COM2")};
    Manager.UpdateList();
    ASSERT_EQ(Manager.Ports.GetCount(), 2);

    // UpdateList has to rebuild the list in the same way when there is no function to log to.
    Manager.OnLog = nullptr;
    Devices = {Device("B", "COM2")};
    Manager.UpdateList();
    EXPECT_EQ(Manager.Ports.Names(), (Names{"COM2"}));
    // The description goes together with the port, so nothing is left over from the previous
    // update.
    EXPECT_EQ(Manager.DescriptionOf("COM1"), "");

    Devices.clear();
    Manager.UpdateList();
    EXPECT_EQ(Manager.Ports.GetCount(), 0);
}

// Only "COM" and a number from 1 without a leading zero is listed, so that no name hides
// another of the same number and none shows as something other than it is.
TEST_F(TComPortListManagerTest, ListsOnlyComAndAPlainPortNumber) {
    struct Case {
        std::string Name;
        bool Listed;
    };
    // 2147483647 is the largest int and still listed; one more is refused, as is every spelling
    // with a sign, a space or a leading zero.
    const Case cases[] = {
        {"COM1", true},           {"COM9", true},
        {"COM10", true},          {"COM187", true},
        {"COM2147483647", true},  {"COM", false},
        {"COM0", false},          {"COM00", false},
        {"COM01", false},         {"COM0187", false},
        {"COM 187", false},       {"COM\t5", false},
        {"COM+5", false},         {"COM-1", false},
        {"COM1\n", false},        {"COM\n1", false},
        {"COM1\r", false},        {"COM1 ", false},
        {"COM1x", false},         {"COMA", false},
        {"COM2147483648", false}, {"COM99999999999", false},
        {"com5", false},          {"XCOM5", false},
        {"COM\xd9\xa1", false},   {std::string("COM1\0", 5), true}, // up to the zero
    };
    for (const Case& c : cases) {
        // PrintToString escapes control characters, so "COM1\n" and "COM1\r" can be told apart in
        // a failure message.
        SCOPED_TRACE(testing::PrintToString(c.Name));
        Devices = {Device("Port", c.Name)};
        Manager.UpdateList();
        // One manager serves all cases, so the count is right only because each update drops the
        // port of the case before.
        EXPECT_EQ(Manager.Ports.GetCount(), c.Listed ? 1 : 0);
    }

    // Found first, none of them hides COM187.
    Devices = {Device("A", "COM0187"), Device("B", "COM 187"), Device("C", "COM+187"),
               Device("D", "COM187"),  Device("E", "COM-5"),   Device("F", "COM")};
    // The first three devices all carry the number 187, and the list keeps the first of equal
    // numbers. The names must therefore be refused before they reach Add, or COM187 would be
    // dropped as a duplicate.
    Manager.UpdateList();
    EXPECT_EQ(Manager.Ports.Names(), (Names{"COM187"}));
    EXPECT_EQ(Manager.DescriptionOf("COM187"), "D");
}

} // namespace
