// The channel session of each adapter kind end to end, through one table: the Pelmora kind
// against the simulated adapter, the slcan kind against the slcan device stand-in and
// against the slcan gateway in front of the simulated adapter. Then what only the slcan
// kind does: its opening's failures, time stamps and status flags.
#include "engine/worker_threads.h"
#include "gateway/slcan_bridge.h"
#include "gateway/slcan_pty.h"
#include "log_lines.h"
#include "platform/port_names.h"
#include "platform/tick.h"
#include "session/channel_session.h"
#include "slcan_device.h"
#include "temp_program_dir.h"
#include "thread_count.h"
#include "tools/adapter_sim.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Dlc follows the length of the list, so an empty list makes a frame without data. The copy checks
// no bound: pass no more bytes than Data holds.
TCanFrame Frame(uint32_t id, bool standard, std::initializer_list<uint8_t> data) {
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = standard;
    frame.Dlc = static_cast<int32_t>(data.size());
    std::copy(data.begin(), data.end(), frame.Data.begin());
    return frame;
}

// The adapter at the far end of the port, whatever kind it speaks.
class TFarEnd {
public:
    // Virtual because the test fixture holds and destroys each far end through a pointer to this
    // base.
    virtual ~TFarEnd() = default;
    virtual std::string PortName() const = 0;
    // A frame from the bus.
    virtual void Emit(const TCanFrame& frame) = 0;
    // The CAN frames the adapter was given to send, in order.
    virtual std::vector<TCanFrame> FramesSent() const = 0;
};

class TSimulatorEnd : public TFarEnd {
public:
    // A constructor cannot use the ASSERT_ macros, which return from the function, so a failed
    // start is recorded with EXPECT and the test runs on.
    TSimulatorEnd() {
        std::string error;
        Ready = Sim.Start(&error);
        EXPECT_TRUE(Ready) << error;
    }
    std::string PortName() const override { return Sim.GetPortName(); }
    // The simulator takes the frame format as a separate flag with the opposite sense: a standard
    // frame passes false.
    void Emit(const TCanFrame& frame) override { Sim.InjectFrame(frame, !frame.IsStandard); }
    std::vector<TCanFrame> FramesSent() const override {
        std::vector<TCanFrame> frames;
        // The simulator also records service packets. They are left out here, so that the tests'
        // counts and indexes refer to CAN frames alone.
        for (const auto& packet : Sim.GetReceivedPackets())
            if (!packet.IsService)
                frames.push_back(packet.Frame);
        return frames;
    }

protected:
    TAdapterSimulator Sim;
    bool Ready = false;
};

class TStandInEnd : public TFarEnd {
public:
    TStandInEnd() {
        std::string error;
        EXPECT_TRUE(Device.Start("COM41", &error)) << error;
    }
    std::string PortName() const override { return Device.PortName(); }
    void Emit(const TCanFrame& frame) override { Device.Receive(frame); }
    std::vector<TCanFrame> FramesSent() const override { return Device.SentFrames(); }

private:
    // mutable lets the const overrides call the device's methods whether or not those are const.
    mutable TSlcanDeviceStandIn Device;
};

// The slcan gateway (what pelmora-slcan runs) in front of the simulated adapter.
class TGatewayEnd : public TSimulatorEnd {
public:
    // Builds the chain from the adapter outwards: the base class has already started the
    // simulator, Inner is given its port, Bridge works on Inner and Pty on Bridge. Each step uses
    // the one before it, so the order is fixed.
    TGatewayEnd() {
        Inner = std::make_unique<TChannelSession>(std::make_unique<TPelmoraManager>(false));
        Inner->PortName = Sim.GetPortName();
        Bridge = std::make_unique<TSlcanBridge>(*Inner, TSlcanBridgeOptions{});
        Pty = std::make_unique<TSlcanPty>(*Bridge);
        std::string error;
        // The port path given to Pty just below lies in this folder, so the folder has to be there
        // first.
        EXPECT_EQ(platform::MakePortsFolder(), 0);
        EXPECT_TRUE(Pty->Start(platform::PortPath("COM42"), &error)) << error;
    }
    // Takes the chain down from the outside in: Pty refers to Bridge, and Bridge to Inner. Inner
    // goes after them as a member, and the simulator last, with the base class.
    ~TGatewayEnd() override {
        Pty.reset();
        Bridge.reset();
    }
    // Only the port name differs from the base class. Emit and FramesSent still act on the
    // simulator, so a frame has to cross the inner session, the bridge and the pty to get from one
    // end of a test to the other.
    std::string PortName() const override { return "COM42"; }

private:
    std::unique_ptr<TChannelSession> Inner;
    std::unique_ptr<TSlcanBridge> Bridge;
    std::unique_ptr<TSlcanPty> Pty;
};

// Protocol chooses the session kind under test, while MakeFarEnd builds what it talks to. It is a
// function and not an object, so that each test gets a fresh far end.
struct TKindCase {
    const char* Name;
    const char* Protocol;
    std::function<std::unique_ptr<TFarEnd>()> MakeFarEnd;
};

// GoogleTest finds this by argument lookup when it prints the parameter. Without it the raw bytes
// of the struct would be shown.
void PrintTo(const TKindCase& kind, std::ostream* out) {
    *out << kind.Name;
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores, and they must differ from each other.
const TKindCase KindCases[] = {
    {"PelmoraOnTheSimulator", "pelmora", [] { return std::make_unique<TSimulatorEnd>(); }},
    {"SlcanOnTheStandIn", "slcan", [] { return std::make_unique<TStandInEnd>(); }},
    {"SlcanOnTheGatewayAndSimulator", "slcan", [] { return std::make_unique<TGatewayEnd>(); }},
};

class LinkKinds : public ::testing::TestWithParam<TKindCase> {
protected:
    // The far end comes first, because its port name is known only once it exists. Baseline is
    // taken last, before any opening: it includes the threads the far end already runs, so a test
    // can compare against it after Close.
    void SetUp() override {
        Far = GetParam().MakeFarEnd();
        Session = TChannelSession::Create(GetParam().Protocol, "kind", false);
        ASSERT_NE(Session, nullptr);
        Session->PortName = Far->PortName();
        Session->Settings().Rate = 250000;
        Session->Settings().Mode = 0;
        Baseline = ThreadCount();
    }
    // The session goes before the far end, so that it never outlives the port it was using.
    void TearDown() override {
        Session.reset();
        Far.reset();
    }

    // A failed ASSERT_ leaves only this helper. The calling test carries on after it.
    void Open() {
        ASSERT_TRUE(Session->Open()) << Session->LastError();
        ASSERT_TRUE(Session->IsStarted());
    }

    // Declared first, so the directory is made before the far end and the session and removed
    // after both.
    TTempProgramDir Dir{"pelmora-kinds"};
    std::unique_ptr<TFarEnd> Far;
    std::unique_ptr<TChannelSession> Session;
    int Baseline = 0;
};

TEST_P(LinkKinds, FramesOfBothFormatsArriveInTraceAndTableAndGoOutInOrder) {
    Open();
    const std::vector<TCanFrame> incoming = {
        Frame(0x123, true, {0x11, 0x22, 0x33}),
        Frame(0x18FEF100, false, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00, 0x01}),
        Frame(0x7FF, true, {}),
    };
    for (const TCanFrame& frame : incoming)
        Far->Emit(frame);
    // Frames arrive on another thread, so the test waits for the count before it reads items by
    // index.
    TPelmoraTraceList& trace = Session->TraceList();
    ASSERT_TRUE(WaitUntil([&] { return trace.GetCount() >= 3; })) << trace.GetCount();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<TPelmoraTraceItem> item = trace.GetItem(i);
        ASSERT_TRUE(item);
        const TCanFrame& want = incoming[static_cast<size_t>(i)];
        EXPECT_EQ(item->Direction, 0);
        EXPECT_EQ(item->Id, want.Id);
        EXPECT_EQ(item->IsStandard, want.IsStandard);
        EXPECT_EQ(item->Dlc, want.Dlc);
        // Only the first Dlc bytes are compared. The third frame has none, so for it the loop does
        // not run.
        for (int b = 0; b < item->Dlc; ++b)
            EXPECT_EQ(item->Data[static_cast<size_t>(b)], want.Data[static_cast<size_t>(b)]);
    }
    // The frame count must be exact. The link's packet count is held only to a lower bound.
    EXPECT_EQ(Session->StatsSnapshot().FramesIn, 3u);
    EXPECT_GE(Session->LinkCounters().Packets, 3u);

    // The channel's Mode decides the window's frames, the frame itself a tool's.
    TCanFrame byMode = Frame(0x100, false, {1, 2});
    TCanFrame ownFormat = Frame(0x1ABCDE0, false, {3});
    TCanFrame second = Frame(0x101, true, {4, 5, 6});
    ASSERT_TRUE(Session->SendFrame(byMode));
    ASSERT_TRUE(Session->SendFrame(ownFormat, TFrameFormat::FromFrame));
    ASSERT_TRUE(Session->SendFrame(second));
    // Waits for at least three and then asserts exactly three, so a frame sent twice shows up as a
    // wrong size and not as a timeout.
    ASSERT_TRUE(WaitUntil([&] { return Far->FramesSent().size() >= 3; }));
    const std::vector<TCanFrame> sent = Far->FramesSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].Id, 0x100u);
    // byMode was built as an extended frame and still goes out standard, because SetUp chose Mode
    // 0. The second frame keeps its extended format through FromFrame.
    EXPECT_TRUE(sent[0].IsStandard);
    EXPECT_EQ(sent[1].Id, 0x1ABCDE0u);
    EXPECT_FALSE(sent[1].IsStandard);
    EXPECT_EQ(sent[2].Id, 0x101u);
    EXPECT_EQ(sent[2].Dlc, 3);
    EXPECT_EQ(sent[2].Data[2], 6);
    // Waited for separately: a frame seen at the far end does not prove that the session has
    // already counted it.
    ASSERT_TRUE(WaitUntil([&] { return Session->StatsSnapshot().FramesOut == 3; }));

    Session->Close();
    EXPECT_FALSE(Session->IsOpen());
    // The wait has to come before the table is read. The three received identifiers differ and
    // give three rows, and the three sent frames must add none.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == Baseline; }));
    // The reader has ended: the receive table is this thread's to read.
    EXPECT_EQ(Session->Table().GetCount(), 3);
}

TEST_P(LinkKinds, ClosedChannelOpensAgain) {
    Open();
    Session->Close();
    EXPECT_FALSE(Session->IsStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the far end sees the close
    Open();
    Far->Emit(Frame(0x321, true, {9}));
    EXPECT_TRUE(WaitUntil([&] { return Session->TraceList().GetCount() >= 1; }));
    Session->Close();
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == Baseline; }));
}

// The empty first argument leaves the suite name without a prefix, and the lambda replaces the
// numeric index with the case's Name.
INSTANTIATE_TEST_SUITE_P(, LinkKinds, ::testing::ValuesIn(KindCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// What only the slcan kind does, against the stand-in.
class SlcanKind : public ::testing::Test {
protected:
    // Makes a new device and session but does not open the channel, so a test can still change the
    // settings. A test may call it again after TearDown.
    void Start(TSlcanDeviceStandIn::TBehaviour behaviour) {
        Device = std::make_unique<TSlcanDeviceStandIn>(behaviour);
        std::string error;
        ASSERT_TRUE(Device->Start("COM43", &error)) << error;
        Session = TChannelSession::Create("slcan", "slcan", false);
        Session->PortName = "COM43";
        Session->Settings().Rate = 250000;
        Baseline = ThreadCount();
    }
    // May run twice in one test, since a loop below calls it directly and GoogleTest calls it
    // again at the end. Resetting an empty pointer does nothing.
    void TearDown() override {
        Session.reset();
        Device.reset();
    }
    // Returns a new vector on every call. Keep one result in a local before searching it, as the
    // begin and end of two calls would not belong together.
    std::vector<std::string> Log() { return DrainLog(Session->Logger()); }

    TTempProgramDir Dir{"pelmora-slcan-kind"};
    std::unique_ptr<TSlcanDeviceStandIn> Device;
    std::unique_ptr<TChannelSession> Session;
    int Baseline = 0;
};

TEST_F(SlcanKind, OpensWithCVersionRateTimeStampsOpenAndClosesWithC) {
    Start(TSlcanDeviceStandIn::TBehaviour::Normal);
    // Replaces the 250000 set by Start, which is why the command list holds S6 here and S5 in
    // other tests.
    Session->Settings().Rate = 500000;
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    EXPECT_EQ(Device->Commands(), (std::vector<std::string>{"C", "V", "S6", "Z1", "O"}));
    EXPECT_TRUE(Device->IsOpen());
    EXPECT_TRUE(Device->TimeStampsOn());
    Session->Close();
    // Written as the channel closed; the stand-in reads it on its own thread.
    EXPECT_TRUE(WaitUntil([&] { return !Device->IsOpen(); }));
    EXPECT_EQ(Device->Commands().back(), "C");
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "** slcan adapter version V1013"), log.end());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == Baseline; }));
}

TEST_F(SlcanKind, FailedOpeningsSayWhichCommandAndWhy) {
    using TBehaviour = TSlcanDeviceStandIn::TBehaviour;
    struct TCase {
        TBehaviour Behaviour;
        int32_t Rate;
        std::string Reason;
        std::vector<std::string> Commands;
    };
    // Each command list ends with the command its reason names, so nothing more may be sent after
    // the failure. The rate of 5000 has no S code and must be rejected before a single command is
    // written.
    const TCase cases[] = {
        {TBehaviour::Silent, 250000, "The adapter did not answer \"C\" within 1000 ms.", {"C"}},
        {TBehaviour::RefuseAll,
         250000,
         "The adapter refused the bit rate 250000 bit/s (\"S5\").",
         {"C", "V", "S5"}},
        {TBehaviour::RefuseRate,
         125000,
         "The adapter refused the bit rate 125000 bit/s (\"S4\").",
         {"C", "V", "S4"}},
        {TBehaviour::RefuseOpen,
         250000,
         "The adapter refused to open the channel (\"O\").",
         {"C", "V", "S5", "Z1", "O"}},
        {TBehaviour::Normal,
         5000,
         "slcan adapters offer no bit rate of 5000 bit/s (S0..S8: 10000 to 1000000).",
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Reason);
        Start(c.Behaviour);
        Session->Settings().Rate = c.Rate;
        EXPECT_FALSE(Session->Open());
        // LastError is two lines: a fixed first line, then the reason of the case.
        EXPECT_EQ(Session->LastError(), "Adapter initialization failed\n" + c.Reason);
        EXPECT_FALSE(Session->IsOpen());
        EXPECT_EQ(Device->Commands(), c.Commands);
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == Baseline; }));
        // The next case uses COM43 again, so this case's session and device are removed first.
        TearDown();
    }
}

TEST_F(SlcanKind, AnUnansweredOpenFailsAfterItsWait) {
    Start(TSlcanDeviceStandIn::TBehaviour::SilentOpen);
    const auto started = Clock::now();
    EXPECT_FALSE(Session->Open());
    // The bound lies 100 ms under the 5000 ms of the message, to allow for timer rounding. It also
    // shows that "O" gets a longer wait than the 1000 ms of "C".
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(4900));
    EXPECT_EQ(Session->LastError(),
              "Adapter initialization failed\nThe adapter did not answer \"O\" within 5000 ms.");
    EXPECT_FALSE(Session->IsOpen());
}

TEST_F(SlcanKind, WithoutVersionAndTimeStampsTheHostClockStampsFrames) {
    Start(TSlcanDeviceStandIn::TBehaviour::NoExtras);
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    EXPECT_FALSE(Device->TimeStampsOn());
    const std::vector<std::string> log = Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "** slcan adapter without version (V)"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "** slcan time stamps from the host (the adapter took no Z1)"),
              log.end());
    const uint32_t before = platform::GetTickCount();
    // The adapter time 59999 must not reach the trace. The stamp has to lie between two readings
    // of the host's tick count instead.
    Device->Receive(Frame(0x10, true, {1}), 59999);
    ASSERT_TRUE(WaitUntil([&] { return Session->TraceList().GetCount() == 1; }));
    const uint32_t stamp = Session->TraceList().GetItem(0)->TimeStamp;
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, platform::GetTickCount());
}

TEST_F(SlcanKind, AdapterTimeStampsKeepTheAdapterSpacingAcrossTheWrap) {
    Start(TSlcanDeviceStandIn::TBehaviour::Normal);
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    Device->Receive(Frame(0x10, true, {1}), 59900);
    // The real pause is 300 ms while the adapter's stamps are 250 ms apart, so stamps taken from
    // the host clock would not give the expected difference.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Device->Receive(Frame(0x11, true, {2}), 150); // 250 ms later, past the period's end
    ASSERT_TRUE(WaitUntil([&] { return Session->TraceList().GetCount() == 2; }));
    TPelmoraTraceList& trace = Session->TraceList();
    // The adapter's clock runs from 0 to 59999 ms: 100 ms from 59900 to the wrap and 150 ms after
    // it make 250.
    EXPECT_EQ(trace.GetItem(1)->TimeStamp - trace.GetItem(0)->TimeStamp, 250u);
}

TEST_F(SlcanKind, StatusFlagsArePolledIntoTheAdapterCounters) {
    Start(TSlcanDeviceStandIn::TBehaviour::Normal);
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    Device->SetStatusFlags(0x08 | 0x80); // data overrun, bus error
    // The flags are fetched by a periodic poll and not pushed by the device, so the wait allows
    // for several poll periods.
    ASSERT_TRUE(WaitUntil([&] { return Session->LinkCounters().AdapterOverruns == 1; }, 3000));
    EXPECT_EQ(Session->LinkCounters().AdapterErrors, 1u);
    const std::vector<std::string> commands = Device->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "F"), commands.end());
    // Cleared once read: the next polls count nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // The pause of 1200 ms is longer than the time between polls, so at least one more poll has
    // run. A flag counted again would make this 2.
    EXPECT_EQ(Session->LinkCounters().AdapterOverruns, 1u);
}

// The engine's read-done hook follows the frames of every read: a read that fills the
// reader's buffer says that more follows, and when nothing does, another call says so at
// once, not with the next bytes (the next status poll's answer up to a second later).
TEST_F(SlcanKind, AFullReadIsFollowedByReadDoneAtOnce) {
    Start(TSlcanDeviceStandIn::TBehaviour::Normal);
    // Atomic, because the session's callbacks write these counters while the test thread reads
    // them.
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> told{0}; // frames a call without `more` has followed
    std::atomic<int> fullReads{0};
    // Both callbacks are set before Open, so no read can happen without them.
    Session->SetOnReceived([&](const TCanFrame&) { ++received; });
    Session->SetOnReadDone([&](bool more) {
        if (more)
            ++fullReads;
        else
            told = received.load();
    });
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    // Frame lines of exactly the reader's buffer, written at once: lines of 8 data bytes
    // (22 characters) and one shorter line (6 characters and two a data byte) to fill it.
    constexpr std::size_t Buffer = TPelmoraThreadRead::ReadChunkSize;
    // As many 22-character lines as fit while 6 characters stay free for the shortest line. A
    // buffer of 1024 would give 46 lines, 1012 characters, and a last line of 12 with 3 data
    // bytes.
    constexpr std::size_t LongLines = (Buffer - 6) / 22;
    constexpr std::size_t DataBytes = (Buffer - 22 * LongLines - 6) / 2;
    // Stops the build if the buffer size changes to one these lines cannot fill exactly: more than
    // 8 data bytes would be needed, or an odd character would be left over by the division.
    static_assert(DataBytes <= 8 && 22 * LongLines + 6 + 2 * DataBytes == Buffer);
    std::string lines;
    for (std::size_t i = 0; i < LongLines; ++i)
        lines += "t12380011223344556677\r";
    // DataBytes is at most 8, so its decimal text is the single length digit the line needs.
    lines += "t123" + std::to_string(DataBytes) + std::string(2 * DataBytes, 'A') + "\r";
    ASSERT_EQ(lines.size(), Buffer);
    const uint64_t perRound = LongLines + 1;
    uint64_t expected = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Apart, so that each round is read on its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Device->SendRaw(lines);
        expected += perRound;
        ASSERT_TRUE(WaitUntil([&] { return received.load() == expected; }));
        // The limit of 300 ms is shorter than the time between status polls. A poll's answer may
        // still fall inside it by chance, but hardly in all ten rounds.
        EXPECT_TRUE(WaitUntil([&] { return told.load() == expected; }, 300)) << told.load();
    }
    // A round may reach the reader in pieces, and then no read fills the buffer. At least one full
    // read is needed for the test to have shown anything.
    EXPECT_GT(fullReads.load(), 0) << "no round was taken in one read";
    // The callbacks refer to locals of this test, while the session lives on until TearDown. So
    // the channel is closed first, and then the callbacks are removed.
    Session->Close();
    Session->SetOnReceived(nullptr);
    Session->SetOnReadDone(nullptr);
}

TEST_F(SlcanKind, UnknownLinesAreCountedNotTraced) {
    Start(TSlcanDeviceStandIn::TBehaviour::Normal);
    ASSERT_TRUE(Session->Open()) << Session->LastError();
    const uint64_t before = Session->LinkCounters().ChecksumErrors;
    Device->Receive(Frame(0x10, true, {1}), 10);
    // Lines no slcan adapter writes (a frame with a bad length code, noise), between two
    // frames, and a stray BEL.
    Device->SendRaw("t1239\r?x\r\a");
    Device->Receive(Frame(0x11, true, {2}), 20);
    // Input is handled in order, so once the second frame is in the trace the bad lines before it
    // have been dealt with and the counter can be read without a wait.
    ASSERT_TRUE(WaitUntil([&] { return Session->TraceList().GetCount() == 2; }));
    EXPECT_EQ(Session->LinkCounters().ChecksumErrors, before + 2);
    EXPECT_EQ(Session->TraceList().GetItem(1)->Id, 0x11u);
}

} // namespace
