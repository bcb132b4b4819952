#include "platform/port_error_text.h"
#include "platform/serial_port.h"
#include "platform/terminal_device.h"
#include "platform/tick.h"
#include "platform/uucp_lock.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using platform::SerialPort;

namespace {

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// What an interactive program leaves on its terminal: cooked, echoing, 9600 baud, 7E1.
void SetInteractiveSettings(int fd) {
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    tio.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    tio.c_iflag |= IXON | ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | HUPCL;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 3;
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
}

// Another running program: a child process that waits until it is let go.
class TOtherProcess {
public:
    TOtherProcess() {
        if (::pipe(Release) != 0)
            throw std::runtime_error("pipe");
        Pid = ::fork();
        if (Pid == 0) {
            ::close(Release[1]);
            char byte;
            (void)!::read(Release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(Release[0]);
    }
    ~TOtherProcess() { End(); }
    pid_t Id() const { return Pid; }
    void End() {
        if (Pid <= 0)
            return;
        ::close(Release[1]);
        ::waitpid(Pid, nullptr, 0);
        Pid = -1;
    }

private:
    int Release[2] = {-1, -1};
    pid_t Pid = -1;
};

// The id of a process that has ended.
pid_t EndedProcessId() {
    TOtherProcess other;
    pid_t pid = other.Id();
    other.End();
    return pid;
}

std::string LockText(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(pid));
    return text;
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tells whether anybody opened a file since the watch began or the last question.
class TOpenWatch {
public:
    explicit TOpenWatch(const std::string& path) : Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (Fd < 0 || ::inotify_add_watch(Fd, path.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("inotify on " + path);
    }
    ~TOpenWatch() { ::close(Fd); }
    bool Opened() {
        alignas(inotify_event) char buffer[4096];
        bool opened = false;
        while (::read(Fd, buffer, sizeof buffer) > 0)
            opened = true;
        return opened;
    }

private:
    int Fd;
};

// A pseudo-terminal whose slave is reachable as ports/COM7 in a temporary program directory;
// lock files go to a folder of the test's own.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Dir / "ports");
        fs::create_directory(LockDir);
        platform::SetLockFolder(LockDir.string());

        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(Master, 0);
        ASSERT_EQ(::grantpt(Master), 0);
        ASSERT_EQ(::unlockpt(Master), 0);
        SlavePath = ::ptsname(Master);
        MakeAlias("COM7");
    }

    void TearDown() override {
        CloseMaster();
        platform::SetLockFolder(DefaultLockFolder);
    }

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

    // The lock file other programs look for while the slave is in use: LCK..<N> for /dev/pts/N.
    fs::path SlaveLock() const {
        return LockDir / ("LCK.." + fs::path(SlavePath).filename().string());
    }

    const std::string DefaultLockFolder = platform::LockFolder();
    TTempProgramDir Temp{"serial_port_test"};
    fs::path Dir{Temp.Dir()};
    fs::path LockDir{Dir / "lock"};
    int Master = -1;
    std::string SlavePath;
};

TEST_F(SerialPortTest, NamesResolveThroughPortsFolderThenDev) {
    EXPECT_EQ(SerialPort::ResolveName("COM7"), (Dir / "ports" / "COM7").string());
    EXPECT_EQ(SerialPort::ResolveName("COM99"), "/dev/COM99");

    // An alias shadows the device of the same name: "null" reaches the pseudo-terminal,
    // while /dev/null is no terminal and is refused.
    MakeAlias("null");
    {
        SerialPort port;
        ASSERT_EQ(port.Open("null"), 0);
        EXPECT_EQ(port.Configure(), 0);
    }
    fs::remove(Dir / "ports" / "null");
    SerialPort port;
    EXPECT_EQ(port.Open("null"), ENOTTY);
    EXPECT_FALSE(port.IsOpen());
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

// ReadAfter takes what gathered during its wait in one call, reads nothing when nothing
// came, ends its wait at an interruption, reads at once without a wait, and fails at once
// on a vanished device.
TEST_F(SerialPortTest, ReadAfterTakesWhatGatheredDuringItsWait) {
    SerialPort port;
    OpenCom7(port);
    uint8_t buffer[64];
    EXPECT_EQ(port.ReadAfter(buffer, sizeof buffer, 1000), 0);

    ASSERT_EQ(::write(Master, "abc", 3), 3);
    ASSERT_EQ(::write(Master, "def", 3), 3);
    std::string received;
    for (int tries = 0; tries < 500 && received.size() < 6; ++tries) {
        const int n = port.ReadAfter(buffer, sizeof buffer, 2000);
        ASSERT_GE(n, 0);
        received.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    EXPECT_EQ(received, "abcdef");

    // An interruption ends a long wait at once and reads nothing; the next call reads.
    ASSERT_EQ(::write(Master, "g", 1), 1);
    const auto start = std::chrono::steady_clock::now();
    int result = 1;
    std::thread reader([&] { result = port.ReadAfter(buffer, sizeof buffer, 20'000'000); });
    port.InterruptRead();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    int n = 0;
    for (int tries = 0; tries < 500 && n == 0; ++tries)
        n = port.ReadAfter(buffer, sizeof buffer, 1000);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buffer[0], 'g');

    // Without a wait it reads what is there, also after an interruption, which it leaves
    // for the next wait to end at once.
    EXPECT_EQ(port.ReadAfter(buffer, sizeof buffer, 0), 0);
    ASSERT_EQ(::write(Master, "hi", 2), 2);
    n = 0;
    for (int tries = 0; tries < 500 && n == 0; ++tries)
        n = port.ReadAfter(buffer, 1, 1000); // 'h'; 'i' stays in the port's buffer
    ASSERT_EQ(n, 1);
    port.InterruptRead();
    ASSERT_EQ(port.ReadAfter(buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(buffer[0], 'i');
    const auto waitStart = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadAfter(buffer, sizeof buffer, 20'000'000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - waitStart, std::chrono::seconds(10));

    CloseMaster();
    EXPECT_EQ(port.ReadAfter(buffer, sizeof buffer, 1000), -1);
    EXPECT_NE(port.LastErrno(), 0);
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

// Whatever ports/COM5 leads to, only a terminal device is opened: anything else is refused
// with ENOTTY before it is opened, so it is never read, written or blocked on.
TEST_F(SerialPortTest, OnlyATerminalDeviceIsOpened) {
    WriteFile(Dir / "plain.txt", "the user's notes");
    ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(Dir / "folder");
    int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listening, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (Dir / "socket").c_str());
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string Target;
        int Error;
        bool Watch; // the test can see whether the target was opened
    };
    const Case cases[] = {
        {"/dev/null", ENOTTY, false},
        {"/dev/zero", ENOTTY, false},
        {(Dir / "plain.txt").string(), ENOTTY, true},
        {(Dir / "fifo").string(), ENOTTY, true},
        {(Dir / "folder").string(), ENOTTY, true},
        {(Dir / "socket").string(), ENOTTY, false},
        {(Dir / "unplugged").string(), ENOENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Target);
        fs::remove(Dir / "ports" / "COM5");
        fs::create_symlink(c.Target, Dir / "ports" / "COM5");
        std::unique_ptr<TOpenWatch> watch;
        if (c.Watch)
            watch = std::make_unique<TOpenWatch>(c.Target);
        SerialPort port;
        EXPECT_EQ(port.Open("COM5"), c.Error);
        EXPECT_EQ(port.LastErrno(), c.Error);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(platform::IsTerminalDevice((Dir / "ports" / "COM5").string()));
        if (watch) {
            EXPECT_FALSE(watch->Opened());
        }
        EXPECT_TRUE(fs::is_empty(LockDir)) << "a refused port takes no lock";
    }
    EXPECT_EQ(ReadFile(Dir / "plain.txt"), "the user's notes");
    EXPECT_TRUE(platform::IsTerminalDevice((Dir / "ports" / "COM7").string()));
    ::close(listening);
}

// A link to the terminal of another program, which has it open with its own settings: the
// settings are put back when the port closes, and a refused open leaves them alone.
TEST_F(SerialPortTest, AnotherProgramsTerminalIsLeftAsItWasFound) {
    int other = ::open(SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    SetInteractiveSettings(other);
    termios found{};
    ASSERT_EQ(::tcgetattr(other, &found), 0);

    {
        SerialPort port;
        OpenCom7(port);
        termios inUse{};
        ASSERT_EQ(::tcgetattr(other, &inUse), 0);
        EXPECT_FALSE(SameSettings(inUse, found)) << "the port runs raw at 115200 meanwhile";
        ASSERT_EQ(port.Write(reinterpret_cast<const uint8_t*>("\xAA\x55"), 2), 0);
        port.Close();
        termios after{};
        ASSERT_EQ(::tcgetattr(other, &after), 0);
        EXPECT_TRUE(SameSettings(after, found));
    }

    // The other program holds the device for exclusive use: refused, nothing changed, no
    // lock file left behind.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    {
        SerialPort port;
        EXPECT_EQ(port.Open("COM7"), EBUSY);
        EXPECT_FALSE(port.IsOpen());
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_TRUE(SameSettings(after, found));
    EXPECT_FALSE(fs::exists(SlaveLock()));
    ASSERT_EQ(::flock(other, LOCK_UN), 0);

    // Its TIOCEXCL keeps an unprivileged monitor out; a privileged one gets in but leaves
    // the other program's exclusive mode set when it goes.
    ASSERT_EQ(::ioctl(other, TIOCEXCL), 0);
    {
        SerialPort port;
        if (::geteuid() != 0) {
            EXPECT_EQ(port.Open("COM7"), EBUSY);
        } else {
            OpenCom7(port);
            port.Close();
        }
    }
    int exclusive = 0;
    ASSERT_EQ(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    ASSERT_EQ(::tcgetattr(other, &after), 0);
    EXPECT_TRUE(SameSettings(after, found));
    ::close(other);
}

// LCK..<device> naming a running process means another serial program uses the device: it
// is not even opened, and the lock file stays. Once that program is gone the port opens.
TEST_F(SerialPortTest, LockFileOfARunningProgramMakesThePortBusy) {
    TOtherProcess other;
    WriteFile(SlaveLock(), LockText(other.Id()));
    // The lock is the device's whatever name and links lead there.
    fs::create_symlink(SlavePath, Dir / "device");
    fs::create_symlink(Dir / "device", Dir / "ports" / "COM8");
    TOpenWatch watch(SlavePath);

    for (const char* name : {"COM7", "COM8"}) {
        SCOPED_TRACE(name);
        SerialPort port;
        EXPECT_EQ(port.Open(name), EBUSY);
        EXPECT_EQ(port.LastErrno(), 16);
        EXPECT_FALSE(port.IsOpen());
    }
    EXPECT_FALSE(watch.Opened()) << "a locked device was opened";
    EXPECT_EQ(ReadFile(SlaveLock()), LockText(other.Id()));

    other.End();
    SerialPort port;
    OpenCom7(port);
    EXPECT_EQ(ReadFile(SlaveLock()), LockText(::getpid()));
}

// A lock file whose process has ended, or that names none, is left over: it is removed and
// the port opens under a lock of its own.
TEST_F(SerialPortTest, StaleLockFilesAreTakenOver) {
    const pid_t ended = EndedProcessId();
    const int32_t binary = ended;
    const std::string cases[] = {
        LockText(ended),
        std::to_string(ended),                                              // no line end
        std::string(reinterpret_cast<const char*>(&binary), sizeof binary), // old binary form
        "",
        "   garbage\n",
        LockText(0),
        LockText(-5),
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(testing::PrintToString(content));
        WriteFile(SlaveLock(), content);
        SerialPort port;
        OpenCom7(port);
        EXPECT_EQ(ReadFile(SlaveLock()), LockText(::getpid()));
        port.Close();
        EXPECT_FALSE(fs::exists(SlaveLock()));
    }
}

// While the port is open this process holds LCK..<device> (the last part of the path the
// links lead to), in the form other serial programs read; closing or destroying the port
// removes it, and a lock file another program wrote meanwhile is left alone.
TEST_F(SerialPortTest, OwnLockFileIsHeldWhileThePortIsOpen) {
    fs::create_symlink(SlavePath, Dir / "device");
    fs::create_symlink(Dir / "device", Dir / "ports" / "COM8");
    {
        SerialPort port;
        ASSERT_EQ(port.Open("COM8"), 0);
        const std::string text = ReadFile(SlaveLock());
        EXPECT_EQ(text, LockText(::getpid()));
        EXPECT_EQ(text.size(), 11u);
        EXPECT_EQ(std::distance(fs::directory_iterator(LockDir), fs::directory_iterator()), 1)
            << "no temporary file is left";
        SerialPort second; // the same device under another name, in this same process
        EXPECT_EQ(second.Open("COM7"), EBUSY);
        port.Close();
        EXPECT_FALSE(fs::exists(SlaveLock()));
        EXPECT_EQ(second.Open("COM7"), 0);
        EXPECT_TRUE(fs::exists(SlaveLock()));
    } // destroyed while open
    EXPECT_FALSE(fs::exists(SlaveLock()));

    SerialPort port;
    OpenCom7(port);
    TOtherProcess other;
    WriteFile(SlaveLock(), LockText(other.Id())); // taken over by force meanwhile
    port.Close();
    EXPECT_EQ(ReadFile(SlaveLock()), LockText(other.Id()));
}

// Where the lock folder is missing or cannot hold files the port opens without a lock.
TEST_F(SerialPortTest, WithoutALockFolderThePortStillOpens) {
    WriteFile(Dir / "plain.txt", "x");
    for (const fs::path& folder : {Dir / "missing", Dir / "plain.txt"}) {
        SCOPED_TRACE(folder.string());
        platform::SetLockFolder(folder.string());
        SerialPort port;
        OpenCom7(port);
        port.Close();
    }
    EXPECT_FALSE(fs::exists(Dir / "missing"));
    EXPECT_EQ(ReadFile(Dir / "plain.txt"), "x");
}

} // namespace

// Every refusal the port gives comes with its meaning below the first lines, the program
// holding the device's lock file named where one does.
TEST_F(SerialPortTest, RefusalsAreExplainedInWords) {
    TOtherProcess other;
    const std::string otherName = ReadFile("/proc/" + std::to_string(other.Id()) + "/comm");
    fs::create_symlink("/dev/null", Dir / "ports" / "COM5");
    fs::create_symlink(Dir / "unplugged", Dir / "ports" / "COM6");
    fs::create_symlink(Dir / "loop", Dir / "loop2");
    fs::create_symlink(Dir / "loop2", Dir / "loop");
    fs::create_symlink(Dir / "loop", Dir / "ports" / "COM9");
    SerialPort first;
    OpenCom7(first);
    fs::create_symlink(SlavePath, Dir / "ports" / "COM8");
    struct Case {
        std::string Name;
        int Error;
        std::string Meaning;
    };
    const std::string ownLock = "Device or resource busy: this program holds the lock file " +
                                SlaveLock().string() + " (another channel uses the port)";
    const Case cases[] = {
        {"COM6", ENOENT, "No such file or directory: no device has this name"},
        {"COM77", ENOENT, "No such file or directory: no device has this name"},
        {"COM5", ENOTTY, "Inappropriate ioctl for device: this device is not a serial port"},
        {"COM9", ELOOP,
         "Too many levels of symbolic links: the port's name leads round in a circle"},
        {"COM8", EBUSY, ownLock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SerialPort port;
        ASSERT_EQ(port.Open(c.Name), c.Error);
        EXPECT_EQ(platform::PortOpenFailureText(c.Error, c.Name),
                  "Opening port is failed!\nPort: " + c.Name +
                      ", ErrorCode: " + std::to_string(c.Error) + "\n" + c.Meaning);
    }

    // Another program's lock file names that program and its process.
    first.Close();
    WriteFile(SlaveLock(), LockText(other.Id()));
    SerialPort port;
    ASSERT_EQ(port.Open("COM7"), EBUSY);
    const std::string comm = otherName.substr(0, otherName.find('\n'));
    EXPECT_EQ(platform::PortErrorMeaning(EBUSY, "COM7"),
              "Device or resource busy: " + comm + " (process " + std::to_string(other.Id()) +
                  ") holds the lock file " + SlaveLock().string());
    // Without a running holder, only what busy means.
    other.End();
    fs::remove(SlaveLock());
    EXPECT_EQ(platform::PortErrorMeaning(EBUSY, "COM7"),
              "Device or resource busy: another program uses this port");
}

// The numbers a device gives when it goes away or refuses its settings, and the step that
// failed in the second form of the text.
TEST(PortErrorText, EveryNumberOfThePortLayerHasItsMeaning) {
    const std::pair<int, std::string> cases[] = {
        {EIO,
         "Input/output error: the device does not answer; the adapter may have been unplugged"},
        {ENXIO, "No such device or address: the device has gone; plug the adapter in again"},
        {ENODEV, "No such device: the device has gone or has no driver"},
        {EINVAL, "Invalid argument: the device refused the line settings"},
        {EPERM, "Operation not permitted: the system does not let this program use the device"},
        {ETIMEDOUT, "Connection timed out: the device did not answer in time"},
        {EBADF, "Bad file descriptor: the port is not open"},
        {ENOTDIR, "Not a directory: a part of the port's path is not a folder"},
        {ENAMETOOLONG, "File name too long: the port's name is too long"},
        {EMFILE, "Too many open files: this program has too many files open"},
    };
    for (const auto& [code, meaning] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(platform::PortErrorMeaning(code, "COM200"), meaning);
    }
    EXPECT_EQ(platform::PortSetupFailureText(EINVAL, "COM200"),
              "Setting of port parameters is failed!\nErrorCode: 22\nInvalid argument: the "
              "device refused the line settings");
    // A number the port layer never gives still gets the system's words.
    EXPECT_EQ(platform::PortErrorMeaning(EDOM, "COM200"), std::strerror(EDOM));
}
