#include "adapters/adapter_serial.h"
#include "core/logger.h"
#include "engine/pelmora_manager.h"
#include "log_lines.h"
#include "platform/serial_port.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class AdapterSerialTest : public ::testing::Test {
protected:
    TTempProgramDir Dir; // before the adapter: its engine keeps the transmit list here
    CAdapterPelmora Adapter;
};

TEST_F(AdapterSerialTest, EveryChannelIndexGivesTheEnginesObjects) {
    TPelmoraManager& manager = Adapter.Manager();
    EXPECT_EQ(Adapter.GetChannelCount(), 1);
    EXPECT_EQ(Adapter.GetTable(0), Adapter.GetFrameTable(7));
    EXPECT_EQ(Adapter.GetTable(0), &manager.Table());
    EXPECT_EQ(Adapter.GetSendList(3), &manager.SendList());
    EXPECT_EQ(Adapter.GetLogger(-1), &manager.Logger());
    EXPECT_EQ(Adapter.GetSettings(5), &manager.Settings());
    EXPECT_EQ(Adapter.GetTraceList(2), &manager.TraceList());
    // Settings stay at zero until the INI file is read.
    EXPECT_EQ(Adapter.GetSettings(0)->Rate, 0);
    EXPECT_EQ(Adapter.GetSettings(0)->Mode, 0);
    std::vector<int32_t> rates{1};
    Adapter.GetRateList(rates);
    EXPECT_TRUE(rates.empty());
}

TEST_F(AdapterSerialTest, MissingPortFailsToOpen) {
    Adapter.PortName = "COM99";
    EXPECT_FALSE(Adapter.OpenChannel(0));
    EXPECT_EQ(Adapter.LastError, "Opening port is failed!\nPort: COM99, ErrorCode: 2"
                                 "\nNo such file or directory: no device has this name");
    EXPECT_FALSE(Adapter.IsChannelOpen(0));
    EXPECT_FALSE(Adapter.IsAnyChannelOpen());
}

// A name that leads to something other than a terminal device (a plain file in ports/, a
// link to /dev/null) is refused when the port is opened; the adapter words it and leaves the
// port closed.
TEST_F(AdapterSerialTest, PortThatIsNoTerminalFailsToOpen) {
    std::filesystem::create_directories(Dir.Ports());
    ASSERT_EQ(platform::WriteFileAtomically(Dir.Ports() + "COM5", "not a terminal"), 0);
    std::filesystem::create_symlink("/dev/null", Dir.Ports() + "COM6");
    for (const std::string name : {"COM5", "COM6"}) {
        SCOPED_TRACE(name);
        Adapter.PortName = name;
        EXPECT_FALSE(Adapter.OpenChannel(0));
        EXPECT_EQ(Adapter.Manager().LastError(), (TPortError{TPortError::Open, ENOTTY}));
        EXPECT_EQ(Adapter.LastError,
                  "Opening port is failed!\nPort: " + name +
                      ", ErrorCode: 25"
                      "\nInappropriate ioctl for device: this device is not a serial port");
        EXPECT_FALSE(Adapter.IsChannelOpen(0));
    }
    EXPECT_EQ(Dir.Read(Dir.Ports() + "COM5"), "not a terminal");
}

TEST_F(AdapterSerialTest, ClosingAClosedChannelOnlyLogsStop) {
    DrainLog(Adapter.Manager().Logger());
    Adapter.CloseChannel(0);
    EXPECT_EQ(DrainLog(Adapter.Manager().Logger()), std::vector<std::string>{"** Stop"});
    EXPECT_FALSE(Adapter.IsChannelOpen(0));
}

TEST_F(AdapterSerialTest, OpenChannelFollowsThePort) {
    TAdapterSimulator sim;
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Adapter.GetSettings(0)->Rate = 500000;
    Adapter.PortName = sim.GetPortName();

    ASSERT_TRUE(Adapter.OpenChannel(0)) << Adapter.LastError;
    EXPECT_TRUE(Adapter.IsChannelOpen(0));
    EXPECT_TRUE(Adapter.IsAnyChannelOpen());
    EXPECT_EQ(sim.GetRate(), 500000);

    // A second program (or adapter object) cannot take the port meanwhile.
    platform::SerialPort other;
    EXPECT_EQ(other.Open(Adapter.PortName), EBUSY);

    Adapter.CloseChannel(0);
    EXPECT_FALSE(Adapter.IsChannelOpen(0));
    EXPECT_EQ(other.Open(Adapter.PortName), 0);
}

TEST_F(AdapterSerialTest, SilentAdapterFailsInitialisationAndLeavesThePortClosed) {
    TAdapterSimOptions options;
    options.Silent = true;
    TAdapterSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    Adapter.PortName = sim.GetPortName();

    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Adapter.OpenChannel(0));
    auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(Adapter.LastError, "Adapter initialization failed");
    EXPECT_GE(elapsed, std::chrono::milliseconds(2400));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5500));
    EXPECT_FALSE(Adapter.IsChannelOpen(0));
    // The port is free again: the adapter really closed it.
    platform::SerialPort other;
    EXPECT_EQ(other.Open(Adapter.PortName), 0);
    // Only initialisation packets went out, never the bit-rate packet.
    for (const TSimPacket& packet : sim.GetReceivedPackets()) {
        EXPECT_TRUE(packet.IsService);
        EXPECT_NE(packet.Frame.Id, 0x01FFFED0u);
    }
}

} // namespace
