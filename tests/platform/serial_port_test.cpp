#include "platform/serial_port.h"
#include "platform/tick.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::SerialPort;

namespace {

// A pseudo-terminal whose slave is reachable as ports/COM7 in a temporary program directory.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Dir / "ports");

        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(::grantpt(Master), 0);
        ASSERT_EQ(::unlockpt(Master), 0);
        SlavePath = ::ptsname(Master);
        MakeAlias("COM7");
    }

    void TearDown() override { CloseMaster(); }

    void MakeAlias(const std::string& name) { fs::create_symlink(SlavePath, Dir / "ports" / name); }

    void CloseMaster() {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }

    // Opens and configures COM7; fails the test otherwise.
    void OpenCom7(SerialPort& port) {
        ASSERT_EQ(port.Open("COM7"), 0);
        ASSERT_EQ(port.Configure(), 0);
    }

    TTempProgramDir Temp{"serial_port_test"};
    fs::path Dir{Temp.Dir()};
    int Master = -1;
    std::string SlavePath;
};

TEST_F(SerialPortTest, NamesResolveThroughPortsFolderThenDev) {
    EXPECT_EQ(SerialPort::ResolveName("COM7"), (Dir / "ports" / "COM7").string());
    EXPECT_EQ(SerialPort::ResolveName("COM99"), "/dev/COM99");

    // An alias shadows the device of the same name: "null" reaches the pseudo-terminal,
    // which takes terminal settings, while /dev/null would refuse them.
    MakeAlias("null");
    {
        SerialPort port;
        ASSERT_EQ(port.Open("null"), 0);
        EXPECT_EQ(port.Configure(), 0);
    }
    fs::remove(Dir / "ports" / "null");
    SerialPort port;
    ASSERT_EQ(port.Open("null"), 0);
    EXPECT_EQ(port.Configure(), ENOTTY);
}

TEST_F(SerialPortTest, NamesThatCouldReachAnotherPathNeverResolve) {
    // ports/../ports/COM7 would exist; the name must still be refused.
    const std::string refused[] = {
        "", ".", "..", "../ports/COM7", "/dev/null", "ports/", std::string("COM7\0x", 6)};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(SerialPort::ResolveName(name), "");
        SerialPort port;
        EXPECT_EQ(port.Open(name), ENOENT);
        EXPECT_EQ(port.LastErrno(), ENOENT);
        EXPECT_FALSE(port.IsOpen());
    }
    SerialPort port;
    EXPECT_EQ(port.Open("COM99"), ENOENT); // resolves, but nothing is there
}

TEST_F(SerialPortTest, SecondOpenIsRefusedUntilTheFirstCloses) {
    SerialPort first;
    OpenCom7(first);
    SerialPort second;
    EXPECT_EQ(second.Open("COM7"), EBUSY);
    EXPECT_FALSE(second.IsOpen());
    // The device itself is held, whatever name reaches it.
    MakeAlias("COM8");
    EXPECT_EQ(second.Open("COM8"), EBUSY);

    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Open("COM7"), 0);
    EXPECT_TRUE(second.IsOpen());
}

TEST_F(SerialPortTest, ConfigureAppliesTheLineSettings) {
    // Start from settings that are all wrong: cooked, slow, parity, flow control.
    termios before{};
    ASSERT_EQ(::tcgetattr(Master, &before), 0);
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_iflag |= IXON | IXOFF | ICRNL;
    before.c_oflag |= OPOST;
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CRTSCTS;
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(::tcsetattr(Master, TCSANOW, &before), 0);

    SerialPort port;
    OpenCom7(port);

    termios tio{}; // the master reads the slave's settings
    ASSERT_EQ(::tcgetattr(Master, &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B115200);
    EXPECT_EQ(cfgetospeed(&tio), B115200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INPCK | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
}

TEST_F(SerialPortTest, ReadWaitsAboutTwoMillisecondsForData) {
    SerialPort port;
    OpenCom7(port);
    uint8_t byte = 0;
    constexpr int Reads = 20;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < Reads; ++i)
        ASSERT_EQ(port.ReadByte(byte), 0);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::microseconds(1900 * Reads));

    const uint8_t sent[] = {0x5A, 0x00, 0xFF};
    ASSERT_EQ(::write(Master, sent, sizeof sent), 3);
    for (uint8_t expected : sent) {
        int result = 0;
        for (int tries = 0; tries < 500 && (result = port.ReadByte(byte)) == 0; ++tries) {
        }
        ASSERT_EQ(result, 1);
        EXPECT_EQ(byte, expected);
    }
}

// Read takes what has arrived in one call, in order, and waits as ReadByte does when
// nothing has.
TEST_F(SerialPortTest, ReadTakesWhatHasArrivedInOneCall) {
    SerialPort port;
    OpenCom7(port);
    uint8_t buffer[256];
    ASSERT_EQ(port.Read(buffer, sizeof buffer), 0);

    std::vector<uint8_t> sent(64);
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(::write(Master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    std::vector<uint8_t> received;
    int calls = 0, largest = 0;
    for (int tries = 0; tries < 500 && received.size() < sent.size(); ++tries) {
        int n = port.Read(buffer, sizeof buffer);
        ASSERT_GE(n, 0);
        if (n > 0) {
            ++calls;
            largest = std::max(largest, n);
            received.insert(received.end(), buffer, buffer + n);
        }
    }
    EXPECT_EQ(received, sent);
    EXPECT_GT(largest, 1) << calls << " calls";

    // A short buffer takes part of it, the rest stays for the next call.
    ASSERT_EQ(::write(Master, sent.data(), 3), 3);
    received.clear();
    for (int tries = 0; tries < 500 && received.size() < 3; ++tries) {
        int n = port.Read(buffer, 2);
        ASSERT_LE(n, 2);
        if (n > 0)
            received.insert(received.end(), buffer, buffer + n);
    }
    EXPECT_EQ(received, std::vector<uint8_t>(sent.begin(), sent.begin() + 3));
}

// InterruptRead ends a long wait at once: one under way on another thread, or the next one
// when none is; also the wait a failed read takes on a vanished device.
TEST_F(SerialPortTest, InterruptReadEndsTheWaitAtOnce) {
    SerialPort port;
    OpenCom7(port);
    uint8_t buffer[16];
    constexpr uint32_t Long = 20000;
    auto quick = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::steady_clock::now() - start < std::chrono::seconds(10);
    };

    auto start = std::chrono::steady_clock::now();
    int result = 1;
    std::thread reader([&] { result = port.Read(buffer, sizeof buffer, Long); });
    port.InterruptRead();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(quick(start));

    port.InterruptRead(); // before the read: the read returns at once
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, Long), 0);
    EXPECT_TRUE(quick(start));

    // Taken once: the next read waits again and sees data as usual.
    ASSERT_EQ(::write(Master, "ab", 2), 2);
    int n = 0;
    for (int tries = 0; tries < 500 && n == 0; ++tries)
        n = port.Read(buffer, sizeof buffer, 2);
    EXPECT_GE(n, 1);
    EXPECT_EQ(buffer[0], 'a');

    CloseMaster();
    EXPECT_EQ(port.Read(buffer, sizeof buffer, 2), -1);
    start = std::chrono::steady_clock::now();
    std::thread failing([&] { result = port.Read(buffer, sizeof buffer, Long); });
    port.InterruptRead();
    failing.join();
    EXPECT_LE(result, 0); // failed and then interrupted, or interrupted first
    EXPECT_TRUE(quick(start));
}

TEST_F(SerialPortTest, VanishedDeviceFailsReadsWithoutSpinning) {
    SerialPort port;
    OpenCom7(port);
    CloseMaster(); // the adapter is gone: every read fails at once from now on

    uint8_t byte = 0;
    int iterations = 0, failures = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (std::chrono::steady_clock::now() < end) {
        if (port.ReadByte(byte) < 0)
            ++failures;
        ++iterations;
    }
    EXPECT_GT(failures, 0);
    EXPECT_EQ(failures, iterations);
    EXPECT_NE(port.LastErrno(), 0);
    // Each failed read takes its 2 ms, so 200 ms hold at most about 100 of them.
    EXPECT_LE(iterations, 105);

    EXPECT_NE(port.Write(reinterpret_cast<const uint8_t*>("x"), 1), 0);
}

TEST_F(SerialPortTest, WriteGivesUpAfterAboutATenthOfASecond) {
    SerialPort port;
    OpenCom7(port);
    // Nobody reads the master, so the pseudo-terminal's buffer fills and stays full.
    std::vector<uint8_t> data(4 << 20, 0x55);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.Write(data.data(), data.size()), ETIMEDOUT);
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(95));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
}

TEST_F(SerialPortTest, ReadAndWriteRunAtOnceOnTwoThreads) {
    SerialPort port;
    OpenCom7(port);
    constexpr int Packets = 200, PacketSize = 21;

    // The far end echoes every byte back.
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        uint8_t buffer[256];
        while (!stop) {
            pollfd p{Master, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            ssize_t n = ::read(Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(Master, buffer + done, static_cast<size_t>(n - done));
                if (w <= 0)
                    return;
                done += w;
            }
        }
    });

    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t byte = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received.size() < size_t(Packets * PacketSize) &&
               std::chrono::steady_clock::now() < deadline) {
            if (port.ReadByte(byte) == 1)
                received.push_back(byte);
        }
    });

    std::vector<uint8_t> sent;
    int writeErrors = 0;
    for (int i = 0; i < Packets; ++i) {
        uint8_t packet[PacketSize];
        for (int j = 0; j < PacketSize; ++j)
            packet[j] = static_cast<uint8_t>(i * 7 + j);
        if (port.Write(packet, PacketSize) != 0)
            ++writeErrors;
        sent.insert(sent.end(), packet, packet + PacketSize);
    }
    reader.join();
    stop = true;
    echo.join();

    EXPECT_EQ(writeErrors, 0);
    EXPECT_EQ(received, sent);
}

} // namespace
