#include "engine/worker_threads.h"

#include "engine/channel_stats.h"
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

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
    using Clock = std::chrono::steady_clock;
    constexpr auto Gather = std::chrono::microseconds(GatherUs);
    Clock::time_point lastRead{};
    while (!StopRequested.load(std::memory_order_relaxed)) {
        // Takes whatever has arrived in one call. Without data, and on a failing port, the
        // call takes its whole wait, so this loop never spins. The parser still sees the
        // bytes one at a time, in order.
        int n = PortHandle->Read(bytes.data(), bytes.size(), IdleReadMs);
        if (n < 0) {
            if (Stats)
                Stats->ReadFailed();
            ReportIfGone(PortHandle->LastErrno());
        }
        for (int i = 0; i < n; ++i)
            Protocol->PushByte(bytes[static_cast<size_t>(i)]);
        Table->ProcessPending();
        if (n > 0 && static_cast<size_t>(n) < bytes.size()) {
            // Packets one by one, close together: let the next ones gather (see the class).
            const auto now = Clock::now();
            const auto due = lastRead + Gather;
            lastRead = now;
            if (due > now && !StopRequested.load(std::memory_order_relaxed)) {
                std::this_thread::sleep_for(due - now);
                lastRead = due;
            }
        }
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

void TPelmoraThreadTask::SendFrameStep(const TCanFrame& frame, TFrameFormat format) {
    Protocol->EncodeFrame(frame, *Settings, format, FrameBytes);
    const int error = Write(FrameBytes, nullptr);
    if (error != 0) {
        if (Link)
            Link->CountWriteFailure(error);
        return; // never traced: it did not reach the adapter
    }
    if (Link)
        Link->CountWritten();
    if (TraceList) {
        TCanFrame sent;
        sent.Assign(frame);
        sent.TimeStamp = platform::GetTickCount();
        TraceList->Add(sent, 1);
        if (Stats)
            Stats->CountOut(sent);
        OnSent(sent);
    }
}

void TPelmoraThreadTask::WakeForStop() {
    if (TaskQueue)
        TaskQueue->Wake();
}

void TPelmoraThreadTask::Execute() {
    Prepare();
    RaisePriority();
    const uint32_t pollMs = Protocol->PollIntervalMs();
    const std::string poll = Protocol->PollBytes();
    uint32_t polledAt = platform::GetTickCount();
    while (!StopRequested.load(std::memory_order_relaxed)) {
        uint32_t waitMs = IdleWaitMs;
        if (pollMs > 0) {
            const uint32_t since = platform::GetTickCount() - polledAt;
            if (since >= pollMs) {
                if (!Link || !Link->IsLost())
                    Write(poll, nullptr);
                polledAt = platform::GetTickCount();
                waitMs = std::min(waitMs, pollMs);
            } else {
                waitMs = std::min(waitMs, pollMs - since);
            }
        }
        std::unique_ptr<TPelmoraTask> task =
            TaskQueue->WaitPop(waitMs, [this] { return StopRequested.load(); });
        if (!task)
            continue;
        // Any other kind is destroyed without effect.
        auto* send = dynamic_cast<const TPelmoraTaskSendFrame*>(task.get());
        if (task->Kind == TPelmoraTask::KindSendFrame && send)
            SendFrameStep(send->Frame, send->Format);
        task.reset(); // frees a periodic entry's slot as soon as its frame is out
    }
    if (const std::string closing = Protocol->ClosingBytes();
        !closing.empty() && (!Link || !Link->IsLost()))
        Write(closing, nullptr);
    Finish();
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
