#include "engine/worker_threads.h"

#include "engine/channel_stats.h"
#include "engine/read_gather.h"
#include "link/packet_parser.h"
#include "link/wire_packets.h"
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

TChannelCustomThread::~TChannelCustomThread() {
    Wait();
}

platform::WaitResult TChannelCustomThread::RequestStop(uint32_t timeoutMs) {
    StopRequested = true;
    WakeForStop();
    return WaitFor(timeoutMs);
}

TPelmoraThreadCustom::~TPelmoraThreadCustom() {
    Wait();
}

void TPelmoraThreadCustom::ReportIfGone(int error) {
    if (OnLost && platform::IsDeviceGone(error))
        OnLost(error);
}

// Reader ---------------------------------------------------------------------------------

TPelmoraThreadRead::~TPelmoraThreadRead() {
    Wait();
}

void TPelmoraThreadRead::WakeForStop() {
    PortHandle->InterruptRead();
}

void TPelmoraThreadRead::Execute() {
    Logger->Add("** TPelmoraThreadRead start");
    RaisePriority();
    std::array<uint8_t, ReadChunkSize> bytes{};
    constexpr auto Gather = std::chrono::microseconds(GatherUs);
    constexpr auto PromptGather = std::chrono::microseconds(PromptGatherUs);
    TReadGather gather(Gather, bytes.size());
    TReadGather::Clock::duration wait{};
    while (!StopRequested.load(std::memory_order_relaxed)) {
        // Takes whatever has arrived in one call: at once, or after letting packets gather
        // (see the class). Without data, and on a failing port, the call takes its whole
        // wait, so this loop never spins. The parser still sees the bytes one at a time, in
        // order.
        const int n =
            wait > wait.zero()
                ? PortHandle->ReadAfter(
                      bytes.data(), bytes.size(),
                      static_cast<uint32_t>(
                          std::chrono::duration_cast<std::chrono::microseconds>(wait).count()))
                : PortHandle->Read(bytes.data(), bytes.size(), IdleReadMs);
        if (n < 0) {
            if (Stats)
                Stats->ReadFailed();
            ReportIfGone(PortHandle->LastErrno());
        }
        if (n > 0)
            Parser->BeginRead();
        for (int i = 0; i < n; ++i)
            Parser->PushByte(bytes[static_cast<size_t>(i)]);
        Table->ProcessPending();
        gather.SetWindow(AnswerDue && AnswerDue() ? PromptGather : Gather);
        wait = gather.AfterRead(n > 0 ? static_cast<size_t>(n) : 0, TReadGather::Clock::now());
    }
    Logger->Add("** TPelmoraThreadRead finish");
}

// Send thread ----------------------------------------------------------------------------

TPelmoraThreadTask::~TPelmoraThreadTask() {
    Wait();
}

void TPelmoraThreadTask::Prepare() {
    // The event exists before the handler that signals it is installed.
    ReplyEvent = std::make_unique<platform::Event>();
    Parser->SetOnServiceFrame([this](const TCanFrame& frame) { GotServiceFrame(frame); });
}

void TPelmoraThreadTask::Finish() {
    // Withdrawing waits for a call under way, so the event is unused once this returns.
    Parser->SetOnServiceFrame(nullptr);
    ReplyEvent.reset();
}

void TPelmoraThreadTask::GotServiceFrame(const TCanFrame& frame) {
    char line[48];
    std::snprintf(line, sizeof line, "++ gotServiceFrame id 0x%08X", frame.Id);
    Logger->Add(line);
    int32_t expected = ExpectedId.load();
    if (expected >= 0 && frame.Id == static_cast<uint32_t>(expected))
        ReplyEvent->Set();
}

int TPelmoraThreadTask::WritePacket(const TPelmoraPacketCustom& packet, bool expectReply) {
    ReplyEvent->Reset(); // a reply that came earlier must not satisfy the next wait
    if (expectReply)
        ExpectedId = static_cast<int32_t>(packet.Id);
    const auto size = static_cast<std::size_t>(packet.GetSize());
    int error = PortHandle->Write(packet.Bytes.data(), size);
    Backlog.Wrote(size, TLineBacklog::Clock::now());
    if (error != 0) {
        Logger->Add("WriteFile is failed. Error = " + std::to_string(error));
        if (Stats)
            Stats->WriteFailed();
        ReportIfGone(error);
    }
    return error;
}

bool TPelmoraThreadTask::WaitReply(uint32_t timeoutMs) {
    uint32_t t1 = platform::GetTickCount();
    platform::WaitResult result = ReplyEvent->Wait(timeoutMs);
    if (result == platform::WaitSignalled)
        return true;
    uint32_t t2 = platform::GetTickCount();
    Logger->Add(
        "Wait event frame got failed! Res = " + std::to_string(static_cast<uint32_t>(result)) +
        ", t = " + std::to_string(static_cast<uint32_t>(t2 - t1)));
    Logger->Add("t1 = " + std::to_string(t1) + ", t2 = " + std::to_string(t2));
    return false;
}

bool TPelmoraThreadTask::SendFrameStep(const TCanFrame& frame, TFrameFormat format) {
    TPelmoraPacketFrame packet(frame, *Settings, format);
    const int error = WritePacket(packet, true);
    if (error != 0) {
        if (Link)
            Link->CountWriteFailure(error);
        return false; // never traced: it did not reach the adapter
    }
    if (Link)
        Link->CountWritten();
    if (TraceList) {
        TCanFrame sent;
        sent.Assign(frame);
        const platform::TArrivalTime now = platform::GetArrivalTime();
        sent.SetTime(now.Tick, now.TickUs, now.WallUs);
        TraceList->Add(sent, 1);
        if (Stats)
            Stats->CountOut(sent);
        OnSent(sent);
    }
    return true;
}

bool TPelmoraThreadTask::SetRateStep() {
    {
        TPelmoraPacketSetRate packet(*Settings);
        WritePacket(packet, true);
    }
    return WaitReply(1250);
}

void TPelmoraThreadTask::WakeForStop() {
    if (TaskQueue)
        TaskQueue->Wake();
}

void TPelmoraThreadTask::Execute() {
    Prepare();
    RaisePriority();
    while (!StopRequested.load(std::memory_order_relaxed)) {
        // A periodic frame waits while the line has its fill; meanwhile only a priority task
        // is taken, so it never waits behind more than that.
        const auto untilRoom =
            Backlog.UntilRoom(PortHandle->OutputQueued(), TLineBacklog::Clock::now());
        const bool lineHasRoom = untilRoom == TLineBacklog::Clock::duration::zero();
        std::unique_ptr<TPelmoraTask> task = TaskQueue->WaitPop(
            lineHasRoom ? std::chrono::milliseconds(IdleWaitMs) : untilRoom,
            [this] { return StopRequested.load(); }, lineHasRoom);
        if (!task)
            continue;
        // Any other kind is destroyed without effect.
        auto* send = dynamic_cast<const TPelmoraTaskSendFrame*>(task.get());
        if (task->Kind == TPelmoraTask::KindSendFrame && send)
            SendFrameStep(send->Frame, send->Format);
        task.reset(); // frees a periodic entry's slot as soon as its frame is out
    }
    WriteWaitingPeriodic();
    Finish();
}

// At the end, the periodic frames the line held back (at most one per entry) are written
// without waiting for it, as their entries have counted them; not after a failed write.
void TPelmoraThreadTask::WriteWaitingPeriodic() {
    while (auto task = TaskQueue->PopPeriodic()) {
        auto* send = dynamic_cast<const TPelmoraTaskSendFrame*>(task.get());
        if (send && !SendFrameStep(send->Frame, send->Format))
            return;
    }
}

// Initialisation thread ------------------------------------------------------------------

TPelmoraThreadTaskInit::~TPelmoraThreadTaskInit() {
    Wait();
}

void TPelmoraThreadTaskInit::Execute() {
    Prepare();
    bool answered = false;
    {
        TPelmoraPacketInit packet;
        WritePacket(packet, true);
    }
    answered = WaitReply(2500);
    // A missing bit-rate reply does not fail the start; it is logged and counted.
    if (answered && !SetRateStep() && Stats)
        Stats->RateReplyMissed();
    Succeeded = answered;
    Finish();
}
