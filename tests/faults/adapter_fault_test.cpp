// The adapter as a device that comes and goes: unplugged and plugged in again while its
// channel is open (the simulated adapter closes its pseudo-terminal and opens a new one
// under the same port name), and a port that another program holds.
#include "fault_util.h"

#include "adapters/adapter_serial.h"
#include "engine/pelmora_manager.h"
#include "platform/serial_port.h"
#include "platform/uucp_lock.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The name the system gives the running process `pid`.
std::string ProcessName(pid_t pid) {
    std::string name;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
    return name;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The share of one core the whole process used over `ms` of wall time.
double CpuShareOver(int ms) {
    double cpu0 = ProcessCpuSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (ProcessCpuSeconds() - cpu0) / wall;
}

bool SameFrame(const TPelmoraTraceItem& t, const TCanFrame& f) {
    return t.Id == f.Id && t.Dlc == f.Dlc && t.Data == f.Data && t.IsRequest == f.IsRequest &&
           t.IsStandard == f.IsStandard;
}

// The received entries of the trace from `first` on.
std::vector<TPelmoraTraceItem> ReceivedFrom(TPelmoraTraceList& trace, int first) {
    std::vector<TPelmoraTraceItem> all, received;
    trace.CopyItems(first, trace.GetCount() - first, all);
    for (const auto& item : all)
        if (item.Direction == 0)
            received.push_back(item);
    return received;
}

class AdapterFaults : public ::testing::Test {
protected:
    void StartSim() {
        TAdapterSimOptions options;
        options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
        Sim = std::make_unique<TAdapterSimulator>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Adapter = std::make_unique<CAdapterPelmora>();
        Adapter->PortName = Sim->GetPortName();
    }

    // Opens the channel, and checks that the frames the simulator sends from now on all
    // reach the trace, once and in order.
    void OpenAndCheckTraffic(const char* when) {
        SCOPED_TRACE(when);
        TPelmoraTraceList& trace = Adapter->Manager().TraceList();
        const int traceBefore = trace.GetCount();
        ASSERT_TRUE(Sim->WaitForListening(false, 2000));
        const uint64_t sentBefore = Sim->GetFramesSent();
        ASSERT_TRUE(Adapter->OpenChannel(0)) << Adapter->LastError;
        ASSERT_TRUE(Sim->WaitForSent(sentBefore + 20, 5000));
        Sim->SetTraffic(TAdapterSimOptions::TTraffic::None);
        std::vector<TCanFrame> sent;
        // The traffic stops after the frame on the line; then everything sent is in.
        ASSERT_TRUE(WaitUntil([&] {
            sent = Sim->GetSentFrames();
            return ReceivedFrom(trace, traceBefore).size() == sent.size() - sentBefore;
        })) << ReceivedFrom(trace, traceBefore).size()
            << " received of " << sent.size() - sentBefore;
        std::vector<TPelmoraTraceItem> received = ReceivedFrom(trace, traceBefore);
        for (size_t i = 0; i < received.size(); ++i)
            ASSERT_TRUE(SameFrame(received[i], sent[sentBefore + i])) << "frame " << i;
        Sim->SetTraffic(TAdapterSimOptions::TTraffic::Scenario);
    }

    void TearDown() override {
        Adapter.reset();
        Sim.reset();
        if (!DefaultLockFolder.empty())
            platform::SetLockFolder(DefaultLockFolder);
    }

    // Lock files go to a folder of this test's own from now on; its path.
    std::string UseOwnLockFolder() {
        const std::string lockDir = Dir.File("lock");
        std::filesystem::create_directory(lockDir);
        if (DefaultLockFolder.empty())
            DefaultLockFolder = platform::LockFolder();
        platform::SetLockFolder(lockDir);
        return lockDir;
    }
    // The lock file of the device the simulator's name leads to now, in `lockDir`.
    std::string LockFileOfPort(const std::string& lockDir) {
        char* device =
            ::realpath(platform::SerialPort::ResolveName(Sim->GetPortName()).c_str(), nullptr);
        EXPECT_NE(device, nullptr);
        const std::string file =
            device ? lockDir + "/" + platform::UucpLock::FileName(device) : std::string();
        std::free(device);
        return file;
    }
    std::string DefaultLockFolder; // set once the test has its own

    TFaultDir Dir;
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<CAdapterPelmora> Adapter;
};

} // namespace

TEST_F(AdapterFaults, UnpluggedAndPluggedInAgainWhileTheChannelIsOpen) {
    const std::string lockDir = UseOwnLockFolder();
    StartSim();
    OpenAndCheckTraffic("first open");

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const std::string lockFile = LockFileOfPort(lockDir);
        ASSERT_FALSE(lockFile.empty());
        EXPECT_TRUE(std::filesystem::exists(lockFile));
        Sim->Disconnect();
        // Once the adapter is known gone its lock file goes, though the dead port stays open:
        // a device that comes under the name (a pseudo-terminal of the same number, say) is
        // free for another program.
        std::string lost;
        ASSERT_TRUE(WaitUntil([&] { return Adapter->IsChannelLost(0, lost); }, 3000));
        EXPECT_FALSE(std::filesystem::exists(lockFile));
        // The reads fail from now on; the reader waits out its time-out each time.
        EXPECT_LT(CpuShareOver(400), 0.5) << "the reader spins with the adapter gone";
        EXPECT_TRUE(Adapter->IsChannelOpen(0));
        TCanFrame frame;
        frame.Id = 0x321;
        frame.Dlc = 2;
        Adapter->Manager().SendFrame(frame); // goes nowhere, and must not hang or crash

        if (cycle == 1) {
            // Reopening while the adapter is still away fails with a reason.
            auto t0 = Clock::now();
            Adapter->CloseChannel(0);
            EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
            EXPECT_FALSE(Adapter->OpenChannel(0));
            EXPECT_NE(Adapter->LastError.find("Opening port is failed!"), std::string::npos)
                << Adapter->LastError;
            EXPECT_FALSE(Adapter->IsChannelOpen(0));
        }

        std::string error;
        ASSERT_TRUE(Sim->Reconnect(&error)) << error;
        // The handle the monitor holds is of the old device: the channel must be opened again.
        auto t0 = Clock::now();
        Adapter->CloseChannel(0);
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        EXPECT_FALSE(Adapter->IsChannelOpen(0));
        OpenAndCheckTraffic("after plugging in again");

        // Sending works again.
        const size_t before = Sim->GetReceivedCount();
        TCanFrame again;
        again.Id = 0x123;
        again.Dlc = 1;
        again.Data[0] = static_cast<uint8_t>(cycle);
        Adapter->Manager().SendFrame(again);
        ASSERT_TRUE(Sim->WaitForReceived(before + 1, 3000));
        EXPECT_EQ(Sim->GetReceivedPackets().back().Frame.Id, 0x123u);
    }
    Adapter->CloseChannel(0);
    EXPECT_FALSE(Adapter->IsChannelOpen(0));
}

TEST_F(AdapterFaults, PortHeldByAnotherProgramIsRefusedWithEbusy) {
    StartSim();
    const std::string device = platform::SerialPort::ResolveName(Sim->GetPortName());
    ASSERT_FALSE(device.empty());

    // The other program: a child process that opens the port for exclusive use, as the
    // monitor does, and keeps it until told to go.
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        char byte;
        (void)!::read(release[0], &byte, 1); // until the parent closes its end
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1) << "the other program could not take the port";
    // The simulated adapter takes the other program's opening for a session of its own; it
    // must have seen that session begin, and below end, before the monitor opens the port,
    // or the end it notices late drops the monitor's first packets with it.
    ASSERT_TRUE(Sim->WaitForListening(true, 5000));

    EXPECT_FALSE(Adapter->OpenChannel(0));
    EXPECT_EQ(Adapter->LastError,
              "Opening port is failed!\nPort: " + Sim->GetPortName() +
                  ", ErrorCode: 16\nDevice or resource busy: another program uses this port");
    EXPECT_FALSE(Adapter->IsChannelOpen(0));

    // Once the other program is gone, the port opens.
    ::close(release[1]);
    int status = 0;
    ::waitpid(other, &status, 0);
    ::close(ready[0]);
    ASSERT_TRUE(Sim->WaitForListening(false, 5000));
    EXPECT_TRUE(Adapter->OpenChannel(0)) << Adapter->LastError;
    EXPECT_TRUE(Adapter->IsChannelOpen(0));
    Adapter->CloseChannel(0);
}

// Another serial program (minicom, say) that announces its use of the device with a lock
// file in the lock folder, not with flock: the port is refused with EBUSY, the simulated
// adapter never sees it opened, and once that program is gone the port opens and the lock
// file is the monitor's until the channel closes.
TEST_F(AdapterFaults, PortUnderAnotherProgramsLockFileIsRefusedWithEbusy) {
    const std::string lockDir = UseOwnLockFolder();
    StartSim();
    const std::string lockFile = LockFileOfPort(lockDir);
    ASSERT_FALSE(lockFile.empty());

    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        ::close(release[1]);
        char byte;
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(release[0]);
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(other));
    std::ofstream(lockFile) << text;

    EXPECT_FALSE(Adapter->OpenChannel(0));
    EXPECT_EQ(Adapter->LastError,
              "Opening port is failed!\nPort: " + Sim->GetPortName() +
                  ", ErrorCode: 16\nDevice or resource busy: " + ProcessName(other) + " (process " +
                  std::to_string(other) + ") holds the lock file " + lockFile);
    EXPECT_FALSE(Adapter->IsChannelOpen(0));
    EXPECT_FALSE(Sim->IsListening());
    EXPECT_EQ(Sim->GetReceivedCount(), 0u) << "the locked port was written to";
    EXPECT_EQ(TFaultDir::Read(lockFile), text);

    ::close(release[1]);
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(Adapter->OpenChannel(0)) << Adapter->LastError;
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
    EXPECT_EQ(TFaultDir::Read(lockFile), text);
    Adapter->CloseChannel(0);
    EXPECT_FALSE(std::filesystem::exists(lockFile));
}
