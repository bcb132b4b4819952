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

// The engine's trace of the channel is not shown anywhere here; it is emptied once it holds
// this many entries, so a gateway that runs for days keeps its memory.
constexpr int MaxTraceEntries = 65536;

} // namespace

TSlcanBridge::TSlcanBridge(TChannelSession& session, TSlcanBridgeOptions options)
    : Manager(session), Options(options), Rate(options.Rate) {
    Manager.Settings().Mode = Options.Mode;
    Manager.SetOnReceived([this](const TCanFrame& frame) { OnReceived(frame); });
}

TSlcanBridge::~TSlcanBridge() {
    CloseChannel();
    Manager.SetOnReceived(nullptr);
}

void TSlcanBridge::HostInput(const uint8_t* data, std::size_t size) {
    std::vector<slcan::TCommand> commands;
    Reader.Push(data, size, commands);
    for (const auto& command : commands)
        Run(command);
}

void TSlcanBridge::Run(const slcan::TCommand& command) {
    using TKind = slcan::TCommand::TKind;
    switch (command.Kind) {
    case TKind::Open:
    case TKind::ListenOnly:
        Answer(Open(command.Kind == TKind::ListenOnly) ? slcan::Ok : slcan::Error);
        return;
    case TKind::Close:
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

bool TSlcanBridge::Open(bool listenOnly) {
    std::lock_guard guard(ChannelLock);
    if (ChannelOpen) // hosts send O twice; the second changes nothing
        return true;
    Manager.Settings().Rate = Rate.load();
    if (!Manager.Open())
        return false;
    ListenOnly = listenOnly;
    ChannelOpen = true;
    return true;
}

void TSlcanBridge::CloseChannel() {
    std::lock_guard guard(ChannelLock);
    if (!ChannelOpen)
        return;
    ChannelOpen = false;
    Manager.Close();
    ListenOnly = false;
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
    Manager.SendFrame(frame, TFrameFormat::FromFrame);
    ++FromHost;
    Answer(frame.IsStandard ? slcan::SentStandard : slcan::SentExtended);
}

std::string TSlcanBridge::StatusAnswer() {
    uint8_t flags = Overrun.exchange(false) ? slcan::StatusDataOverrun : 0;
    char text[8];
    std::snprintf(text, sizeof text, "F%02X\r", flags);
    return text;
}

void TSlcanBridge::OnReceived(const TCanFrame& frame) {
    {
        std::lock_guard guard(OutputLock);
        if (QueuedFrames >= Options.MaxQueuedFrames) {
            ++Dropped;
            Overrun = true;
            return;
        }
        slcan::AppendFrameLine(frame, TimeStamps.load(std::memory_order_relaxed), frame.TimeStamp,
                               Output);
        ++QueuedFrames;
        ++ToHost;
    }
    OutputReady.notify_one();
}

void TSlcanBridge::Answer(std::string_view text) {
    {
        std::lock_guard guard(OutputLock);
        if (QueuedAnswerBytes + text.size() > Options.MaxQueuedAnswerBytes)
            return;
        Output.append(text);
        QueuedAnswerBytes += text.size();
    }
    OutputReady.notify_one();
}

bool TSlcanBridge::TakeOutput(std::string& out, uint32_t timeoutMs) {
    out.clear();
    {
        std::unique_lock guard(OutputLock);
        OutputReady.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                             [this] { return !Output.empty() || WakeRequested; });
        WakeRequested = false;
        out.swap(Output);
        QueuedFrames = 0;
        QueuedAnswerBytes = 0;
    }
    if (Manager.TraceList().GetCount() > MaxTraceEntries)
        Manager.TraceList().Clear();
    return !out.empty();
}

void TSlcanBridge::WakeOutput() {
    {
        std::lock_guard guard(OutputLock);
        WakeRequested = true;
    }
    OutputReady.notify_all();
}
