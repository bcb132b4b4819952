// The link under stress: the adapter vanishing while periodic entries run, and a 1 ms
// periodic entry beside on-request answers. What the trace shows as sent must
// be what reached the adapter, answers must not queue up behind periodic frames, and memory
// must stay flat.
#include "fault_util.h"
#include "sanitized_build.h"

#include "adapters/adapter_serial.h"
#include "engine/pelmora_manager.h"
#include "tools/adapter_sim.h"
#include "transmit/periodic_send_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Resident memory of this process in bytes.
long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

int OutLines(TPelmoraTraceList& trace) {
    std::vector<TPelmoraTraceItem> items;
    trace.CopyItems(0, trace.GetCount(), items);
    return static_cast<int>(std::count_if(
        items.begin(), items.end(), [](const TPelmoraTraceItem& t) { return t.Direction == 1; }));
}

TCanSendItem* AddEntry(TCanSendList& list, int32_t type, uint32_t id, int32_t period) {
    auto item = std::make_unique<TCanSendItem>();
    item->Frame.Id = id;
    item->Frame.Dlc = 8;
    item->Frame.IsStandard = true;
    item->SendType = type;
    item->Period = period;
    item->Active = true;
    TCanSendItem* entry = item.get();
    list.Add(std::move(item));
    return entry;
}

// The window's side of a channel: the serial adapter and its periodic thread.
class LinkStress : public ::testing::Test {
protected:
    void Start(TAdapterSimOptions options) {
        Sim = std::make_unique<TAdapterSimulator>(options);
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
        Adapter = std::make_unique<CAdapterPelmora>();
        Adapter->PortName = Sim->GetPortName();
        Adapter->Manager().Settings().Rate = 500000;
        Periodic = std::make_unique<TPeriodicSendThread>(&Adapter->Manager().SendList(), true);
    }
    void Open() {
        ASSERT_TRUE(Adapter->OpenChannel(0)) << Adapter->LastError;
        Periodic->Resume();
    }
    // As the window closes a channel.
    void Close() {
        Adapter->CloseChannel(0);
        Periodic->Pause();
    }
    void TearDown() override {
        Periodic.reset();
        Adapter.reset();
        Sim.reset();
    }

    TFaultDir Dir;
    std::unique_ptr<TAdapterSimulator> Sim;
    std::unique_ptr<CAdapterPelmora> Adapter;
    std::unique_ptr<TPeriodicSendThread> Periodic;
};

} // namespace

TEST_F(LinkStress, VanishingAdapterIsReportedAndNothingIsTracedOrCountedAfterwards) {
    TAdapterSimOptions options;
    options.Paced = false;
    options.KeepReceived = false;
    Start(options);
    TPelmoraManager& engine = Adapter->Manager();
    TCanSendItem* fast = AddEntry(engine.SendList(), 1, 0x101, 1);
    TCanSendItem* slow = AddEntry(engine.SendList(), 1, 0x102, 10);
    Open();
    ASSERT_TRUE(WaitUntil([&] { return fast->Count.load() > 200 && slow->Count.load() > 5; }));
    std::string message;
    EXPECT_FALSE(Adapter->IsChannelLost(0, message));

    Sim->Disconnect();
    ASSERT_TRUE(WaitUntil([&] { return Adapter->IsChannelLost(0, message); }, 2000));
    EXPECT_EQ(message, "The adapter on " + Sim->GetPortName() +
                           " is gone: Input/output error. The channel is closed.");
    const TLinkStateSnapshot state = engine.LinkState();
    EXPECT_TRUE(state.Lost);
    EXPECT_EQ(state.LostError, EIO);
    EXPECT_EQ(state.PriorityQueued + state.PeriodicQueued, 0u) << "waiting frames are dropped";

    // The periodic thread runs on until the window closes the channel: nothing it sends
    // now is taken, traced or counted; every send is a skip, and memory does not grow.
    const int outAtLoss = OutLines(engine.TraceList());
    EXPECT_EQ(static_cast<uint64_t>(outAtLoss), state.FramesWritten);
    const int32_t fastCount = fast->Count.load(), slowCount = slow->Count.load();
    const int32_t skipped = fast->Skipped.load();
    const long rss0 = ResidentBytes();
    ASSERT_TRUE(WaitUntil([&] { return fast->Skipped.load() > skipped + 300; }));
    if (!SanitizedBuild) {
        EXPECT_LT(ResidentBytes() - rss0, 1L << 20);
    }
    EXPECT_EQ(OutLines(engine.TraceList()), outAtLoss);
    EXPECT_EQ(fast->Count.load(), fastCount);
    EXPECT_EQ(slow->Count.load(), slowCount);
    EXPECT_EQ(engine.LinkState().FramesWritten, state.FramesWritten);

    Close();
    EXPECT_FALSE(Adapter->IsChannelOpen(0));
    EXPECT_FALSE(Adapter->IsChannelLost(0, message));

    // Back again: the channel opens as before and sends.
    std::string error;
    ASSERT_TRUE(Sim->Reconnect(&error)) << error;
    ASSERT_TRUE(Sim->WaitForListening(false, 2000));
    Open();
    EXPECT_FALSE(engine.LinkState().Lost);
    ASSERT_TRUE(WaitUntil([&] { return fast->Count.load() > fastCount + 100; }));
    EXPECT_FALSE(Adapter->IsChannelLost(0, message));
    Close();
}

TEST_F(LinkStress, BusyLineKeepsAnswersPromptTheTraceTrueAndMemoryFlat) {
    // The simulator paces what it sends at 115200 baud and takes what it gets as it comes.
    TAdapterSimOptions options;
    options.KeepReceived = false;
    std::mutex lock;
    std::vector<Clock::time_point> answers;
    uint64_t framesReceived = 0;
    Start(options);
    Sim->SetOnReceived([&](const TSimPacket& packet) {
        std::lock_guard guard(lock);
        if (packet.IsService)
            return;
        ++framesReceived;
        if (packet.Frame.Id == 0x7E8)
            answers.push_back(Clock::now());
    });
    TPelmoraManager& engine = Adapter->Manager();
    TCanSendItem* periodic = AddEntry(engine.SendList(), 1, 0x100, 1);
    TCanSendItem* answer = AddEntry(engine.SendList(), 2, 0x7E8, 0);
    Open();
    ASSERT_TRUE(WaitUntil([&] { return periodic->Count.load() > 500; }));
    const long rss0 = ResidentBytes();

    constexpr int Requests = 20;
    TCanFrame request;
    request.Id = 0x7E8;
    request.IsRequest = true;
    request.IsStandard = true;
    std::vector<double> latencyMs;
    for (int i = 0; i < Requests; ++i) {
        const Clock::time_point asked = Clock::now();
        Sim->InjectFrame(request, false);
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                return answers.size() == static_cast<size_t>(i + 1);
            },
            3000))
            << "answer " << i;
        std::lock_guard guard(lock);
        latencyMs.push_back(
            std::chrono::duration<double, std::milli>(answers.back() - asked).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the line stays saturated
    }
    // Unbounded, the delay grew by seconds with every request; bounded, an answer waits
    // behind one periodic frame at most. The limit is far above that, for a loaded machine.
    EXPECT_LT(*std::max_element(latencyMs.begin(), latencyMs.end()), 250.0);
    // One periodic entry: never more than its one frame waiting.
    EXPECT_LE(engine.LinkState().PeriodicQueued, 1u);
    if (!SanitizedBuild) {
        EXPECT_LT(ResidentBytes() - rss0, 2L << 20);
    }

    // Every OUT line is a frame the adapter got, and every count a frame written.
    Close();
    const TLinkStateSnapshot state = engine.LinkState();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard guard(lock);
        return framesReceived >= state.FramesWritten;
    }));
    std::lock_guard guard(lock);
    EXPECT_EQ(framesReceived, state.FramesWritten);
    EXPECT_EQ(static_cast<uint64_t>(OutLines(engine.TraceList())), framesReceived);
    EXPECT_EQ(static_cast<uint64_t>(periodic->Count.load() + answer->Count.load()), framesReceived);
    EXPECT_EQ(answer->Count.load(), Requests);
}

// On a line that takes the bytes only at 115200 baud, what the engine writes beyond that pace
// waits in the port's output buffer. A 1 ms periodic entry would fill it with hundreds of
// frames ahead of every answer; kept to a few milliseconds of the line, an answer finds only
// a few periodic frames still ahead of it, counted at the adapter between the request and
// the answer.
TEST_F(LinkStress, PacedLineKeepsAnswersAheadOfPeriodicFrames) {
    TAdapterSimOptions options;
    options.KeepReceived = false;
    options.PacedInput = true;
    std::mutex lock;
    uint64_t periodicReceived = 0;
    std::vector<uint64_t> periodicAtAnswer;
    Start(options);
    Sim->SetOnReceived([&](const TSimPacket& packet) {
        std::lock_guard guard(lock);
        if (packet.IsService)
            return;
        if (packet.Frame.Id == 0x100)
            ++periodicReceived;
        if (packet.Frame.Id == 0x7E8)
            periodicAtAnswer.push_back(periodicReceived);
    });
    TPelmoraManager& engine = Adapter->Manager();
    AddEntry(engine.SendList(), 1, 0x100, 1);
    TCanSendItem* answer = AddEntry(engine.SendList(), 2, 0x7E8, 0);
    Open();
    // Long enough for the output buffer to fill if nothing held the periodic frames back.
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard guard(lock);
            return periodicReceived > 1500;
        },
        10000));

    constexpr int Requests = 10;
    TCanFrame request;
    request.Id = 0x7E8;
    request.IsRequest = true;
    request.IsStandard = true;
    std::vector<uint64_t> periodicAhead;
    for (int i = 0; i < Requests; ++i) {
        uint64_t atRequest = 0;
        {
            std::lock_guard guard(lock);
            atRequest = periodicReceived;
        }
        Sim->InjectFrame(request, false);
        ASSERT_TRUE(WaitUntil(
            [&] {
                std::lock_guard guard(lock);
                return periodicAtAnswer.size() == static_cast<size_t>(i + 1);
            },
            10000))
            << "answer " << i;
        std::lock_guard guard(lock);
        periodicAhead.push_back(periodicAtAnswer.back() - atRequest);
    }
    // The request's own time on the line and the engine's reaction take a frame or two; the
    // buffer holds about two more. Unbounded, about a thousand were ahead.
    EXPECT_LE(*std::max_element(periodicAhead.begin(), periodicAhead.end()), 20u)
        << testing::PrintToString(periodicAhead);
    EXPECT_EQ(answer->Count.load(), Requests);
    Close();
    // What the line still held arrives after this; the counts above are no longer there.
    Sim->SetOnReceived(nullptr);
}
