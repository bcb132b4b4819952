#include "gateway/slcan_bridge.h"

#include "session/channel_session.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// V: hardware and software version as two pairs of decimal digits; v: the software
// version alone; N: four characters naming this gateway.
constexpr std::string_view VersionAnswer = "V0100\r";
constexpr std::string_view SoftVersionAnswer = "v0100\r";
constexpr std::string_view SerialNumberAnswer = "NPM01\r";

// The engine's trace of the channel is not shown anywhere here; it keeps only the newest
// entries, so a gateway that runs for days, or whose host never reads, keeps its memory.
constexpr int MaxTraceEntries = 65536;

} // namespace

TSlcanBridge::TSlcanBridge(TChannelSession& session, TSlcanBridgeOptions options)
    : Manager(session), Options(options), Rate(options.Rate) {
    Manager.Settings().Mode = Options.Mode;
    Manager.TraceList().SetLimit(MaxTraceEntries);
    Manager.SetOnReceived([this](const TCanFrame& frame) { OnReceived(frame); });
    Manager.SetOnReadDone([this](bool more) { OnReadDone(more); });
    Manager.SetFramesPassedOn(true);
}

TSlcanBridge::~TSlcanBridge() {
    CloseChannel();
    Manager.SetOnReceived(nullptr);
    Manager.SetOnReadDone(nullptr);
    Manager.SetFramesPassedOn(false);
}

void TSlcanBridge::HostInput(const uint8_t* data, std::size_t size) {
    std::vector<slcan::TCommand> commands;
    Reader.Push(data, size, commands);
    for (const auto& command : commands)
        Run(command);
    // One wake for all the answers of one read.
    NotifyOutput();
}

void TSlcanBridge::Run(const slcan::TCommand& command) {
    using TKind = slcan::TCommand::TKind;
    CloseIfLost();
    switch (command.Kind) {
    case TKind::Open:
    case TKind::ListenOnly:
        NotifyOutput(); // the answers before it do not wait for the opening
        Answer(Open(command.Kind == TKind::ListenOnly) ? slcan::Ok : slcan::Error);
        return;
    case TKind::Close:
        NotifyOutput();
        CloseChannel();
        Answer(slcan::Ok);
        return;
    case TKind::SetRate:
        Rate = command.Rate; // the next opening sends it
        Answer(slcan::Ok);
        return;
    case TKind::SendFrame:
        SendFromHost(command);
        return;
    case TKind::Version:
        Answer(VersionAnswer);
        return;
    case TKind::SoftVersion:
        Answer(SoftVersionAnswer);
        return;
    case TKind::SerialNumber:
        Answer(SerialNumberAnswer);
        return;
    case TKind::Status:
        Answer(StatusAnswer());
        return;
    case TKind::TimeStamps:
        TimeStamps = command.TimeStampsOn;
        Answer(slcan::Ok);
        return;
    case TKind::SetBtr: // the adapter takes a bit rate, not register values
    case TKind::Invalid:
        Answer(slcan::Error);
        return;
    }
}

// A channel whose adapter went away is closed, so that the next O opens it afresh.
bool TSlcanBridge::CloseIfLost() {
    if (!ChannelOpen || !Manager.LinkState().Lost)
        return false;
    ChannelLost = true;
    return Close();
}

bool TSlcanBridge::Open(bool listenOnly) {
    std::lock_guard guard(ChannelLock);
    if (ChannelOpen) // hosts send O twice; the second changes nothing
        return true;
    Manager.Settings().Rate = Rate.load();
    if (!Manager.Open())
        return false;
    ListenOnly = listenOnly;
    ChannelLost = false;
    ChannelOpen = true;
    return true;
}

void TSlcanBridge::CloseChannel() {
    Close();
}

bool TSlcanBridge::Close() {
    std::lock_guard guard(ChannelLock);
    if (!ChannelOpen)
        return false;
    ChannelOpen = false;
    Manager.Close();
    ListenOnly = false;
    return true;
}

void TSlcanBridge::SendFromHost(const slcan::TCommand& command) {
    if (!ChannelOpen || ListenOnly) {
        Answer(slcan::Error);
        return;
    }
    // The adapter's line is slower than a host can write: hold the host back while the
    // engine's send queue is full, and refuse the frame when it stays full.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(Options.SendWaitMs);
    while (Manager.GetSendQueueCount() >= Options.MaxPendingSends) {
        if (std::chrono::steady_clock::now() > deadline || !ChannelOpen) {
            Answer(slcan::Error);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TCanFrame frame = command.Frame;
    if (!Manager.SendFrame(frame, TFrameFormat::FromFrame)) {
        // The adapter went away since the check, or the queue is full.
        CloseIfLost();
        Answer(slcan::Error);
        return;
    }
    ++FromHost;
    Answer(frame.IsStandard ? slcan::SentStandard : slcan::SentExtended);
}

std::string TSlcanBridge::StatusAnswer() {
    uint8_t flags = Overrun.exchange(false) ? slcan::StatusDataOverrun : 0;
    if (ChannelLost)
        flags |= slcan::StatusBusError;
    char text[8];
    std::snprintf(text, sizeof text, "F%02X\r", flags);
    return text;
}

// Staged without a lock or a wake: OnReadDone queues the frames of the read together.
void TSlcanBridge::OnReceived(const TCanFrame& frame) {
    if (QueuedFrames.load(std::memory_order_relaxed) + StagedFrames >= Options.MaxQueuedFrames) {
        ++Dropped;
        Overrun = true;
        return;
    }
    slcan::AppendFrameLine(frame, TimeStamps.load(std::memory_order_relaxed), frame.TimeStamp,
                           Staged);
    ++StagedFrames;
}

// During a flood the frames of a few reads go together: one write and at most one wake-up
// carry hundreds of frames.
void TSlcanBridge::OnReadDone(bool more) {
    std::lock_guard listening(ListenerLock);
    {
        std::lock_guard guard(OutputLock);
        if (StagedFrames != 0) {
            if (Output.empty())
                Output.swap(Staged);
            else
                Output.append(Staged);
            QueuedFrames += StagedFrames;
            ToHost += StagedFrames;
            Staged.clear();
            StagedFrames = 0;
        }
        // Nothing new, or a take is being written: it is followed by these from its thread.
        if (Output.empty() || TakeOpen)
            return;
        if (more && Output.size() < Options.BatchBytes)
            return;
    }
    if (Listener)
        Listener->OutputQueued();
    else
        OutputReady.notify_one();
}

void TSlcanBridge::SetOutputListener(TSlcanOutputListener* listener) {
    std::lock_guard listening(ListenerLock);
    Listener = listener;
}

void TSlcanBridge::Answer(std::string_view text) {
    std::lock_guard guard(OutputLock);
    if (QueuedAnswerBytes + text.size() > Options.MaxQueuedAnswerBytes)
        return;
    Output.append(text);
    QueuedAnswerBytes += text.size();
    AnswersWaiting = true;
}

void TSlcanBridge::NotifyOutput() {
    {
        std::lock_guard guard(OutputLock);
        if (!AnswersWaiting)
            return;
    }
    OutputReady.notify_one();
}

bool TSlcanBridge::TakeOutput(std::string& out, uint32_t timeoutMs, uint64_t* epoch) {
    out.clear();
    std::unique_lock guard(OutputLock);
    OutputReady.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                         [this] { return (!Output.empty() && !TakeOpen) || WakeRequested; });
    // While frames come faster than one a gathering time, they wait that moment for more to
    // go with them; a single frame on a quiet bus, and answers, go at once.
    const auto gather = std::chrono::microseconds(Options.GatherUs);
    const auto now = std::chrono::steady_clock::now();
    const bool busy = now - LastTakeAt < gather;
    LastTakeAt = now;
    if (busy && !Output.empty() && !TakeOpen && !WakeRequested && !AnswersWaiting)
        OutputReady.wait_for(guard, gather, [this] {
            return Output.size() >= Options.BatchBytes || WakeRequested || AnswersWaiting;
        });
    WakeRequested = false;
    // Another thread's take is still being written (its rest may be on its way here).
    if (TakeOpen)
        return false;
    return TakeLocked(out, epoch);
}

bool TSlcanBridge::TryTakeOutput(std::string& out, uint64_t* epoch) {
    out.clear();
    std::lock_guard guard(OutputLock);
    if (TakeOpen || Output.empty())
        return false;
    return TakeLocked(out, epoch);
}

bool TSlcanBridge::TakeLocked(std::string& out, uint64_t* epoch) {
    AnswersWaiting = false;
    out.swap(Output);
    // An earlier take is done with by now; everything still counted is in `out`.
    QueuedFrames -= TakenFrames;
    QueuedAnswerBytes -= TakenAnswerBytes;
    TakenFrames = QueuedFrames;
    TakenAnswerBytes = QueuedAnswerBytes;
    if (epoch)
        *epoch = OutputEpoch;
    TakeOpen = !out.empty();
    return TakeOpen;
}

void TSlcanBridge::OutputWritten() {
    bool waiting = false;
    {
        std::lock_guard guard(OutputLock);
        QueuedFrames -= TakenFrames;
        QueuedAnswerBytes -= TakenAnswerBytes;
        TakenFrames = 0;
        TakenAnswerBytes = 0;
        TakeOpen = false;
        waiting = !Output.empty();
    }
    // What came while the take was written (answers, or frames after the engine's reader
    // found the take open) is the writer's now.
    if (waiting)
        OutputReady.notify_one();
}

// A take being written stays open until its taker is done with it; it writes nothing more
// of it, as its epoch is over.
uint64_t TSlcanBridge::DropOutput() {
    std::lock_guard guard(OutputLock);
    Output.clear();
    QueuedFrames = 0;
    QueuedAnswerBytes = 0;
    TakenFrames = 0;
    TakenAnswerBytes = 0;
    AnswersWaiting = false;
    return ++OutputEpoch;
}

void TSlcanBridge::WakeOutput() {
    {
        std::lock_guard guard(OutputLock);
        WakeRequested = true;
    }
    OutputReady.notify_all();
}
