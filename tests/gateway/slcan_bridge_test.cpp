// The gateway in-process: a host on the pseudo-terminal, the bridge, the engine and the
// simulated adapter on its own pseudo-terminal.
#include "gateway/slcan_bridge.h"
#include "gateway/slcan_pty.h"
#include "platform/tick.h"
#include "session/channel_session.h"
#include "slcan_host.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class SlcanBridge : public ::testing::Test {
protected:
    void TearDown() override {
        Host.reset();
        Pty.reset();
        Bridge.reset();
        Manager.reset();
        Sim.reset();
    }

    void Start(TAdapterSimOptions simOptions = {}, TSlcanBridgeOptions options = {},
               const std::string& link = "") {
        Sim = std::make_unique<TAdapterSimulator>(simOptions);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Manager = std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>(false));
        Manager->PortName = Sim->GetPortName();
        Bridge = std::make_unique<TSlcanBridge>(*Manager, options);
        Pty = std::make_unique<TSlcanPty>(*Bridge);
        ASSERT_TRUE(Pty->Start(link, &error)) << error;
        Host = std::make_unique<TSlcanTestHost>(Pty->DevicePath());
        ASSERT_TRUE(Host->IsOpen());
    }

    // Writes `commands` and reads `answers` pieces (each ending in CR or BEL).
    std::vector<std::string> Exchange(const std::string& commands, size_t answers) {
        Host->Write(commands);
        EXPECT_TRUE(Host->ReadUntil([answers](const std::string& r) {
            return TSlcanTestHost::Pieces(r).size() >= answers;
        })) << "received so far: "
            << Host->Received;
        return TSlcanTestHost::Pieces(Host->Take());
    }

    std::vector<int32_t> RatePackets() {
        std::vector<int32_t> rates;
        for (const auto& p : Sim->GetReceivedPackets())
            if (p.IsService && p.Frame.Id == 0x01FFFED0)
                rates.push_back(static_cast<int32_t>(p.Frame.Data[0] | p.Frame.Data[1] << 8 |
                                                     p.Frame.Data[2] << 16 |
                                                     p.Frame.Data[3] << 24));
        return rates;
    }

    TTempProgramDir Dir{"pelmora-slcan"};
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TChannelSession> Manager;
    std::unique_ptr<TSlcanBridge> Bridge;
    std::unique_ptr<TSlcanPty> Pty;
    std::unique_ptr<TSlcanTestHost> Host;
};

} // namespace

TEST_F(SlcanBridge, OpensOnceAtTheHostsRateAndAnswersAsALawicelDevice) {
    Start();
    // As python-can opens: close, rate, open twice; then queries and a frame before the
    // open to see it refused.
    auto answers = Exchange("t1230\rC\rS6\rO\rO\rV\rv\rN\rF\rZ1\rZ0\rs031C\rX\r", 13);
    EXPECT_EQ(answers, (std::vector<std::string>{"\a", "\r", "\r", "\r", "\r", "V0100\r", "v0100\r",
                                                 "NPM01\r", "F00\r", "\r", "\r", "\a", "\a"}));
    EXPECT_TRUE(Bridge->IsOpen());
    // One opening: the initialisation and one bit-rate packet, at the host's rate.
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    EXPECT_EQ(Sim->GetReceivedCount(), 2u);
    EXPECT_EQ(RatePackets(), (std::vector<int32_t>{500000}));
    EXPECT_TRUE(Sim->GetReceivedFrames().empty()) << "the frame before O reached the adapter";
    // The host takes the frames as they come: the reader holds none up as on a busy line.
    EXPECT_TRUE(Manager->FramesPassedOn());
    Host.reset();
    Pty.reset(); // it holds the bridge
    Bridge.reset();
    EXPECT_FALSE(Manager->FramesPassedOn());
}

TEST_F(SlcanBridge, FramesFromTheHostKeepTheirFormatWhateverTheChannelMode) {
    for (uint8_t mode : {0, 1}) {
        SCOPED_TRACE("channel mode " + std::to_string(mode));
        TSlcanBridgeOptions options;
        options.Mode = mode;
        // The adapter's answer to the remote frames would reach the host among the answers.
        TAdapterSimOptions simOptions;
        simOptions.AnswerRemote = false;
        Start(simOptions, options);
        ASSERT_EQ(Exchange("O\r", 1), std::vector<std::string>{"\r"});
        ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
        Sim->ClearReceived();
        auto answers = Exchange("t0000\rt7FF81122334455667788\rT1FFFFFFF3AABBCC\r"
                                "T000000011FE\rr1238\rR0000ABCD0\r",
                                6);
        EXPECT_EQ(answers, (std::vector<std::string>{"z\r", "z\r", "Z\r", "Z\r", "z\r", "Z\r"}));
        ASSERT_TRUE(Sim->WaitForReceived(6, 2000));
        auto frames = Sim->GetReceivedFrames();
        ASSERT_EQ(frames.size(), 6u);
        struct Expect {
            uint32_t Id;
            bool Standard;
            bool Remote;
            int32_t Dlc;
            std::vector<uint8_t> Data;
        };
        const Expect expected[] = {
            {0x000, true, false, 0, {}},
            {0x7FF, true, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
            {0x1FFFFFFF, false, false, 3, {0xAA, 0xBB, 0xCC}},
            {0x00000001, false, false, 1, {0xFE}},
            {0x123, true, true, 8, {}},
            {0x0000ABCD, false, true, 0, {}},
        };
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i].Id, expected[i].Id);
            EXPECT_EQ(frames[i].IsStandard, expected[i].Standard);
            EXPECT_EQ(frames[i].IsRequest, expected[i].Remote);
            EXPECT_EQ(frames[i].Dlc, expected[i].Dlc);
            for (size_t b = 0; b < expected[i].Data.size(); ++b)
                EXPECT_EQ(frames[i].Data[b], expected[i].Data[b]);
        }
        EXPECT_EQ(Bridge->FramesFromHost(), 6u);
        TearDown();
    }
}

TEST_F(SlcanBridge, ListenOnlyAndClosedChannelRefuseFramesAndSendNothing) {
    TAdapterSimOptions simOptions;
    simOptions.AnswerRemote = false;
    Start(simOptions);
    EXPECT_EQ(Exchange("L\rt1230\rr1230\rL\r", 4),
              (std::vector<std::string>{"\r", "\a", "\a", "\r"}));
    EXPECT_TRUE(Bridge->IsListenOnly());
    // Closing twice is fine; a frame after the close is refused.
    EXPECT_EQ(Exchange("C\rC\rT000000010\r", 3), (std::vector<std::string>{"\r", "\r", "\a"}));
    EXPECT_FALSE(Bridge->IsOpen());
    ASSERT_TRUE(Sim->WaitForListening(false, 2000));
    EXPECT_TRUE(Sim->GetReceivedFrames().empty());
    EXPECT_EQ(Sim->GetReceivedCount(), 2u) << "only the opening's own two packets";
}

TEST_F(SlcanBridge, EveryRateTakesEffectAtTheNextOpening) {
    TSlcanBridgeOptions options;
    options.Rate = 83333; // the command line's rate, until an S command
    Start({}, options);
    ASSERT_EQ(Exchange("O\r", 1), std::vector<std::string>{"\r"});
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    EXPECT_EQ(Sim->GetRate(), 83333);
    // S while open changes nothing until the channel opens again.
    ASSERT_EQ(Exchange("S8\r", 1), std::vector<std::string>{"\r"});
    EXPECT_EQ(RatePackets(), (std::vector<int32_t>{83333}));
    std::vector<int32_t> expected{83333};
    for (int i = 0; i <= 8; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(Exchange("C\r", 1), std::vector<std::string>{"\r"});
        ASSERT_TRUE(Sim->WaitForListening(false, 2000));
        ASSERT_EQ(Exchange("S" + std::to_string(i) + "\rO\r", 2),
                  (std::vector<std::string>{"\r", "\r"}));
        expected.push_back(slcan::Rates[i]);
        ASSERT_TRUE(WaitUntil([&] { return RatePackets().size() == expected.size(); }, 3000));
        EXPECT_EQ(Sim->GetRate(), slcan::Rates[i]);
    }
    EXPECT_EQ(RatePackets(), expected);
}

TEST_F(SlcanBridge, ReceivedFramesReachTheHostWithTimeStampsWhenAsked) {
    Start();
    ASSERT_EQ(Exchange("Z1\rO\r", 2), (std::vector<std::string>{"\r", "\r"}));
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    TCanFrame f;
    f.Id = 0x321;
    f.Dlc = 3;
    f.Data = {0x01, 0xA5, 0xFF};
    Sim->InjectFrame(f, false);
    f.Id = 0x18FEF100;
    f.IsRequest = true;
    f.Dlc = 2;
    Sim->InjectFrame(f, true);
    auto lines = Exchange("", 2);
    ASSERT_EQ(lines.size(), 2u);
    uint32_t now = platform::GetTickCount() % 60000;
    ASSERT_EQ(lines[0].size(), std::string("t321301A5FF0000\r").size()) << lines[0];
    EXPECT_EQ(lines[0].substr(0, 11), "t321301A5FF");
    ASSERT_EQ(lines[1].size(), std::string("R18FEF10020000\r").size()) << lines[1];
    EXPECT_EQ(lines[1].substr(0, 10), "R18FEF1002");
    for (const auto& line : lines) {
        uint32_t stamp =
            static_cast<uint32_t>(std::stoul(line.substr(line.size() - 5, 4), nullptr, 16));
        EXPECT_LT(stamp, 60000u);
        uint32_t age = (now + 60000 - stamp) % 60000;
        EXPECT_LT(age, 2000u) << "stamp " << stamp << " now " << now;
    }
    // Z0: plain lines again.
    ASSERT_EQ(Exchange("Z0\r", 1), std::vector<std::string>{"\r"});
    f.Id = 0x7;
    f.IsRequest = false;
    f.Dlc = 0;
    Sim->InjectFrame(f, false);
    EXPECT_EQ(Exchange("", 1), std::vector<std::string>{"t0070\r"});
    EXPECT_EQ(Bridge->FramesToHost(), 3u);
}

TEST_F(SlcanBridge, HostThatNeverReadsCostsOnlyDroppedFrames) {
    TAdapterSimOptions simOptions;
    simOptions.Paced = false;
    simOptions.MaxFrames = 30000;
    simOptions.KeepSentFrames = false;
    TSlcanBridgeOptions options;
    options.MaxQueuedFrames = 256;
    simOptions.Traffic = TAdapterSimOptions::TTraffic::None;
    Start(simOptions, options);
    Host->Write("O\r");
    // The flood begins once the channel is open, so that every frame reaches the bridge
    // (the engine passes on no frame that comes during the opening handshake). The host
    // reads nothing while it comes.
    ASSERT_TRUE(WaitUntil([&] { return Bridge->IsOpen(); }));
    Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    ASSERT_TRUE(Sim->WaitForSent(30000, 20000));
    ASSERT_TRUE(WaitUntil([&] {
        return Bridge->FramesToHost() + Bridge->DroppedFrames() == 30000;
    })) << Bridge->FramesToHost()
        << " + " << Bridge->DroppedFrames();
    EXPECT_GT(Bridge->DroppedFrames(), 0u);
    // The gateway still takes the host's commands: a frame reaches the adapter.
    Host->Write("t5551AA\rF\rF\r");
    ASSERT_TRUE(WaitUntil([&] { return !Sim->GetReceivedFrames().empty(); }));
    EXPECT_EQ(Sim->GetReceivedFrames()[0].Id, 0x555u);
    // Now the host reads: every frame line queued, then the answers, the first status with
    // the overrun flag and the second without it.
    ASSERT_TRUE(Host->ReadUntil(
        [](const std::string& r) {
            return r.size() >= 4 && r.compare(r.size() - 4, 4, "F00\r") == 0;
        },
        10000))
        << Host->Received.size() << " bytes";
    auto pieces = TSlcanTestHost::Pieces(Host->Take());
    uint64_t frameLines = 0;
    for (const auto& p : pieces)
        frameLines += p[0] == 't' ? 1 : 0;
    EXPECT_EQ(frameLines, Bridge->FramesToHost());
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[pieces.size() - 3], "z\r");
    EXPECT_EQ(pieces[pieces.size() - 2], "F08\r");
    EXPECT_EQ(pieces[pieces.size() - 1], "F00\r");
}

TEST_F(SlcanBridge, LinkPointsAtTheDeviceAndGoesAtStop) {
    std::string link = Dir.File("slcan-link");
    Start({}, {}, link);
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), Pty->DevicePath());
    // A second host through the link gets the same device.
    TSlcanTestHost second(link);
    ASSERT_TRUE(second.IsOpen());
    Pty->Stop();
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // A regular file in the way is never replaced.
    TTempProgramDir::Write(link, "keep");
    TSlcanPty other(*Bridge);
    std::string error;
    EXPECT_FALSE(other.Start(link, &error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    EXPECT_EQ(TTempProgramDir::Read(link), "keep");
}

TEST_F(SlcanBridge, LinesAreTakenAsAnAdapterTakesThem) {
    TAdapterSimOptions simOptions;
    simOptions.AnswerRemote = false;
    Start(simOptions);
    ASSERT_EQ(Exchange("O\r", 1), std::vector<std::string>{"\r"});
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    Sim->ClearReceived();
    const struct {
        const char* Bytes;
        const char* Answer;
        int64_t Id; // reaching the adapter; -1: nothing does
    } cases[] = {
        {"T200000001AA\r", "\a", -1}, // would be 00000000, the highest priority
        {"T400001231AA\r", "\a", -1},        {"TFFFFFFFF0\r", "\a", -1},
        {"T1FFFFFFF0\r", "Z\r", 0x1FFFFFFF}, {"t1231BB\n", "z\r", 0x123}, // LF alone ends the line
        {"t4561CC\r\n", "z\r", 0x456},       {"t7891DD\n\r", "z\r", 0x789},
    };
    size_t frames = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.Bytes)));
        EXPECT_EQ(Exchange(c.Bytes, 1), std::vector<std::string>{c.Answer});
        if (c.Id < 0)
            continue;
        ++frames;
        ASSERT_TRUE(WaitUntil([&] { return Sim->GetReceivedFrames().size() == frames; }));
        EXPECT_EQ(Sim->GetReceivedFrames().back().Id, static_cast<uint32_t>(c.Id));
    }
    // Nothing else reached the adapter, and nothing more is answered.
    EXPECT_EQ(Exchange("V\r", 1), std::vector<std::string>{"V0100\r"});
    EXPECT_EQ(Sim->GetReceivedFrames().size(), frames);
}

TEST_F(SlcanBridge, LostAdapterRefusesFramesUntilOpenedAgain) {
    TAdapterSimOptions simOptions;
    simOptions.AnswerRemote = false;
    Start(simOptions);
    ASSERT_EQ(Exchange("O\rF\r", 2), (std::vector<std::string>{"\r", "F00\r"}));
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    Sim->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Manager->LinkState().Lost; }));
    // Frames are refused and the status says so, also after a second look.
    EXPECT_EQ(Exchange("t1231AA\rT000001231AA\rF\rF\r", 4),
              (std::vector<std::string>{"\a", "\a", "F80\r", "F80\r"}));
    EXPECT_TRUE(Bridge->IsLost());
    EXPECT_FALSE(Bridge->IsOpen());
    // While the adapter is still gone, O fails.
    EXPECT_EQ(Exchange("O\r", 1), std::vector<std::string>{"\a"});
    std::string error;
    ASSERT_TRUE(Sim->Reconnect(&error)) << error;
    // O alone opens the channel again: frames both ways, the status clear.
    EXPECT_EQ(Exchange("O\rt1231AA\rF\r", 3), (std::vector<std::string>{"\r", "z\r", "F00\r"}));
    EXPECT_TRUE(Bridge->IsOpen());
    EXPECT_FALSE(Bridge->IsLost());
    ASSERT_TRUE(WaitUntil([&] { return !Sim->GetReceivedFrames().empty(); }));
    EXPECT_EQ(Sim->GetReceivedFrames().back().Id, 0x123u);
    TCanFrame f;
    f.Id = 0x321;
    f.Dlc = 1;
    f.Data[0] = 0x5A;
    Sim->InjectFrame(f, false);
    EXPECT_EQ(Exchange("", 1), std::vector<std::string>{"t32115A\r"});
}

// A simulator that floods, unpaced, `frames` frames once its traffic is switched on, and
// keeps no copy of them.
static TAdapterSimOptions FloodOf(uint64_t frames) {
    TAdapterSimOptions options;
    options.Paced = false;
    options.MaxFrames = frames;
    options.KeepSentFrames = false;
    options.KeepReceived = false;
    options.Traffic = TAdapterSimOptions::TTraffic::None;
    return options;
}

// A host that reads slowly under a flood: the pseudo-terminal fills again and again, so the
// frames go now on the engine's reader, now (the rest of a write, and what came meanwhile)
// on the writer; the host still gets whole lines, each frame once and in order, and what
// it missed is counted as dropped.
TEST_F(SlcanBridge, SlowHostUnderAFloodGetsWholeLinesInOrder) {
    constexpr uint64_t Frames = 60000;
    Start(FloodOf(Frames));
    ASSERT_EQ(Exchange("O\r", 1), std::vector<std::string>{"\r"});
    Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    // About 2 KB every 2 ms, far slower than the flood, until the flood is over.
    std::size_t wanted = 0;
    while (Bridge->FramesToHost() + Bridge->DroppedFrames() < Frames && wanted < (32u << 20)) {
        wanted += 2048;
        Host->ReadBytes(wanted, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return Bridge->FramesToHost() + Bridge->DroppedFrames() == Frames; }, 20000))
        << Bridge->FramesToHost() << " + " << Bridge->DroppedFrames();
    const uint64_t toHost = Bridge->FramesToHost();
    // t, three identifier digits, the DLC, 16 data digits, CR.
    constexpr std::size_t LineSize = 22;
    ASSERT_TRUE(Host->ReadBytes(toHost * LineSize, 20000))
        << Host->Received.size() << " of " << toHost * LineSize << " bytes";
    const std::string received = Host->Take();
    EXPECT_EQ(received.size(), toHost * LineSize);
    EXPECT_GT(Bridge->DroppedFrames(), 0u) << "the host kept up: nothing was left to the writer";
    int64_t previous = -1;
    uint64_t lines = 0;
    for (const auto& line : TSlcanTestHost::Pieces(received)) {
        ASSERT_EQ(line.size(), LineSize) << "line " << lines << ": " << line;
        ASSERT_EQ(line.substr(0, 1), "t") << line;
        ASSERT_EQ(line[4], '8') << line;
        // The frame counter, the data bytes least significant first.
        int64_t counter = 0;
        for (int b = 7; b >= 0; --b)
            counter = counter << 8 | std::stoll(line.substr(5 + 2 * b, 2), nullptr, 16);
        ASSERT_GT(counter, previous) << "line " << lines;
        ASSERT_EQ(std::stoul(line.substr(1, 3), nullptr, 16),
                  (0x100u + static_cast<uint64_t>(counter) % 8) & 0x7FF)
            << line;
        previous = counter;
        ++lines;
    }
    EXPECT_EQ(lines, toHost);
}

// A host that opens the device, opens the channel, reads nothing under a flood and goes;
// the next host's first byte begins a line and every line it reads is whole.
TEST_F(SlcanBridge, AbandonedFloodLeavesBoundedMemoryAndTheNextHostWholeLines) {
    constexpr uint64_t Frames = 150000;
    Start(FloodOf(Frames));
    Host->Write("O\r");
    ASSERT_TRUE(WaitUntil([&] { return Bridge->IsOpen(); }));
    Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    ASSERT_TRUE(Sim->WaitForSent(Frames, 30000));
    ASSERT_TRUE(WaitUntil(
        [&] { return Bridge->FramesToHost() + Bridge->DroppedFrames() == Frames; }, 10000));
    EXPECT_GT(Bridge->DroppedFrames(), 0u);
    // What the gateway keeps for a host that never reads is bounded, the engine's trace
    // included (it held every frame while the writer waited).
    EXPECT_LE(Manager->TraceList().GetCount(), 65536);

    Host.reset();
    ASSERT_TRUE(WaitUntil([&] { return Pty->HostCount() == 0; }));
    TSlcanTestHost next(Pty->DevicePath());
    ASSERT_TRUE(next.IsOpen());
    ASSERT_TRUE(WaitUntil([&] { return Pty->HostCount() == 1; }));
    // The flood is over; a few frames more, then the version as the last line.
    TCanFrame f;
    f.Id = 0x222;
    f.Dlc = 2;
    for (int i = 0; i < 3; ++i)
        Sim->InjectFrame(f, false);
    ASSERT_TRUE(
        WaitUntil([&] { return Bridge->FramesToHost() + Bridge->DroppedFrames() == Frames + 3; }));
    next.Write("V\r");
    ASSERT_TRUE(next.ReadUntil([](const std::string& r) {
        return r.size() >= 6 && r.compare(r.size() - 6, 6, "V0100\r") == 0;
    })) << next.Received.substr(0, 64);
    auto pieces = TSlcanTestHost::Pieces(next.Received);
    ASSERT_GE(pieces.size(), 4u);
    EXPECT_EQ(pieces.size(), 4u) << "only what came after the host opened: " << pieces[0];
    for (size_t i = 0; i + 1 < pieces.size(); ++i)
        EXPECT_EQ(pieces[i], "t22220000\r") << i;
}
