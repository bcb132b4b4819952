#include "engine/worker_threads.h"

#include "engine/channel_stats.h"
#include "engine/read_gather.h"
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"

#include <algorithm>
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
    constexpr TGatherWindows Windows{std::chrono::microseconds(PromptGatherUs),
                                     std::chrono::microseconds(GatherUs),
                                     std::chrono::microseconds(BusyGatherUs)};
    TReadGather gather(Windows.Quiet, bytes.size());
    TReadGather::Clock::duration wait{};
    TLineClock& clock = Protocol->LineClock();
    clock.SetLine(PortHandle->BaudRate(), bytes.size());
    std::size_t lastReadSize = bytes.size();
    // The last read filled the buffer and OnReadDone was told that more follows.
    bool moreTold = false;
    const auto readDone = [this, &moreTold](bool more) {
        moreTold = more;
        if (OnReadDone)
            OnReadDone(more);
    };
    while (!StopRequested.load(std::memory_order_relaxed)) {
        // Takes whatever has arrived in one call: at once, or after letting packets gather
        // (see the class). Without data, and on a failing port, the call takes its whole
        // wait, so this loop never spins. The parser still sees the bytes one at a time, in
        // order. The read after a full one takes what is there without a wait (in one call
        // during a flood); when it finds nothing, the takers hear that no more follows before
        // the next read waits for bytes.
        // A gateway's hosts take a flood only as fast as it comes in small reads: with
        // larger ones the engine outruns them and they drop frames.
        const bool passedOn = PassedOn && PassedOn();
        const std::size_t readSize = passedOn ? PassedOnReadSize : bytes.size();
        if (readSize != lastReadSize) { // a full read is one of readSize bytes
            lastReadSize = readSize;
            gather.SetBufferSize(readSize);
            clock.SetLine(PortHandle->BaudRate(), readSize);
        }
        int n = 0;
        if (wait > wait.zero()) {
            n = PortHandle->ReadAfter(
                bytes.data(), readSize,
                static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
        } else if (moreTold) {
            n = PortHandle->ReadAfter(bytes.data(), readSize, 0);
            if (n <= 0)
                readDone(false);
        } else {
            n = PortHandle->Read(bytes.data(), readSize, IdleReadMs);
        }
        if (n < 0) {
            if (Stats)
                Stats->ReadFailed();
            ReportIfGone(PortHandle->LastErrno());
        }
        platform::TArrivalTime readAt;
        if (n > 0) {
            readAt = platform::GetArrivalTime();
            Protocol->BeginRead(readAt, static_cast<size_t>(n), wait > wait.zero());
        }
        for (int i = 0; i < n; ++i)
            Protocol->PushByte(bytes[static_cast<size_t>(i)]);
        if (n > 0)
            readDone(static_cast<size_t>(n) >= readSize);
        Table->ProcessPending();
        // Frames passed on to a host are held up no longer than PassedOnGatherUs.
        const int64_t busyUs =
            passedOn ? std::min<int64_t>(clock.BusyUs(), 2 * PassedOnGatherUs) : clock.BusyUs();
        gather.SetWindow(Windows.For(AnswerDue && AnswerDue(), busyUs));
        wait = gather.AfterRead(n > 0 ? static_cast<size_t>(n) : 0, TReadGather::Clock::now());
        // The frames that come during a gather wait in the port until the next read, so the
        // table is counted up to this read (a wait follows only a read that took bytes); a
        // view measures a row's silence no further.
        if (wait > wait.zero())
            Table->SetWaitingSince(readAt.Tick);
        else
            Table->SetNoneWaiting();
    }
    if (moreTold)
        readDone(false);
    Table->SetNoneWaiting();
    Logger->Add("** TPelmoraThreadRead finish");
}

// Send thread ----------------------------------------------------------------------------

TPelmoraThreadTask::~TPelmoraThreadTask() {
    Wait();
}

void TPelmoraThreadTask::Prepare() {
    // The event exists before the handler that signals it is installed.
    ReplyEvent = std::make_unique<platform::Event>();
    Protocol->SetOnReply([this](const TLinkReply& reply) { GotReply(reply); });
}

void TPelmoraThreadTask::Finish() {
    // Withdrawing waits for a call under way, so the event is unused once this returns.
    Protocol->SetOnReply(nullptr);
    ReplyEvent.reset();
}

void TPelmoraThreadTask::GotReply(const TLinkReply& reply) {
    if (!reply.LogLine.empty())
        Logger->Add(reply.LogLine);
    bool awaited = false;
    {
        std::lock_guard guard(ReplyLock);
        if (Awaited && Awaited(reply)) {
            LastReply = reply;
            awaited = true;
        }
    }
    if (awaited)
        ReplyEvent->Set();
}

int TPelmoraThreadTask::Write(std::string_view bytes, TReplyMatch awaited) {
    ReplyEvent->Reset(); // a reply that came earlier must not satisfy the next wait
    {
        std::lock_guard guard(ReplyLock);
        Awaited = std::move(awaited);
    }
    int error = PortHandle->Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    Backlog.Wrote(bytes.size(), TLineBacklog::Clock::now());
    if (error != 0) {
        Logger->Add("WriteFile is failed. Error = " + std::to_string(error));
        if (Stats)
            Stats->WriteFailed();
        ReportIfGone(error);
    }
    return error;
}

bool TPelmoraThreadTask::WaitReply(uint32_t timeoutMs, TLinkReply* reply) {
    uint32_t t1 = platform::GetTickCount();
    platform::WaitResult result = ReplyEvent->Wait(timeoutMs);
    if (result == platform::WaitSignalled) {
        if (reply) {
            std::lock_guard guard(ReplyLock);
            *reply = LastReply;
        }
        return true;
    }
    uint32_t t2 = platform::GetTickCount();
    Logger->Add(
        "Wait event frame got failed! Res = " + std::to_string(static_cast<uint32_t>(result)) +
        ", t = " + std::to_string(static_cast<uint32_t>(t2 - t1)));
    Logger->Add("t1 = " + std::to_string(t1) + ", t2 = " + std::to_string(t2));
    return false;
}

bool TPelmoraThreadTask::SendFrameStep(const TCanFrame& frame, TFrameFormat format) {
    Protocol->EncodeFrame(frame, *Settings, format, FrameBytes);
    // A sent frame's time is when it was handed to the port: the adapter cannot have it
    // earlier, however long this thread waits after the write.
    const platform::TArrivalTime handed = platform::GetArrivalTime();
    const int error = Write(FrameBytes, nullptr);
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
        sent.SetTime(handed.Tick, handed.TickUs, handed.WallUs);
        TraceList->Add(sent, 1);
        if (Stats)
            Stats->CountOut(sent);
        OnSent(sent);
    }
    return true;
}

void TPelmoraThreadTask::WakeForStop() {
    if (TaskQueue)
        TaskQueue->Wake();
}

std::chrono::milliseconds TPelmoraThreadTask::PollIfDue() {
    const uint32_t pollMs = Protocol->PollIntervalMs();
    if (pollMs == 0)
        return std::chrono::milliseconds(IdleWaitMs);
    const uint32_t since = platform::GetTickCount() - PolledAt;
    if (since < pollMs)
        return std::chrono::milliseconds(std::min(IdleWaitMs, pollMs - since));
    if (!Link || !Link->IsLost())
        Write(Protocol->PollBytes(), nullptr);
    PolledAt = platform::GetTickCount();
    return std::chrono::milliseconds(std::min(IdleWaitMs, pollMs));
}

void TPelmoraThreadTask::Execute() {
    Prepare();
    RaisePriority();
    PolledAt = platform::GetTickCount();
    while (!StopRequested.load(std::memory_order_relaxed)) {
        const std::chrono::milliseconds idleWait = PollIfDue();
        // A periodic frame waits while the line has its fill; meanwhile only a priority task
        // is taken, so it never waits behind more than that.
        const auto untilRoom =
            Backlog.UntilRoom(PortHandle->OutputQueued(), TLineBacklog::Clock::now());
        const bool lineHasRoom = untilRoom == TLineBacklog::Clock::duration::zero();
        std::unique_ptr<TPelmoraTask> task = TaskQueue->WaitPop(
            lineHasRoom ? std::chrono::duration_cast<TLineBacklog::Clock::duration>(idleWait)
                        : untilRoom,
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
    if (const std::string closing = Protocol->ClosingBytes();
        !closing.empty() && (!Link || !Link->IsLost()))
        Write(closing, nullptr);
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
    Result = Protocol->RunOpening(*this, *Settings);
    // A missing bit-rate reply does not fail the start; it is logged and counted.
    if (Result.Succeeded && Result.RateUnanswered && Stats)
        Stats->RateReplyMissed();
    Succeeded = Result.Succeeded;
    Finish();
}
