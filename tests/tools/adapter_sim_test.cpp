#include "tools/adapter_sim.h"

#include "link/packet_parser.h"
#include "link/wire_packets.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <poll.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Traffic = TAdapterSimOptions::TTraffic;

namespace {

constexpr uint32_t InitId = 0x01FFFEFF;
constexpr uint32_t RateId = 0x01FFFED0;
constexpr uint32_t WaitMs = 3000; // bound for conditions that come within milliseconds

// Each test makes a program directory of its own, so tests running at once never share a
// ports/ folder or a COM number.

// The monitor's side of the line: opens the alias, writes packets, collects what arrives.
class TestMonitor {
public:
    explicit TestMonitor(const fs::path& alias) {
        Fd = open(alias.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        Parser.SetOnFrame([this](const TCanFrame& f) { Frames.push_back(f); });
        Parser.SetOnServiceFrame([this](const TCanFrame& f) { Services.push_back(f); });
    }
    ~TestMonitor() { Close(); }
    void Close() {
        if (Fd >= 0)
            close(Fd);
        Fd = -1;
    }
    bool IsOpen() const { return Fd >= 0; }

    void Send(const TPelmoraPacketCustom& packet) {
        ASSERT_EQ(write(Fd, packet.Bytes.data(), static_cast<size_t>(packet.GetSize())),
                  packet.GetSize());
    }
    void SendInit() { Send(TPelmoraPacketInit()); }
    void SendRate(int32_t rate) {
        TCanSettings settings;
        settings.Rate = rate;
        Send(TPelmoraPacketSetRate(settings));
    }
    void SendFrame(uint32_t id, bool extended, bool remote, int32_t dlc = 0) {
        TCanFrame frame;
        frame.Id = id;
        frame.IsRequest = remote;
        frame.Dlc = dlc;
        TCanSettings settings;
        settings.Mode = extended ? 1 : 0;
        Send(TPelmoraPacketFrame(frame, settings));
    }

    // Reads and parses until `done` holds or `timeoutMs` passes. false on time-out or when
    // the line failed (LineFailed).
    bool ReadUntil(const std::function<bool()>& done, uint32_t timeoutMs = WaitMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        uint8_t buffer[4096];
        while (!done()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{Fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            ssize_t n = read(Fd, buffer, sizeof buffer);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0) {
                LineFailed = true; // end of file or an error such as EIO
                return false;
            }
            for (ssize_t i = 0; i < n; ++i)
                Parser.PushByte(buffer[i]);
        }
        return true;
    }

    int Fd = -1;
    bool LineFailed = false;
    TPelmoraPacketParser Parser;
    std::vector<TCanFrame> Frames;
    std::vector<TCanFrame> Services;
};

TAdapterSimOptions Options(Traffic traffic = Traffic::None) {
    TAdapterSimOptions options;
    options.Traffic = traffic;
    return options;
}

void ExpectSameFrames(const std::vector<TCanFrame>& sent, const std::vector<TCanFrame>& got) {
    ASSERT_EQ(sent.size(), got.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].Id, got[i].Id);
        EXPECT_EQ(sent[i].Dlc, got[i].Dlc);
        EXPECT_EQ(sent[i].Data, got[i].Data);
        EXPECT_EQ(sent[i].IsRequest, got[i].IsRequest);
        EXPECT_EQ(sent[i].IsStandard, got[i].IsStandard);
    }
}

} // namespace

TEST(AdapterSimAlias, TakesTheLowestFreeNumberAndKeepsOtherEntries) {
    TTempProgramDir dir{"pelmora-sim-test"};
    fs::create_directories(fs::path(dir.Ports()));
    std::ofstream(fs::path(dir.Ports()) / "COM1") << "not a link";
    fs::create_symlink("/dev/serial/by-id/usb-unplugged-if00", fs::path(dir.Ports()) / "COM2");
    fs::create_symlink("/dev/pts/987654",
                       fs::path(dir.Ports()) / "COM3"); // left by a simulator gone

    TAdapterSimulator first(Options()), second(Options());
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(first.GetPortName(), "COM3");
    EXPECT_EQ(second.GetPortName(), "COM4");
    EXPECT_EQ(fs::read_symlink(fs::path(dir.Ports()) / "COM4").string(), second.GetDevicePath());
    EXPECT_TRUE(fs::exists(second.GetDevicePath()));

    first.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir.Ports()) / "COM3")));
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir.Ports()) / "COM1"));
    EXPECT_TRUE(fs::is_symlink(fs::path(dir.Ports()) / "COM2"));
    second.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir.Ports()) / "COM4")));
}

TEST(AdapterSimAlias, GivenNames) {
    TTempProgramDir dir{"pelmora-sim-test"};
    fs::create_directories(fs::path(dir.Ports()));
    std::ofstream(fs::path(dir.Ports()) / "COM1") << "not a link";
    fs::create_symlink("/dev/serial/by-id/usb-unplugged-if00", fs::path(dir.Ports()) / "COM2");
    fs::create_symlink("/dev/pts/987654", fs::path(dir.Ports()) / "COM950");

    struct Case {
        std::string Name;
        bool Ok;
    } cases[] = {{"COM1", false},
                 {"COM2", false},
                 {"a/b", false},
                 {"..", false},
                 {std::string("COM952\0x", 8), false}, // would make ports/COM952
                 {"COM950", true},
                 {"COM951", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAdapterSimOptions options;
        options.PortName = c.Name;
        TAdapterSimulator sim(options);
        std::string error;
        ASSERT_EQ(sim.Start(&error), c.Ok) << error;
        if (c.Ok) {
            EXPECT_EQ(sim.GetPortName(), c.Name);
            EXPECT_EQ(fs::read_symlink(fs::path(dir.Ports()) / c.Name).string(),
                      sim.GetDevicePath());
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_TRUE(fs::is_regular_file(fs::path(dir.Ports()) / "COM1"));
    EXPECT_EQ(fs::read_symlink(fs::path(dir.Ports()) / "COM2"),
              "/dev/serial/by-id/usb-unplugged-if00");
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(dir.Ports()) / "COM952")));
}

TEST(AdapterSim, AnswersTheServicePacketsAsConfigured) {
    struct Case {
        bool Silent;
        bool NoRateReply;
        std::vector<uint32_t> Replies;
    } cases[] = {{false, false, {InitId, RateId}}, {false, true, {InitId}}, {true, false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "silent " << c.Silent << " no rate " << c.NoRateReply);
        TTempProgramDir dir{"pelmora-sim-test"};
        TAdapterSimOptions options;
        options.Silent = c.Silent;
        options.NoRateReply = c.NoRateReply;
        TAdapterSimulator sim(options);
        ASSERT_TRUE(sim.Start());
        TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
        ASSERT_TRUE(monitor.IsOpen());

        monitor.SendInit();
        monitor.SendRate(125000);
        // Answers go out in order: once the remote frame is answered, every service reply
        // there was to be has arrived.
        monitor.SendFrame(0x321, false, true, 1);
        ASSERT_TRUE(monitor.ReadUntil([&] { return !monitor.Frames.empty(); }));

        std::vector<uint32_t> replies;
        for (const auto& f : monitor.Services)
            replies.push_back(f.Id);
        EXPECT_EQ(replies, c.Replies);
        EXPECT_EQ(sim.GetRate(), 125000);

        auto received = sim.GetReceivedPackets();
        ASSERT_EQ(received.size(), 3u);
        TPelmoraPacketInit init;
        EXPECT_EQ(received[0].Bytes,
                  std::vector<uint8_t>(init.Bytes.begin(), init.Bytes.begin() + init.GetSize()));
        EXPECT_EQ(received[0].FormatLine(), "rx service 01FFFEFF [8] 00 00 00 80 00 00 00 00 init");
        EXPECT_EQ(received[1].FormatLine(),
                  "rx service 01FFFED0 [4] 48 E8 01 00 00 00 00 00 bit rate 125000");
        EXPECT_EQ(received[2].FormatLine(), "rx frame 321 std remote [1] 00 00 00 00 00 00 00 00");
    }
}

TEST(AdapterSim, AnswersRemoteFramesWithADataFrameOfTheSameIdentifier) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options());
    ASSERT_TRUE(sim.Start());
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    monitor.SendFrame(0x7DF, false, true, 3);
    monitor.SendFrame(0x18DA00F1, true, true, 0);
    monitor.SendFrame(0x100, false, false, 2); // a data frame is not answered
    monitor.SendFrame(0x101, false, true, 8);
    ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= 3; }));

    ASSERT_EQ(monitor.Frames.size(), 3u);
    EXPECT_EQ(monitor.Frames[0].Id, 0x7DFu);
    EXPECT_TRUE(monitor.Frames[0].IsStandard);
    EXPECT_EQ(monitor.Frames[0].Dlc, 3);
    EXPECT_EQ(monitor.Frames[1].Id, 0x18DA00F1u);
    EXPECT_FALSE(monitor.Frames[1].IsStandard);
    EXPECT_EQ(monitor.Frames[2].Id, 0x101u);
    for (const auto& f : monitor.Frames)
        EXPECT_FALSE(f.IsRequest);
    // Counted once the write returned, which may be after the monitor read it.
    EXPECT_TRUE(sim.WaitForSent(3, 2000));
    EXPECT_EQ(sim.GetFramesSent(), 3u);
    ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
}

TEST(AdapterSim, InjectedFramesWaitForTheMonitorAndArriveInOrder) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options());
    ASSERT_TRUE(sim.Start());
    TCanFrame a;
    a.Id = 0x0AA; // needs stuffing on the wire
    a.Dlc = 2;
    a.Data = {0xA5, 0x55};
    TCanFrame b;
    b.Id = 0x1ABCDEF0;
    b.Dlc = 8;
    b.Data = {1, 2, 3, 4, 5, 6, 7, 8};
    sim.InjectFrame(a, false); // before anybody has the port open
    sim.InjectFrame(b, true);

    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= 2; }));
    ASSERT_TRUE(sim.WaitForSent(2, WaitMs));
    ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
    EXPECT_TRUE(monitor.Frames[0].IsStandard);
    EXPECT_FALSE(monitor.Frames[1].IsStandard);
}

// A program that only looks at the device (a port list) makes the simulator listen, but the
// channel is open only once a monitor has sent this session's bit rate.
TEST(AdapterSim, TheChannelIsOpenFromTheRateToTheClose) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options());
    ASSERT_TRUE(sim.Start());
    const fs::path alias = fs::path(dir.Ports()) / sim.GetPortName();
    EXPECT_FALSE(sim.IsChannelOpen());

    const int look = open(alias.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(look, 0);
    ASSERT_TRUE(sim.WaitForListening(true, WaitMs));
    EXPECT_FALSE(sim.IsChannelOpen());
    close(look);
    ASSERT_TRUE(sim.WaitForListening(false, WaitMs));

    TestMonitor monitor(alias);
    monitor.SendInit();
    ASSERT_TRUE(sim.WaitForListening(true, WaitMs));
    EXPECT_FALSE(sim.IsChannelOpen());
    monitor.SendRate(250000);
    ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Services.size() >= 2; }));
    EXPECT_TRUE(sim.IsChannelOpen());
    monitor.Close();
    ASSERT_TRUE(sim.WaitForListening(false, WaitMs));
    EXPECT_FALSE(sim.IsChannelOpen());
}

TEST(AdapterSim, ScenarioMixesFormatsKindsAndChangingDataOnceTheRateIsSet) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options(Traffic::Scenario));
    ASSERT_TRUE(sim.Start());
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    monitor.SendInit();
    monitor.SendRate(250000);

    auto seen = [&](auto predicate) {
        return std::any_of(monitor.Frames.begin(), monitor.Frames.end(), predicate);
    };
    auto count0C0 = [&] {
        return std::count_if(monitor.Frames.begin(), monitor.Frames.end(),
                             [](const TCanFrame& f) { return f.Id == 0x0C0; });
    };
    ASSERT_TRUE(monitor.ReadUntil([&] {
        return seen([](auto& f) { return f.IsStandard && !f.IsRequest; }) &&
               seen([](auto& f) { return !f.IsStandard && !f.IsRequest; }) &&
               seen([](auto& f) { return f.IsRequest; }) && count0C0() >= 2;
    }));
    std::vector<std::array<uint8_t, 8>> data;
    for (const auto& f : monitor.Frames) {
        if (f.Id == 0x0C0)
            data.push_back(f.Data);
    }
    EXPECT_NE(data[0], data[1]);
}

TEST(AdapterSim, FloodArrivesWholeAndInOrder) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimOptions options = Options(Traffic::Flood);
    options.Paced = false;
    options.MaxFrames = 3000;
    options.TrafficWaitsForRate = false;
    options.Extended = true;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= 3000; }));
    ASSERT_TRUE(sim.WaitForSent(3000, WaitMs));
    ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
    EXPECT_EQ(monitor.Parser.GetChecksumErrorCount(), 0u);
}

// Paced, the traffic takes the time a 115200-baud line needs for its bytes (10 bits each);
// unpaced writes gather many packets, paced ones never do.
TEST(AdapterSim, PacedTrafficKeepsToTheLineRate) {
    TTempProgramDir dir{"pelmora-sim-test"};
    constexpr uint64_t Frames = 60;
    TAdapterSimOptions options = Options(Traffic::Flood);
    options.MaxFrames = Frames;
    options.TrafficWaitsForRate = false;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    const auto opened = std::chrono::steady_clock::now();
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= Frames; }, 10000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    ASSERT_TRUE(sim.WaitForSent(Frames, WaitMs));
    ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
    // The last packet goes out once the line has carried all the others.
    size_t bytesBeforeLast = 0;
    for (size_t i = 0; i + 1 < monitor.Frames.size(); ++i) {
        TPelmoraPacketFrame packet(monitor.Frames[i], TCanSettings{});
        bytesBeforeLast += static_cast<size_t>(packet.GetSize());
    }
    EXPECT_GE(seconds, 10.0 * static_cast<double>(bytesBeforeLast) / 115200.0);
}

// With paced input, the simulator takes what the monitor writes at the line's rate: a burst
// written at once waits in the pseudo-terminal and arrives whole, in order, no sooner than
// the line could carry it.
TEST(AdapterSim, PacedInputTakesTheMonitorsBytesAtTheLineRate) {
    TTempProgramDir dir{"pelmora-sim-test"};
    constexpr size_t Frames = 60;
    TAdapterSimOptions options = Options();
    options.PacedInput = true;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    ASSERT_TRUE(monitor.IsOpen());
    ASSERT_TRUE(sim.WaitForListening(true, WaitMs));
    size_t bytesBeforeLast = 0;
    const auto written = std::chrono::steady_clock::now();
    for (size_t i = 0; i < Frames; ++i) {
        TCanFrame frame;
        frame.Id = static_cast<uint32_t>(0x100 + i);
        frame.Dlc = 8;
        frame.Data[0] = static_cast<uint8_t>(i);
        TPelmoraPacketFrame packet(frame, TCanSettings{});
        monitor.Send(packet);
        if (i + 1 < Frames)
            bytesBeforeLast += static_cast<size_t>(packet.GetSize());
    }
    ASSERT_TRUE(sim.WaitForReceived(Frames, 10000));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
    EXPECT_GE(seconds, 10.0 * static_cast<double>(bytesBeforeLast) / 115200.0);
    const auto packets = sim.GetReceivedPackets();
    ASSERT_EQ(packets.size(), Frames);
    for (size_t i = 0; i < Frames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(packets[i].IsService);
        EXPECT_EQ(packets[i].Frame.Id, 0x100 + i);
        EXPECT_EQ(packets[i].Frame.Data[0], i);
    }
}

// Paced at a rate of its own, the traffic keeps to it: never faster (the last packet waits
// for its turn) and, at a rate far above the line's, well ahead of what the line would take.
TEST(AdapterSim, PacedAtAGivenRate) {
    struct TCase {
        double FramesPerSecond;
        uint64_t Frames;
    };
    for (const TCase c : {TCase{1000, 120}, TCase{20000, 400}}) {
        SCOPED_TRACE(c.FramesPerSecond);
        TTempProgramDir dir{"pelmora-sim-test"};
        TAdapterSimOptions options = Options(Traffic::Flood);
        options.MaxFrames = c.Frames;
        options.TrafficWaitsForRate = false;
        options.FramesPerSecond = c.FramesPerSecond;
        TAdapterSimulator sim(options);
        ASSERT_TRUE(sim.Start());
        const auto opened = std::chrono::steady_clock::now();
        TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
        ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= c.Frames; }, 10000));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
        ASSERT_TRUE(sim.WaitForSent(c.Frames, WaitMs));
        ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
        EXPECT_GE(seconds, static_cast<double>(c.Frames - 1) / c.FramesPerSecond);
        if (c.FramesPerSecond > 10000) {
            size_t bytes = 0;
            for (const TCanFrame& frame : monitor.Frames)
                bytes += static_cast<size_t>(TPelmoraPacketFrame(frame, TCanSettings{}).GetSize());
            EXPECT_LT(seconds, 10.0 * static_cast<double>(bytes) / 115200.0 / 2);
        }
    }
}

// The flood cycles over as many identifiers as asked, in turn, 11-bit ones wrapping past
// 7FF to 000; an identifier's data changes from one round to the next.
TEST(AdapterSim, FloodCyclesOverTheGivenIdentifiers) {
    struct TCase {
        uint32_t Identifiers;
        bool Extended;
        uint32_t FirstId;
    };
    for (const TCase c :
         {TCase{2048, false, 0x100}, TCase{3, true, 0x18FF0000}, TCase{1, false, 0x100}}) {
        SCOPED_TRACE(c.Identifiers);
        TTempProgramDir dir{"pelmora-sim-test"};
        TAdapterSimOptions options = Options(Traffic::Flood);
        options.Paced = false;
        options.TrafficWaitsForRate = false;
        options.FloodIdentifiers = c.Identifiers;
        options.Extended = c.Extended;
        const uint64_t frames = 2 * c.Identifiers;
        options.MaxFrames = frames;
        TAdapterSimulator sim(options);
        ASSERT_TRUE(sim.Start());
        TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
        ASSERT_TRUE(monitor.ReadUntil([&] { return monitor.Frames.size() >= frames; }));
        std::vector<uint32_t> ids;
        for (uint64_t i = 0; i < frames; ++i) {
            const TCanFrame& frame = monitor.Frames[i];
            const uint32_t expected =
                c.Extended ? c.FirstId + static_cast<uint32_t>(i % c.Identifiers)
                           : (c.FirstId + static_cast<uint32_t>(i % c.Identifiers)) & 0x7FF;
            ASSERT_EQ(frame.Id, expected) << i;
            EXPECT_EQ(frame.IsStandard, !c.Extended);
            if (i >= c.Identifiers) {
                EXPECT_NE(frame.Data, monitor.Frames[i - c.Identifiers].Data) << i;
            }
            ids.push_back(frame.Id);
        }
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        EXPECT_EQ(ids.size(), c.Identifiers);
    }
}

// Noise spoils only the frames the simulator says it spoiled: a packet behind stray bytes,
// a broken checksum or a cut packet still arrives.
TEST(AdapterSim, NoiseLosesOnlyTheFramesItReports) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimOptions options = Options(Traffic::Flood);
    options.Paced = false;
    options.MaxFrames = 3000;
    options.TrafficWaitsForRate = false;
    options.NoisePerPacket = 0.3;
    options.Seed = 7;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    TestMonitor monitor(fs::path(dir.Ports()) / sim.GetPortName());
    ASSERT_TRUE(monitor.ReadUntil([&] {
        return sim.GetFramesSent() + sim.GetLostToNoise() >= 3000 &&
               monitor.Frames.size() >= sim.GetFramesSent();
    }));

    EXPECT_GT(sim.GetLostToNoise(), 300u);
    EXPECT_EQ(sim.GetFramesSent() + sim.GetLostToNoise(), 3000u);
    EXPECT_GT(monitor.Parser.GetChecksumErrorCount(), 0u);
    ExpectSameFrames(sim.GetSentFrames(), monitor.Frames);
}

// What the monitor left unread when it closed the port never reaches its next session.
TEST(AdapterSim, ANewSessionStartsClean) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimOptions options = Options(Traffic::Flood);
    options.Paced = false;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    fs::path alias = fs::path(dir.Ports()) / sim.GetPortName();
    {
        TestMonitor idle(alias);
        idle.SendInit();
        idle.SendRate(250000); // starts the flood; this session never reads it
        ASSERT_TRUE(sim.WaitForSent(200, WaitMs));
    }
    ASSERT_TRUE(sim.WaitForListening(false, WaitMs));
    TestMonitor next(alias);
    next.SendInit();
    next.SendFrame(0x555, false, true, 1); // marker: its answer comes after the init reply
    ASSERT_TRUE(next.ReadUntil([&] { return !next.Frames.empty(); }));
    ASSERT_EQ(next.Services.size(), 1u);
    EXPECT_EQ(next.Services[0].Id, InitId);
    ASSERT_EQ(next.Frames.size(), 1u); // no flood frame: the flood waits for the bit rate
    EXPECT_EQ(next.Frames[0].Id, 0x555u);
}

// A program that closes the port and opens it again at once (pelmora-slcan between two hosts'
// sessions) may have written its initialisation packet before the simulator got to the close:
// the packet is then read with the end of the old session, and still answered in the new one.
TEST(AdapterSim, AnInitWrittenBeforeTheCloseIsSeenIsAnsweredInTheNextSession) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options());
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> held;
    bool holding = true;
    sim.SetOnReceived([&](const TSimPacket& packet) {
        if (!packet.IsService && holding) {
            holding = false;
            held.set_value();
            released.wait(); // the reader thread stays here, behind the events below
        }
    });
    ASSERT_TRUE(sim.Start());
    fs::path alias = fs::path(dir.Ports()) / sim.GetPortName();
    auto first = std::make_unique<TestMonitor>(alias);
    ASSERT_TRUE(sim.WaitForListening(true, WaitMs));
    first->SendFrame(0x123, false, false, 1);
    held.get_future().wait();
    first.reset();
    TestMonitor next(alias);
    next.SendInit();
    release.set_value();

    EXPECT_TRUE(next.ReadUntil([&] { return !next.Services.empty(); }));
    ASSERT_EQ(next.Services.size(), 1u);
    EXPECT_EQ(next.Services[0].Id, InitId);
    sim.SetOnReceived(nullptr);
}
TEST(AdapterSim, VanishesAndComesBack) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimulator sim(Options());
    ASSERT_TRUE(sim.Start());
    fs::path alias = fs::path(dir.Ports()) / sim.GetPortName();
    std::string oldDevice = sim.GetDevicePath();
    TestMonitor monitor(alias);
    ASSERT_TRUE(monitor.IsOpen());

    sim.Disconnect();
    EXPECT_FALSE(monitor.ReadUntil([] { return false; }, WaitMs));
    EXPECT_TRUE(monitor.LineFailed);
    EXPECT_EQ(sim.GetDevicePath(), "");
    // Left dangling, as a link to an unplugged device, and to nothing a pseudo-terminal
    // opened later (of the number just freed, say) can be.
    const std::string dangling = fs::read_symlink(alias).string();
    EXPECT_EQ(dangling.rfind(oldDevice, 0), 0u) << dangling;
    EXPECT_NE(dangling, oldDevice);
    EXPECT_FALSE(fs::exists(alias));

    ASSERT_TRUE(sim.Reconnect());
    EXPECT_EQ(fs::read_symlink(alias).string(), sim.GetDevicePath());
    TestMonitor again(alias);
    ASSERT_TRUE(again.IsOpen());
    again.SendInit();
    ASSERT_TRUE(again.ReadUntil([&] { return !again.Services.empty(); }));
    EXPECT_EQ(again.Services[0].Id, InitId);
}

TEST(AdapterSim, StopIsPromptWhileTheLineIsFull) {
    TTempProgramDir dir{"pelmora-sim-test"};
    TAdapterSimOptions options = Options(Traffic::Flood);
    options.Paced = false;
    options.TrafficWaitsForRate = false;
    TAdapterSimulator sim(options);
    ASSERT_TRUE(sim.Start());
    fs::path alias = fs::path(dir.Ports()) / sim.GetPortName();
    TestMonitor monitor(alias); // never reads: the pseudo-terminal fills up
    // Until the writer blocks, frames go out; afterwards the count stands still.
    ASSERT_TRUE(sim.WaitForSent(100, WaitMs));

    auto stopped = std::async(std::launch::async, [&] { sim.Stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_FALSE(fs::exists(fs::symlink_status(alias)));
    EXPECT_FALSE(sim.IsRunning());
}
