// pelmora-socketcand as a program: driven by python-can's socketcand interface (Debian's
// python3-can, a client nobody here wrote) and by a scripted client, against the simulated
// adapter in this process, on the loopback address. The program is copied into the test's
// own program folder, so it finds the simulator's port there.
#include "can_frames.h"
#include "python_host.h"
#include "socketcand_client.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using test_process::Spawn;
using test_process::WaitExit;

constexpr uint32_t HelloId = 0x7E0;

// 8 data bytes of a frame of length `dlc`: (0x10 * dlc + i).
TCanFrame Numbered(uint32_t id, bool standard, bool remote, int dlc) {
    TCanFrame f;
    f.Id = id;
    f.IsStandard = standard;
    f.IsRequest = remote;
    f.Dlc = dlc;
    for (int i = 0; i < 8; ++i)
        f.Data[i] = remote ? 0 : static_cast<uint8_t>(0x10 * dlc + i);
    return f;
}

// pelmora-socketcand running in a program folder of its own, on the simulator's port.
class SocketcandProgram : public ::testing::Test {
protected:
    void SetUp() override {
        Program = fs::path(Dir.Dir()) / "pelmora-socketcand";
        fs::copy_file(PELMORA_SOCKETCAND_PATH, Program);
        TAdapterSimOptions options;
        options.AnswerRemote = false;
        Sim = std::make_unique<TAdapterSimulator>(options);
    }
    void TearDown() override {
        // Ended by a signal it takes, so that it closes its port and the port's lock file.
        if (Server > 0) {
            kill(Server, SIGTERM);
            WaitExit(Server, 5000);
        }
    }

    // Starts the program with `args` after --port; the port it listens on, 0 on failure.
    uint16_t StartServer(const std::vector<std::string>& args) {
        std::string error;
        EXPECT_TRUE(Sim->Start(&error)) << error;
        std::vector<std::string> argv{Program.string(), "--port", Sim->GetPortName(), "--listen",
                                      "127.0.0.1:0"};
        argv.insert(argv.end(), args.begin(), args.end());
        Server = Spawn(argv, Dir.File("server.out"), Dir.File("server.err"));
        EXPECT_GT(Server, 0);
        std::string out;
        const bool printed = WaitUntil(
            [&] {
                out = TTempProgramDir::Read(Dir.File("server.out"));
                return !out.empty() && out.back() == '\n';
            },
            10000);
        EXPECT_TRUE(printed) << Err();
        if (!printed)
            return 0;
        EXPECT_EQ(out.rfind("127.0.0.1:", 0), 0u) << out;
        return static_cast<uint16_t>(std::stoi(out.substr(10)));
    }

    std::string Err() const { return TTempProgramDir::Read(Dir.File("server.err")); }
    bool WaitForErr(const std::string& part) {
        return WaitUntil([&] { return Err().find(part) != std::string::npos; }, 10000);
    }

    TTempProgramDir Dir{"pelmora-socketcand-py"};
    fs::path Program;
    std::unique_ptr<TAdapterSimulator> Sim;
    pid_t Server = -1;
};

} // namespace

// python-can 4.1 reads every identifier's value and every data frame's bytes right, and
// marks every frame it receives 29-bit (it does not look at the digits); it skips remote
// frames. It writes identifiers without leading zeros, so a 29-bit identifier below
// 0x10000000 goes out as 11-bit (or is refused when it does not fit 11 bits).
TEST_F(SocketcandProgram, PythonCanTalksToTheAdapterThroughPelmoraSocketcand) {
    if (!PythonImports("can, can.interfaces.socketcand"))
        GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
    TAdapterSimulator* sim = Sim.get();
    std::vector<TCanFrame> frames;
    for (int dlc = 0; dlc <= 8; ++dlc) {
        frames.push_back(Numbered(0x100 + dlc, true, false, dlc));
        frames.push_back(Numbered(0x18FF0000 + dlc, false, false, dlc));
        frames.push_back(Numbered(0x200 + dlc, true, true, dlc));
    }
    Sim->SetOnReceived([sim, frames](const TSimPacket& packet) {
        if (!packet.IsService && packet.Frame.Id == HelloId && packet.Frame.Data[0] == 1)
            for (const auto& f : frames)
                sim->InjectFrame(f, !f.IsStandard);
    });
    const uint16_t port = StartServer({"--rate", "500000"});
    ASSERT_NE(port, 0);

    pid_t python = Spawn({Python, PELMORA_SOCKETCAND_PYTHON_CLIENT, std::to_string(port)},
                         Dir.File("python.out"), Dir.File("python.err"));
    ASSERT_GT(python, 0);
    const int pythonStatus = WaitExit(python, 60000);
    const std::string out = TTempProgramDir::Read(Dir.File("python.out"));
    ASSERT_EQ(pythonStatus, 0) << out << TTempProgramDir::Read(Dir.File("python.err")) << Err();

    std::vector<std::string> expected{"connected"};
    for (const auto& f : frames) {
        if (f.IsRequest)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "rx %X ext %d ", f.Id, f.Dlc);
        std::string text = line;
        for (int i = 0; i < f.Dlc; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", f.Data[i]);
            text += hex;
        }
        expected.push_back(text);
    }
    expected.push_back("received 18");
    expected.push_back("sent 20");
    expected.push_back("done");
    EXPECT_EQ(Lines(out), expected);

    // What the adapter saw: the hello, python-can's frames exactly, the 29-bit 123 as 11-bit,
    // the second hello.
    ASSERT_TRUE(WaitUntil([&] {
        size_t n = 0;
        for (const auto& p : Sim->GetReceivedPackets())
            n += p.IsService ? 0 : 1;
        return n >= 21;
    }));
    const std::vector<TCanFrame> got = Sim->GetReceivedFrames();
    ASSERT_EQ(got.size(), 21u);
    EXPECT_EQ(got.front().Id, HelloId);
    size_t k = 1;
    for (int dlc = 0; dlc <= 8; ++dlc) {
        for (const TCanFrame& want : {Numbered(0x400 + dlc, true, false, dlc),
                                      Numbered(0x1A000000 + dlc, false, false, dlc)}) {
            SCOPED_TRACE(k);
            const TCanFrame& f = got[k++];
            EXPECT_EQ(f.Id, want.Id);
            EXPECT_EQ(f.IsStandard, want.IsStandard);
            EXPECT_FALSE(f.IsRequest);
            EXPECT_EQ(f.Dlc, dlc);
            for (int i = 0; i < dlc; ++i)
                EXPECT_EQ(f.Data[i], want.Data[i]);
        }
    }
    EXPECT_EQ(got[19].Id, 0x123u);
    EXPECT_TRUE(got[19].IsStandard) << "python-can wrote 123: three digits, 11-bit";
    EXPECT_EQ(got[20].Id, HelloId);

    // Every connection and disconnection logged with the client's address.
    EXPECT_TRUE(WaitForErr("disconnected: it closed the connection"));
    const std::string err = Err();
    EXPECT_NE(err.find("pelmora-socketcand: listening on 127.0.0.1:" + std::to_string(port) +
                       ": programs on this machine only"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("socketcand: 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find(" connected (1 client)"), std::string::npos) << err;

    ASSERT_EQ(kill(Server, SIGTERM), 0);
    EXPECT_EQ(WaitExit(Server, 10000), 0) << Err();
    Server = -1;
    EXPECT_TRUE(Sim->WaitForListening(false, 3000));
}

// python-can 4.1 drops the character after the last whole message of each read; the blank
// and line feed after every message make that a separator, so a long run of frames arrives
// whole.
TEST_F(SocketcandProgram, PythonCanGetsEveryFrameOfALongRun) {
    if (!PythonImports("can, can.interfaces.socketcand"))
        GTEST_SKIP() << "python3-can is not installed for /usr/bin/python3";
    constexpr int Count = 20000;
    TAdapterSimOptions options;
    options.AnswerRemote = false;
    options.KeepSentFrames = false;
    options.KeepReceived = false;
    options.FramesPerSecond = 4000; // about a loaded 500 kbit/s bus
    options.MaxFrames = Count;
    Sim = std::make_unique<TAdapterSimulator>(options);
    TAdapterSimulator* sim = Sim.get();
    Sim->SetOnReceived([sim](const TSimPacket& packet) {
        if (!packet.IsService && packet.Frame.Id == HelloId)
            sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    });
    const uint16_t port = StartServer({});
    ASSERT_NE(port, 0);
    pid_t python = Spawn({Python, PELMORA_SOCKETCAND_PYTHON_CLIENT, std::to_string(port), "flood",
                          std::to_string(Count)},
                         Dir.File("python.out"), Dir.File("python.err"));
    ASSERT_GT(python, 0);
    ASSERT_EQ(WaitExit(python, 60000), 0) << TTempProgramDir::Read(Dir.File("python.err"));
    EXPECT_EQ(TTempProgramDir::Read(Dir.File("python.out")),
              "flood got " + std::to_string(Count) + " missing 0\n")
        << Err();
}

TEST_F(SocketcandProgram, ALostAdapterIsToldAndTheChannelOpensAgainWhenItIsBack) {
    const uint16_t port = StartServer({"--read-only"});
    ASSERT_NE(port, 0);
    TSocketcandTestClient client(port);
    ASSERT_EQ(client.Exchange("< open can0 >< rawmode >", 3),
              (std::vector<std::string>{"< hi >", "< ok >", "< ok >"}));
    EXPECT_EQ(
        client.Exchange("< send 123 0 >", 1),
        std::vector<std::string>{"< error this server is read-only: nothing goes to the bus >"});
    Sim->Disconnect();
    const auto told = client.Exchange("", 1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("< error The adapter on " + Sim->GetPortName() + " is gone", 0), 0u)
        << told[0];
    std::string error;
    ASSERT_TRUE(Sim->Reconnect(&error)) << error;
    ASSERT_TRUE(WaitForErr("pelmora-socketcand: the channel is open again")) << Err();
    Sim->InjectFrame(MakeFrame(0x55, true, false, {0x55}), false);
    const auto frames = client.Exchange("", 1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 12), "< frame 055 ");
    EXPECT_EQ(frames[0].substr(frames[0].size() - 5), " 55 >");
}

// Bad usage ends with status 2 before any port is opened: the problem on the first line of
// stderr, an empty line, then the usage text.
TEST(SocketcandUsage, BadUsageNamesTheProblemAndExits2) {
    TTempProgramDir dir("pelmora-socketcand-usage");
    const struct {
        std::vector<std::string> Args;
        const char* Problem;
    } cases[] = {
        {{}, "--port is required"},
        {{"--read-only"}, "--port is required"},
        {{"--port", "COM1", "--listen"}, "--listen needs a value"},
        {{"--port", "COM1", "--listen", "localhost:29536"},
         "--listen needs an IPv4 address and port, for example 127.0.0.1:29536"},
        {{"--port", "COM1", "--listen", "127.0.0.1:70000"},
         "--listen needs an IPv4 address and port, for example 127.0.0.1:29536"},
        {{"--port", "COM1", "--allow", "10.1.2.3/8"},
         "--allow needs a network such as 192.168.1.0/24 or one address (no bits set past the "
         "prefix)"},
        {{"--port", "COM1", "--allow", "10.0.0.0/40"}, "--allow needs a network"},
        {{"--port", "COM1", "--max-clients", "0"}, "--max-clients needs a number from 1 to 64"},
        {{"--port", "COM1", "--max-clients", "65"}, "--max-clients needs a number from 1 to 64"},
        {{"--port", "COM1", "--rate", "0"}, "--rate needs a bit rate in bit/s, for example 250000"},
        {{"--port", "COM1", "--read-only=yes"}, "unknown argument --read-only=yes"},
        {{"--port", "COM1", "extra"}, "unexpected argument extra"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{PELMORA_SOCKETCAND_PATH};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        pid_t pid = Spawn(argv, dir.File("out"), dir.File("err"));
        ASSERT_GT(pid, 0);
        EXPECT_EQ(WaitExit(pid, 10000), 2) << c.Problem;
        const std::string expected = std::string("pelmora-socketcand: ") + c.Problem;
        const std::string err = TTempProgramDir::Read(dir.File("err"));
        EXPECT_EQ(err.substr(0, expected.size()), expected);
        EXPECT_NE(err.find("\n\nUsage: pelmora-socketcand --port NAME"), std::string::npos);
        EXPECT_EQ(TTempProgramDir::Read(dir.File("out")), "") << c.Problem;
    }
    pid_t pid = Spawn({PELMORA_SOCKETCAND_PATH, "--help"}, dir.File("out"), dir.File("err"));
    EXPECT_EQ(WaitExit(pid, 10000), 0);
    EXPECT_NE(TTempProgramDir::Read(dir.File("out")).find("--allow CIDR"), std::string::npos);
    // A port that is not there: status 1 before anything listens.
    pid = Spawn({PELMORA_SOCKETCAND_PATH, "--port", "COM250"}, dir.File("out"), dir.File("err"));
    EXPECT_EQ(WaitExit(pid, 10000), 1);
    EXPECT_EQ(TTempProgramDir::Read(dir.File("out")), "");
}
