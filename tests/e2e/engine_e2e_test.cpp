// The adapter engine end to end: a TPelmoraManager against the simulated adapter over a
// pseudo-terminal, checking what arrives on both sides.
#include "engine/pelmora_manager.h"
#include "link/wire_packets.h"
#include "log_lines.h"
#include "platform/tick.h"
#include "temp_program_dir.h"
#include "thread_count.h"
#include "tools/adapter_sim.h"
#include "wait_until.h"
#include "wake_latency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string out;
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(digits, sizeof digits, i ? " %02X" : "%02X", bytes[i]);
        out += digits;
    }
    return out;
}

TCanFrame MakeFrame(uint32_t id, int32_t dlc, uint8_t seed, bool request = false) {
    TCanFrame f;
    f.Id = id;
    f.Dlc = dlc;
    for (int i = 0; i < 8; ++i)
        f.Data[i] = static_cast<uint8_t>(seed + i * 0x11);
    f.IsRequest = request;
    f.IsStandard = true;
    return f;
}

class EngineE2E : public ::testing::Test {
protected:
    void TearDown() override {
        Manager.reset();
        Sim.reset();
    }

    void StartSim(TAdapterSimOptions options = {}) {
        Sim = std::make_unique<TAdapterSimulator>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Manager = std::make_unique<TPelmoraManager>(false);
        Manager->Settings().Rate = 250000;
        Manager->Settings().Mode = 0;
        BaselineThreads = ThreadCount();
    }

    void OpenAndStart() {
        ASSERT_TRUE(Manager->OpenPort(Sim->GetPortName())) << Manager->LastError().Code;
        ASSERT_TRUE(Manager->Start());
        ASSERT_TRUE(Manager->IsStarted());
    }

    void StopAndClose() {
        Manager->Stop();
        Manager->ClosePort();
        EXPECT_FALSE(Manager->IsPortOpen());
        EXPECT_FALSE(Manager->IsStarted());
        EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == BaselineThreads; }))
            << ThreadCount() << " threads, " << BaselineThreads << " before the channel";
    }

    // Every log line so far, oldest first.
    const std::vector<std::string>& Log() {
        for (std::string& line : DrainLog(Manager->Logger()))
            Lines.push_back(std::move(line));
        return Lines;
    }

    // The first log line beginning with `prefix`, or "".
    std::string LogLine(const std::string& prefix) {
        for (const auto& line : Log())
            if (line.rfind(prefix, 0) == 0)
                return line;
        return "";
    }

    int CountLog(const std::string& prefix) {
        int n = 0;
        for (const auto& line : Log())
            n += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    // "Wait event frame got failed! Res = 258, t = N" then "t1 = A, t2 = B" with B - A = N.
    void ExpectWaitLines(uint32_t timeoutMs) {
        const auto& lines = Log();
        std::size_t i = 0;
        while (i < lines.size() && lines[i].rfind("Wait event frame got failed!", 0) != 0)
            ++i;
        ASSERT_LT(i + 1, lines.size()) << "no wait lines";
        unsigned res = 0, t = 0, t1 = 0, t2 = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "Wait event frame got failed! Res = %u, t = %u",
                              &res, &t),
                  2)
            << lines[i];
        ASSERT_EQ(std::sscanf(lines[i + 1].c_str(), "t1 = %u, t2 = %u", &t1, &t2), 2)
            << lines[i + 1];
        EXPECT_EQ(res, 258u);
        EXPECT_GE(t, timeoutMs - 1);
        EXPECT_LT(t, timeoutMs + 1000);
        EXPECT_EQ(t2 - t1, t);
        EXPECT_EQ(lines[i], "Wait event frame got failed! Res = 258, t = " + std::to_string(t));
        EXPECT_EQ(lines[i + 1], "t1 = " + std::to_string(t1) + ", t2 = " + std::to_string(t2));
    }

    TCanSendItem* AddOnRequestEntry(uint32_t id, uint8_t seed) {
        auto item = std::make_unique<TCanSendItem>();
        item->Caption = "answer";
        item->Frame = MakeFrame(id, 4, seed);
        item->SendType = 2;
        item->Active = true;
        TCanSendItem* entry = item.get();
        Manager->SendList().Add(std::move(item));
        return entry;
    }

    TTempProgramDir Dir{"pelmora-e2e"}; // first made, last removed
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<TPelmoraManager> Manager;
    std::vector<std::string> Lines;
    int BaselineThreads = 0;
};

} // namespace

TEST_F(EngineE2E, HandshakeSendsInitAndTheSettingsRate) {
    StartSim();
    Manager->Settings().Rate = 500000;
    OpenAndStart();
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    auto packets = Sim->GetReceivedPackets();
    EXPECT_EQ(HexBytes(packets[0].Bytes),
              "AA AA FF FE FF 01 00 00 00 80 00 00 00 00 08 FF 00 00 84 55 55");
    EXPECT_EQ(HexBytes(packets[1].Bytes),
              "AA AA D0 FE FF 01 20 A1 07 00 00 00 00 00 04 FF 00 00 99 55 55");
    EXPECT_EQ(Sim->GetRate(), 500000);

    StopAndClose();
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "** Start",
                         "** TPelmoraThreadRead start",
                         "++ gotServiceFrame id 0x01FFFEFF",
                         "++ gotServiceFrame id 0x01FFFED0",
                         "** Stop",
                         "** TPelmoraThreadRead finish",
                     }));
}

TEST_F(EngineE2E, SilentAdapterFailsStartWithoutRatePacket) {
    TAdapterSimOptions options;
    options.Silent = true;
    StartSim(options);
    ASSERT_TRUE(Manager->OpenPort(Sim->GetPortName())) << Manager->LastError().Code;
    auto t0 = Clock::now();
    EXPECT_FALSE(Manager->Start());
    long took = ElapsedMs(t0);
    EXPECT_GE(took, 2490);
    EXPECT_LT(took, 4500);
    EXPECT_FALSE(Manager->IsStarted());
    ExpectWaitLines(2500);
    EXPECT_EQ(CountLog("Wait event frame got failed!"), 1);

    StopAndClose();
    EXPECT_TRUE(WaitUntil([&] { return !Sim->IsListening(); }));
    ASSERT_EQ(Sim->GetReceivedCount(), 1u); // the initialisation packet only
    EXPECT_EQ(Sim->GetReceivedPackets()[0].Frame.Id, TPelmoraPacketInit::CommandId);
    EXPECT_EQ(CountLog("** TPelmoraThreadRead finish"), 1);
}

TEST_F(EngineE2E, AdapterAnsweringOnlyInitStartsAfterBothWaits) {
    TAdapterSimOptions options;
    options.NoRateReply = true;
    StartSim(options);
    ASSERT_TRUE(Manager->OpenPort(Sim->GetPortName())) << Manager->LastError().Code;
    auto t0 = Clock::now();
    EXPECT_TRUE(Manager->Start());
    long took = ElapsedMs(t0);
    EXPECT_GE(took, 1240);
    EXPECT_LT(took, 3750 + 1000);
    EXPECT_TRUE(Manager->IsStarted());
    EXPECT_EQ(LogLine("++ gotServiceFrame"), "++ gotServiceFrame id 0x01FFFEFF");
    ExpectWaitLines(1250);
    EXPECT_EQ(Sim->GetReceivedCount(), 2u);
    StopAndClose();
}

TEST_F(EngineE2E, FrameDuringHandshakeIsTracedOnly) {
    TAdapterSimOptions options;
    options.NoRateReply = true; // holds the handshake open for 1.25 s after the rate packet
    StartSim(options);
    TCanSendItem* answer = AddOnRequestEntry(0x321, 0x40);
    ASSERT_TRUE(Manager->OpenPort(Sim->GetPortName())) << Manager->LastError().Code;
    auto started = std::async(std::launch::async, [&] { return Manager->Start(); });
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));
    Sim->InjectFrame(MakeFrame(0x321, 0, 0, true), false);
    ASSERT_TRUE(WaitUntil([&] { return Manager->TraceList().GetCount() == 1; }, 1000));
    ASSERT_EQ(started.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the frame came after the handshake";
    ASSERT_TRUE(started.get());

    // Nothing was answered: the first frame the adapter gets now is ours.
    TCanFrame marker = MakeFrame(0x7FF, 1, 0x99);
    Manager->SendFrame(marker);
    ASSERT_TRUE(Sim->WaitForReceived(3, 2000));
    auto packets = Sim->GetReceivedPackets();
    EXPECT_EQ(packets[2].Frame.Id, 0x7FFu);
    EXPECT_EQ(answer->Count.load(), 0);
    auto traced = Manager->TraceList().GetItem(0);
    ASSERT_TRUE(traced);
    EXPECT_EQ(traced->Direction, 0);
    EXPECT_EQ(traced->Id, 0x321u);
    EXPECT_TRUE(traced->IsRequest);
    StopAndClose();
    EXPECT_EQ(Manager->Table().GetCount(), 0); // the reader's until it ended
}

TEST_F(EngineE2E, RemoteFrameWhileStartedFiresItsOnRequestEntry) {
    StartSim();
    TCanSendItem* answer = AddOnRequestEntry(0x321, 0x40);
    TCanSendItem* other = AddOnRequestEntry(0x322, 0x50);
    OpenAndStart();
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));

    Sim->InjectFrame(MakeFrame(0x321, 0, 0, true), false);
    ASSERT_TRUE(Sim->WaitForReceived(3, 2000));
    auto packets = Sim->GetReceivedPackets();
    const TSimPacket& sent = packets[2];
    EXPECT_FALSE(sent.IsService);
    EXPECT_EQ(sent.Frame.Id, 0x321u);
    EXPECT_EQ(sent.Frame.Dlc, 4);
    EXPECT_EQ(sent.Frame.Data, answer->Frame.Data);
    EXPECT_FALSE(sent.Frame.IsRequest);
    EXPECT_TRUE(sent.Frame.IsStandard);
    EXPECT_TRUE(WaitUntil([&] { return answer->Count.load() == 1; }));
    EXPECT_EQ(other->Count.load(), 0);

    ASSERT_EQ(Manager->Table().GetCount(), 1);
    EXPECT_EQ(Manager->Table().GetItem(0)->Id, 0x321u);
    EXPECT_TRUE(Manager->Table().GetItem(0)->IsRequest);
    ASSERT_EQ(Manager->TraceList().GetCount(), 2);
    EXPECT_EQ(Manager->TraceList().GetItem(0)->Direction, 0);
    EXPECT_EQ(Manager->TraceList().GetItem(1)->Direction, 1);
    EXPECT_EQ(Manager->TraceList().GetItem(1)->Id, 0x321u);
    StopAndClose();
}

// The adapter is in standard mode, the entry answers 7DF in 11 bits; an extended remote
// frame 000007DF is another identifier and gets no answer.
TEST_F(EngineE2E, RemoteFrameOfTheOtherFormatDoesNotFireTheEntry) {
    StartSim();
    TCanSendItem* answer = AddOnRequestEntry(0x7DF, 0x40);
    OpenAndStart();
    ASSERT_TRUE(Sim->WaitForReceived(2, 2000));

    TCanFrame extended = MakeFrame(0x7DF, 0, 0, true);
    extended.IsStandard = false;
    Sim->InjectFrame(extended, true);
    ASSERT_TRUE(WaitUntil([&] { return Manager->TraceList().GetCount() >= 1; }, 2000));
    Sim->InjectFrame(MakeFrame(0x7DF, 0, 0, true), false);
    ASSERT_TRUE(Sim->WaitForReceived(3, 2000));
    ASSERT_TRUE(WaitUntil([&] { return Manager->TraceList().GetCount() >= 3; }, 2000));
    // One answer, and it came after the standard remote frame.
    EXPECT_EQ(answer->Count.load(), 1);
    auto packets = Sim->GetReceivedPackets();
    EXPECT_EQ(packets.size(), 3u);
    EXPECT_TRUE(packets[2].Frame.IsStandard);
    auto first = Manager->TraceList().GetItem(0);
    auto second = Manager->TraceList().GetItem(1);
    auto third = Manager->TraceList().GetItem(2);
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->Direction, 0);
    EXPECT_FALSE(first->IsStandard);
    EXPECT_EQ(second->Direction, 0);
    EXPECT_TRUE(second->IsStandard);
    EXPECT_EQ(third->Direction, 1);
    StopAndClose();
}

TEST_F(EngineE2E, FramesSentBeforeStartAreRefused) {
    StartSim();
    ASSERT_TRUE(Manager->OpenPort(Sim->GetPortName())) << Manager->LastError().Code;
    TCanFrame early = MakeFrame(0x100, 2, 1);
    early.TimeStamp = 7;
    EXPECT_FALSE(Manager->SendFrame(early)); // refused: it could never go out
    EXPECT_EQ(early.TimeStamp, 7u);
    EXPECT_EQ(Manager->TraceList().GetCount(), 0); // and so never traced as sent
    ASSERT_TRUE(Manager->Start());

    TCanFrame marker = MakeFrame(0x200, 2, 2);
    Manager->SendFrame(marker);
    ASSERT_TRUE(Sim->WaitForReceived(3, 2000));
    auto packets = Sim->GetReceivedPackets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[2].Frame.Id, 0x200u);
    StopAndClose();
}

TEST_F(EngineE2E, FramesQueuedQuicklyGoOutInOrder) {
    StartSim();
    OpenAndStart();
    Manager->Settings().Mode = 1; // takes effect with the next packet built
    constexpr int kPerThread = 200;
    auto producer = [this](uint32_t tag) {
        for (int i = 0; i < kPerThread; ++i) {
            TCanFrame f =
                MakeFrame(tag << 16 | static_cast<uint32_t>(i), i % 9, static_cast<uint8_t>(i));
            Manager->SendFrame(f);
        }
    };
    std::thread a(producer, 1);
    std::thread b(producer, 2);
    a.join();
    b.join();

    ASSERT_TRUE(Sim->WaitForReceived(2 + 2 * kPerThread, 5000)) << Sim->GetReceivedCount();
    auto packets = Sim->GetReceivedPackets();
    ASSERT_EQ(packets.size(), 2u + 2 * kPerThread);
    int next[3] = {0, 0, 0};
    for (std::size_t k = 2; k < packets.size(); ++k) {
        const TCanFrame& f = packets[k].Frame;
        uint32_t tag = f.Id >> 16;
        ASSERT_TRUE(tag == 1 || tag == 2) << std::hex << f.Id;
        int i = next[tag]++;
        TCanFrame want =
            MakeFrame(tag << 16 | static_cast<uint32_t>(i), i % 9, static_cast<uint8_t>(i));
        ASSERT_EQ(f.Id, want.Id) << "packet " << k;
        EXPECT_EQ(f.Dlc, want.Dlc);
        EXPECT_EQ(f.Data, want.Data);
        EXPECT_FALSE(f.IsStandard); // Mode 1, whatever the frame's IsStandard said
        EXPECT_FALSE(packets[k].IsService);
    }
    EXPECT_EQ(next[1], kPerThread);
    EXPECT_EQ(next[2], kPerThread);
    EXPECT_EQ(Manager->TraceList().GetCount(), 2 * kPerThread);
    StopAndClose();
}

TEST_F(EngineE2E, StopEndsBothThreadsWithinItsBounds) {
    StartSim();
    OpenAndStart();
    auto t0 = Clock::now();
    Manager->Stop();
    EXPECT_LT(ElapsedMs(t0), 1000); // 500 ms for each thread at most
    EXPECT_FALSE(Manager->IsStarted());
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == BaselineThreads; }));
    EXPECT_EQ(CountLog("** TPelmoraThreadRead finish"), 1);
    EXPECT_TRUE(Manager->IsPortOpen());
    Manager->Stop(); // nothing left to stop

    // A late service reply finds no handler of a thread that is gone.
    const std::size_t linesBefore = Log().size();
    TPelmoraPacketInit reply;
    bool recognised = false;
    for (int i = 0; i < reply.GetSize(); ++i)
        recognised = Manager->Protocol().PushByte(reply.Bytes[i]);
    EXPECT_TRUE(recognised);
    EXPECT_EQ(Log().size(), linesBefore);

    Manager->ClosePort();
    EXPECT_FALSE(Manager->IsPortOpen());
    Manager->ClosePort(); // without an open port: nothing
    EXPECT_TRUE(WaitUntil([&] { return !Sim->IsListening(); }));

    // The channel opens again.
    Sim->ClearReceived();
    OpenAndStart();
    EXPECT_TRUE(Sim->WaitForReceived(2, 2000));
    StopAndClose();
}

TEST_F(EngineE2E, SecondOpenOfAnOpenPortIsRefused) {
    StartSim();
    const std::string name = Sim->GetPortName();
    ASSERT_TRUE(Manager->OpenPort(name)) << Manager->LastError().Code;

    TPelmoraManager second(false);
    EXPECT_FALSE(second.OpenPort(name));
    EXPECT_EQ(second.LastError(), (TPortError{TPortError::Open, EBUSY}));
    EXPECT_FALSE(second.IsPortOpen());

    // Opening again through the same engine leaves the open port as it is.
    EXPECT_FALSE(Manager->OpenPort(name));
    EXPECT_EQ(Manager->LastError(), (TPortError{TPortError::Open, EBUSY}));
    EXPECT_TRUE(Manager->IsPortOpen());
    ASSERT_TRUE(Manager->Start());
    StopAndClose();

    EXPECT_TRUE(second.OpenPort(name)) << second.LastError().Code;
    second.ClosePort();
}

TEST_F(EngineE2E, MissingPortIsReported) {
    StartSim();
    EXPECT_FALSE(Manager->OpenPort("COM250"));
    EXPECT_EQ(Manager->LastError(), (TPortError{TPortError::Open, ENOENT}));
    EXPECT_FALSE(Manager->IsPortOpen());
}

TEST_F(EngineE2E, AdapterVanishingMidStream) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    StartSim(options);
    OpenAndStart();
    ASSERT_TRUE(WaitUntil([&] { return Manager->TraceList().GetCount() >= 20; }, 3000));

    Sim->Disconnect();
    BaselineThreads = ThreadCount() - 2; // the simulator's threads went with its side
    // Reads now fail for ever; the reader goes on without spinning.
    double cpu0 = ProcessCpuSeconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double share = (ProcessCpuSeconds() - cpu0) / (static_cast<double>(ElapsedMs(t0)) / 1000.0);
    EXPECT_LT(share, 0.5) << "CPU share with the adapter gone";

    // The failing read marks the link lost, once; from then on nothing is taken to send,
    // so nothing is traced as sent.
    const TLinkStateSnapshot state = Manager->LinkState();
    EXPECT_TRUE(state.Lost);
    EXPECT_EQ(state.LostError, EIO);
    EXPECT_EQ(CountLog("** The adapter is gone. Error = 5"), 1);
    const int traced = Manager->TraceList().GetCount();
    TCanFrame lost = MakeFrame(0x55, 1, 3);
    EXPECT_FALSE(Manager->SendFrame(lost));
    EXPECT_EQ(Manager->TraceList().GetCount(), traced);
    EXPECT_EQ(Manager->LinkState().FramesRefused, 1u);
    EXPECT_TRUE(Manager->IsStarted()); // the owner closes the channel

    StopAndClose();
    EXPECT_EQ(CountLog("** TPelmoraThreadRead finish"), 1);
}

// The parser's counts, read through the engine while the reader runs and after it ended:
// every packet that arrived intact (the two handshake replies and each traced frame), and
// the checksums the line noise broke, each of which cost a frame.
TEST_F(EngineE2E, LinkCountersCountWhatTheReaderParsed) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    options.Paced = false;
    options.MaxFrames = 2000;
    options.NoisePerPacket = 0.2;
    options.Seed = 5;
    StartSim(options);
    const TLinkCounters before = Manager->LinkCounters();
    EXPECT_EQ(before.Packets, 0u);
    EXPECT_EQ(before.ChecksumErrors, 0u);

    OpenAndStart();
    const TLinkCounters during = Manager->LinkCounters();
    EXPECT_GE(during.Packets, 2u); // the handshake's replies came before Start returned
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Sim->GetFramesSent() + Sim->GetLostToNoise() >= options.MaxFrames &&
                   static_cast<uint64_t>(Manager->TraceList().GetCount()) >= Sim->GetFramesSent();
        },
        10000));
    StopAndClose();

    const TLinkCounters after = Manager->LinkCounters();
    const auto traced = static_cast<uint64_t>(Manager->TraceList().GetCount());
    EXPECT_EQ(traced, Sim->GetFramesSent());
    EXPECT_EQ(after.Packets, 2 + traced);
    EXPECT_GE(after.Packets, during.Packets);
    EXPECT_GE(after.ChecksumErrors, during.ChecksumErrors);
    EXPECT_GT(after.ChecksumErrors, 0u);
    EXPECT_LE(after.ChecksumErrors, Sim->GetLostToNoise());
}

// Under a flood every frame is stamped on arrival to the microsecond: the monotonic times
// never run backwards, finer than the millisecond tick, and the wall clock of each frame
// lies between the moments before the opening and after the close.
TEST_F(EngineE2E, FramesOfAFloodCarryMonotonicMicrosecondTimes) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    options.Paced = false;
    options.MaxFrames = 20000;
    StartSim(options);
    const int64_t wallBefore = platform::GetArrivalTime().WallUs;
    OpenAndStart();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Sim->GetFramesSent() >= options.MaxFrames &&
                   static_cast<uint64_t>(Manager->TraceList().GetCount()) >= Sim->GetFramesSent();
        },
        10000));
    StopAndClose();
    const int64_t wallAfter = platform::GetArrivalTime().WallUs;

    std::vector<TPelmoraTraceItem> items;
    const TPelmoraTraceList& list = Manager->TraceList();
    ASSERT_EQ(list.CopyItems(0, list.GetCount(), items), list.GetCount());
    std::set<uint32_t> milliseconds;
    std::set<int64_t> microseconds;
    for (size_t i = 0; i < items.size(); ++i) {
        const TPelmoraTraceItem& item = items[i];
        ASSERT_LT(item.TickUs, 1000) << "entry " << i;
        ASSERT_GE(item.WallUs, wallBefore) << "entry " << i;
        ASSERT_LE(item.WallUs, wallAfter) << "entry " << i;
        if (i > 0 && item.Direction == 0 && items[i - 1].Direction == 0) {
            ASSERT_GE(item.MonoUsSince(items[i - 1]), 0) << "entry " << i;
        }
        milliseconds.insert(item.TimeStamp);
        microseconds.insert(item.MonoUsSince(items[0]));
    }
    EXPECT_GT(microseconds.size(), milliseconds.size()) << "no time finer than the tick";
}

// A start on a flooded bus: the table loses the row left from before the start and none of
// the started channel's: its clear comes before its first new row, and every frame counted
// after it is in a row.
TEST_F(EngineE2E, AStartEmptiesTheTableBeforeItsFirstRow) {
    TAdapterSimOptions options;
    options.Traffic = TAdapterSimOptions::TTraffic::Flood;
    options.Paced = false;
    options.MaxFrames = 20000;
    options.KeepSentFrames = false;
    StartSim(options);
    TPelmoraTable& table = Manager->Table();
    table.AddFrame(MakeFrame(0x7AA, 1, 0)); // left from an earlier session
    std::vector<char> events; // 'c' a clear, 'a' a frame counted; the reader's thread only
    table.SetCallbacks([&](const TPelmoraTableItem&, int, bool) { events.push_back('a'); },
                       [&] { events.push_back('c'); }, nullptr);
    OpenAndStart();
    ASSERT_TRUE(WaitUntil([&] { return Sim->GetFramesSent() >= options.MaxFrames; }, 10000));
    ASSERT_TRUE(WaitUntil(
        [&] { return static_cast<uint64_t>(Manager->TraceList().GetCount()) >= options.MaxFrames; },
        10000));
    StopAndClose();
    table.SetCallbacks(nullptr, nullptr, nullptr);

    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), 'c');
    EXPECT_EQ(std::count(events.begin(), events.end(), 'c'), 1);
    int64_t counted = 0;
    for (int row = 0; row < table.GetCount(); ++row) {
        EXPECT_NE(table.GetItem(row)->Id, 0x7AAu);
        counted += table.GetItem(row)->Count;
    }
    EXPECT_EQ(counted, static_cast<int64_t>(events.size()) - 1);
    EXPECT_GT(counted, options.MaxFrames / 2);
}

// On the paced line the stamps keep the spacing the packets had on the line, whatever
// number of them a read took: at the line's limit (a read takes several), a 10 ms periodic
// frame alone, and back to back around a gap. Each frame's stamped time since the one
// before is the line's within 1 ms. Pairs the simulator wrote late (its thread held up on
// a loaded machine, so the bytes came later than the line had them) are left out, and a
// few may still miss where the reader itself was held up: one in 50 at the line's limit,
// where most frames are placed by the line's byte rate, one in 20 for a frame alone, whose
// stamp rests on one wake-up of the reader and one write of the simulator, each a fraction
// of a millisecond late on a busy machine; twice as many while threads of this machine wake
// more than the 1 ms bound late.
TEST_F(EngineE2E, StampsOnAPacedLineKeepThePacketsSpacing) {
    struct TCase {
        const char* Name;
        double FramesPerSecond; // 0: the line's limit
        uint64_t Frames;
        bool Gap; // the traffic pauses for 30 ms half-way
    };
    const TCase cases[] = {
        {"the line's limit", 0, 800, false},
        {"a 10 ms periodic frame", 100, 120, false},
        {"the line's limit with a gap", 0, 800, true},
    };
    for (const TCase& c : cases) {
        TAdapterSimOptions options;
        options.Traffic = TAdapterSimOptions::TTraffic::Flood;
        options.FramesPerSecond = c.FramesPerSecond;
        options.MaxFrames = c.Frames;
        StartSim(options);
        TWakeLatencyProbe wakeLatency;
        OpenAndStart();
        if (c.Gap) {
            ASSERT_TRUE(Sim->WaitForSent(c.Frames / 2, 10000)) << c.Name;
            Sim->SetTraffic(TAdapterSimOptions::TTraffic::None);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            Sim->SetTraffic(TAdapterSimOptions::TTraffic::Flood);
        }
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Sim->GetFramesSent() >= c.Frames &&
                       static_cast<uint64_t>(Manager->TraceList().GetCount()) >= c.Frames;
            },
            20000))
            << c.Name;
        const double wakeLateMs = wakeLatency.Stop(); // before the fixture counts threads
        StopAndClose();

        std::vector<TPelmoraTraceItem> items;
        const TPelmoraTraceList& list = Manager->TraceList();
        ASSERT_EQ(list.CopyItems(0, list.GetCount(), items), list.GetCount());
        items.erase(
            std::remove_if(items.begin(), items.end(),
                           [](const TPelmoraTraceItem& item) { return item.Direction != 0; }),
            items.end());
        const std::vector<int64_t> lineEnds = Sim->GetSentLineEndsUs();
        const std::vector<int64_t> written = Sim->GetSentWrittenUs();
        ASSERT_EQ(items.size(), lineEnds.size()) << c.Name;
        ASSERT_EQ(written.size(), lineEnds.size()) << c.Name;
        // A packet is written as its time on the line begins, about 1.8 ms before its end.
        auto late = [&](std::size_t i) { return written[i] > lineEnds[i] - 1000; };
        int missed = 0;
        int compared = 0;
        int64_t longestOnLine = 0;
        for (std::size_t i = 1; i < items.size(); ++i) {
            const int64_t onLine = lineEnds[i] - lineEnds[i - 1];
            longestOnLine = std::max(longestOnLine, onLine);
            if (late(i) || late(i - 1))
                continue;
            ++compared;
            const int64_t stamped = items[i].MonoUsSince(items[i - 1]);
            if (std::abs(stamped - onLine) > 1000)
                ++missed;
        }
        EXPECT_GE(compared, static_cast<int>(items.size() / 2)) << c.Name;
        int oneIn = c.FramesPerSecond > 0 ? 20 : 50;
        if (wakeLateMs > 1.0)
            oneIn /= 2;
        const int allowed = std::max(1, compared / oneIn);
        EXPECT_LE(missed, allowed)
            << c.Name << ": " << missed << " of " << compared
            << " spacings off by over 1 ms (threads woke up to " << wakeLateMs << " ms late)";
        if (c.Gap) {
            EXPECT_GE(longestOnLine, 30000) << c.Name;
        }
        Manager.reset();
        Sim.reset();
    }
}
