// pelmora-slcan as a program, driven by python-can's slcan interface (Debian's python3-can,
// a host nobody here wrote), against the simulated adapter in this process. The program is
// copied into the test's own program folder, so it finds the simulator's port there.
#include "python_host.h"
#include "slcan_host.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t HelloId = 0x7E0;

using test_process::Spawn;

using test_process::WaitExit;

bool PythonCanPresent() {
    return PythonImports("can, serial, can.interfaces.slcan");
}

std::string Hex(const TCanFrame& f) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < f.Dlc && i < 8; ++i) {
        out.push_back(digits[f.Data[i] >> 4]);
        out.push_back(digits[f.Data[i] & 0xF]);
    }
    return out;
}

// "rx ID ext|std data|remote DLC HEX" as the python side prints a frame.
std::string RxLine(const TCanFrame& f) {
    char id[16];
    std::snprintf(id, sizeof id, "%X", f.Id);
    return std::string("rx ") + id + (f.IsStandard ? " std" : " ext") +
           (f.IsRequest ? " remote " : " data ") + std::to_string(f.Dlc) + " " +
           (f.IsRequest ? "" : Hex(f));
}

TCanFrame Make(uint32_t id, bool standard, bool remote, int dlc) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = standard;
    f.IsRequest = remote;
    f.Dlc = dlc;
    for (int i = 0; i < 8; ++i)
        f.Data[i] = remote ? 0 : static_cast<uint8_t>(0xA0 + dlc * 8 + i);
    return f;
}

// The 36 frames the adapter sends in the first session: every kind, length 0..8.
std::vector<TCanFrame> FirstSessionFrames() {
    std::vector<TCanFrame> frames;
    for (int dlc = 0; dlc <= 8; ++dlc) {
        frames.push_back(Make(0x100 + dlc, true, false, dlc));
        frames.push_back(Make(0x18FF0000 + dlc, false, false, dlc));
        frames.push_back(Make(0x200 + dlc, true, true, dlc));
        frames.push_back(Make(0x1F000000 + dlc, false, true, dlc));
    }
    return frames;
}

} // namespace

TEST(SlcanPython, PythonCanTalksToTheAdapterThroughPelmoraSlcan) {
    if (!PythonCanPresent())
        GTEST_SKIP() << "python3-can (with pyserial) is not installed for /usr/bin/python3";
    TTempProgramDir dir("pelmora-slcan-py");
    fs::path program = fs::path(dir.Dir()) / "pelmora-slcan";
    fs::copy_file(PELMORA_SLCAN_PATH, program);

    // The adapter answers each hello frame with its frames for that session: every kind in
    // the first, one marker in the second. A hello comes only once the channel is open, so
    // nothing it answers is lost to the opening.
    TAdapterSimOptions options;
    options.AnswerRemote = false;
    auto sim = std::make_unique<TAdapterSimulator>(options);
    TAdapterSimulator* simPtr = sim.get();
    sim->SetOnReceived([simPtr](const TSimPacket& packet) {
        if (packet.IsService || packet.Frame.Id != HelloId)
            return;
        if (packet.Frame.Data[0] == 1) {
            for (const auto& f : FirstSessionFrames())
                simPtr->InjectFrame(f, !f.IsStandard);
        } else {
            simPtr->InjectFrame(Make(0x1ABCDEF0, false, false, 8), true);
        }
    });
    std::string error;
    ASSERT_TRUE(sim->Start(&error)) << error;

    std::string link = dir.File("slcan0-tty");
    pid_t gateway =
        Spawn({program.string(), "--port", sim->GetPortName(), "--link", link, "--rate", "125000"},
              dir.File("gateway.out"), dir.File("gateway.err"));
    ASSERT_GT(gateway, 0);
    // The device path is printed once the link is in place.
    std::string device;
    ASSERT_TRUE(WaitUntil(
        [&] {
            device = TTempProgramDir::Read(dir.File("gateway.out"));
            return !device.empty() && device.back() == '\n';
        },
        10000))
        << TTempProgramDir::Read(dir.File("gateway.err"));
    device.pop_back();
    EXPECT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), device);

    pid_t python = Spawn({Python, PELMORA_SLCAN_PYTHON_HOST, link}, dir.File("python.out"),
                         dir.File("python.err"));
    ASSERT_GT(python, 0);
    int pythonStatus = WaitExit(python, 60000);
    std::string out = TTempProgramDir::Read(dir.File("python.out"));
    ASSERT_EQ(pythonStatus, 0) << out << TTempProgramDir::Read(dir.File("python.err"));

    // What python-can received: every frame exactly, in order, then the marker.
    std::vector<std::string> expected{"version 1 0", "serial PM01"};
    for (const auto& f : FirstSessionFrames())
        expected.push_back(RxLine(f));
    expected.push_back("received 36");
    expected.push_back("sent 36");
    expected.push_back("periodic done");
    expected.push_back(RxLine(Make(0x1ABCDEF0, false, false, 8)));
    expected.push_back("received 1");
    expected.push_back("done");
    EXPECT_EQ(Lines(out), expected);

    // What the adapter saw: two openings at python-can's rates (never the command line's,
    // since python-can sends S first), and python-can's frames exactly.
    std::vector<int32_t> rates;
    std::vector<TCanFrame> frames;
    for (const auto& p : sim->GetReceivedPackets()) {
        if (p.IsService && p.Frame.Id == 0x01FFFED0)
            rates.push_back(p.Frame.Data[0] | p.Frame.Data[1] << 8 | p.Frame.Data[2] << 16 |
                            p.Frame.Data[3] << 24);
        else if (!p.IsService)
            frames.push_back(p.Frame);
    }
    EXPECT_EQ(rates, (std::vector<int32_t>{250000, 500000}));
    ASSERT_GE(frames.size(), 38u);
    EXPECT_EQ(frames.front().Id, HelloId);
    EXPECT_EQ(frames.back().Id, HelloId);
    size_t k = 1;
    for (int dlc = 0; dlc <= 8; ++dlc) {
        const struct {
            uint32_t Id;
            bool Standard;
            bool Remote;
        } kinds[] = {{0x400u + dlc, true, false},
                     {0x1A000000u + dlc, false, false},
                     {0x500u + dlc, true, true},
                     {0x1B000000u + dlc, false, true}};
        for (const auto& kind : kinds) {
            SCOPED_TRACE("frame " + std::to_string(k));
            ASSERT_LT(k, frames.size());
            const TCanFrame& f = frames[k++];
            EXPECT_EQ(f.Id, kind.Id);
            EXPECT_EQ(f.IsStandard, kind.Standard);
            EXPECT_EQ(f.IsRequest, kind.Remote);
            EXPECT_EQ(f.Dlc, dlc);
            for (int i = 0; i < dlc && !kind.Remote; ++i)
                EXPECT_EQ(f.Data[i], (0x10 * dlc + i) & 0xFF);
        }
    }
    // The periodic frames: every one intact, about one per 20 ms for 0.6 s.
    size_t periodic = 0;
    for (; k + 1 < frames.size(); ++k) {
        const TCanFrame& f = frames[k];
        EXPECT_EQ(f.Id, 0x3E8u);
        EXPECT_TRUE(f.IsStandard);
        EXPECT_EQ(f.Dlc, 2);
        EXPECT_EQ(f.Data[0], 0xCA);
        EXPECT_EQ(f.Data[1], 0xFE);
        ++periodic;
    }
    EXPECT_GE(periodic, 15u);
    EXPECT_LE(periodic, 40u);

    // The gateway ends on SIGTERM with the channel closed and the link removed.
    ASSERT_EQ(kill(gateway, SIGTERM), 0);
    EXPECT_EQ(WaitExit(gateway, 10000), 0) << TTempProgramDir::Read(dir.File("gateway.err"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_FALSE(sim->IsListening());
}

// Bad usage ends with status 2 before any port is opened: the problem on the first line of
// stderr, an empty line, then the usage text.
TEST(SlcanPython, BadUsageNamesTheProblemAndExits2) {
    TTempProgramDir dir("pelmora-slcan-usage");
    const struct {
        std::vector<std::string> Args;
        const char* Problem;
    } cases[] = {
        {{}, "--port is required"},
        {{"--log"}, "--port is required"},
        {{"--port"}, "--port needs a value"},
        {{"--po"}, "--po needs a value"}, // named as written
        {{"--port", "COM1", "--rate"}, "--rate needs a value"},
        {{"--port", "COM1", "--rate", "fast"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", "0"}, "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate=-5"}, "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", "2147483648"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", ""}, "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--rate", "+5"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--mode", "fd"}, "--mode takes standard or extended"},
        {{"--port", "COM1", "--mode", "Standard"}, "--mode takes standard or extended"},
        {{"--port", "COM1", "--link", ""}, "--link needs a path"},
        {{"--port", "COM1", "--bogus"}, "unknown argument --bogus"},
        {{"--port", "COM1", "-x"}, "unknown argument -x"},
        {{"--port", "COM1", "--log=yes"}, "unknown argument --log=yes"},
        {{"--port", "COM1", "extra"}, "unexpected argument extra"},
        {{"--help", "extra"}, "unexpected argument extra"},
        {{"--port", "COM1", "--", "--log"}, "unexpected argument --log"},
        // Every option is checked before the arguments that are none.
        {{"extra", "--port", "COM1", "--rate", "0"},
         "--rate needs a bit rate in bit/s, for example 250000"},
        {{"first", "--port", "COM1", "second"}, "unexpected argument first"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{PELMORA_SLCAN_PATH};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        pid_t pid = Spawn(argv, dir.File("out"), dir.File("err"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, 10000), 2) << c.Problem;
        const std::string expected = std::string("pelmora-slcan: ") + c.Problem +
                                     "\n\nUsage: pelmora-slcan --port NAME [--link PATH]";
        const std::string err = TTempProgramDir::Read(dir.File("err"));
        EXPECT_EQ(err.substr(0, expected.size()), expected);
        EXPECT_EQ(TTempProgramDir::Read(dir.File("out")), "") << c.Problem;
    }
}

TEST(SlcanPython, ExitStatusForHelpAndAPortThatCannotBeOpened) {
    TTempProgramDir dir("pelmora-slcan-exit");
    fs::path program = fs::path(dir.Dir()) / "pelmora-slcan";
    fs::copy_file(PELMORA_SLCAN_PATH, program);
    auto run = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{program.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = Spawn(argv, dir.File("out"), dir.File("err"));
        return pid > 0 ? WaitExit(pid, 10000) : -1;
    };
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_EQ(TTempProgramDir::Read(dir.File("err")), "");
    EXPECT_EQ(run({"-h"}), 0);
    EXPECT_NE(TTempProgramDir::Read(dir.File("out")).find("--link PATH"), std::string::npos);
    // No such port, and names the port check refuses.
    EXPECT_EQ(run({"--port", "COM250"}), 1);
    EXPECT_NE(TTempProgramDir::Read(dir.File("err")).find("Opening port is failed!"),
              std::string::npos);
    EXPECT_EQ(run({"--port", "ttyS0"}), 1);
    EXPECT_EQ(TTempProgramDir::Read(dir.File("err")), "Incorrect name of COM port\n");
    EXPECT_EQ(run({"--port", " "}), 1);
    EXPECT_EQ(TTempProgramDir::Read(dir.File("err")), "Communication port is not selected\n");
}

// The adapter unplugged while a host has the channel open: pelmora-slcan closes the channel
// and says so on stderr; frames are refused and F reports it until the host's O, once the
// adapter is back, opens the channel again.
TEST(SlcanPython, LostAdapterIsToldAndTheHostsNextOpenWorks) {
    TTempProgramDir dir("pelmora-slcan-lost");
    fs::path program = fs::path(dir.Dir()) / "pelmora-slcan";
    fs::copy_file(PELMORA_SLCAN_PATH, program);
    TAdapterSimOptions options;
    options.AnswerRemote = false;
    TAdapterSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    pid_t gateway =
        Spawn({program.string(), "--port", sim.GetPortName()}, dir.File("out"), dir.File("err"));
    ASSERT_GT(gateway, 0);
    std::string device;
    ASSERT_TRUE(WaitUntil(
        [&] {
            device = TTempProgramDir::Read(dir.File("out"));
            return !device.empty() && device.back() == '\n';
        },
        10000));
    device.pop_back();
    TSlcanTestHost host(device);
    ASSERT_TRUE(host.IsOpen());
    auto exchange = [&](const std::string& commands, size_t answers) {
        host.Write(commands);
        EXPECT_TRUE(host.ReadUntil([answers](const std::string& r) {
            return TSlcanTestHost::Pieces(r).size() >= answers;
        })) << host.Received;
        return TSlcanTestHost::Pieces(host.Take());
    };
    ASSERT_EQ(exchange("O\r", 1), std::vector<std::string>{"\r"});

    sim.Disconnect();
    const std::string told = "pelmora-slcan: The adapter on " + sim.GetPortName() +
                             " is gone: Input/output error. The channel is closed.\n";
    EXPECT_TRUE(WaitUntil([&] { return TTempProgramDir::Read(dir.File("err")) == told; }))
        << TTempProgramDir::Read(dir.File("err"));
    EXPECT_EQ(exchange("t1231AA\rF\r", 2), (std::vector<std::string>{"\a", "F80\r"}));
    ASSERT_TRUE(sim.Reconnect(&error)) << error;
    EXPECT_EQ(exchange("O\rt1231AA\rF\r", 3), (std::vector<std::string>{"\r", "z\r", "F00\r"}));
    EXPECT_TRUE(WaitUntil([&] {
        for (const auto& p : sim.GetReceivedPackets())
            if (!p.IsService && p.Frame.Id == 0x123)
                return true;
        return false;
    })) << "the frame after the new opening reached the adapter";

    ASSERT_EQ(kill(gateway, SIGTERM), 0);
    EXPECT_EQ(WaitExit(gateway, 10000), 0);
    EXPECT_EQ(TTempProgramDir::Read(dir.File("err")), told) << "told once";
}
