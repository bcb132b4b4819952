#pragma once

#include "core/can_frame.h"
#include "engine/pelmora_manager.h"
#include "receive/receive_channel.h"
#include "transmit/transmit_channel.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One bound channel of an adapter, whatever its kind: opening and closing with the texts the
// user reads, the channel's log, settings, trace, receive table and transmit list, the
// takers of its frames, its statistics and the state of its link. The window's pages, the
// trace files panel, the signals code, the gateway and the tools take this, never the kind.
//
// Opening and closing run on one thread (the window's, or a tool's main thread); the
// objects it hands out follow the engine's rules for their threads. The pages take it
// through the narrower views of their rooms (IReceiveChannel, ITransmitChannel).
class TChannelSession : public IReceiveChannel, public ITransmitChannel {
public:
    // The session of the adapter kind whose link protocol is `protocol` ("pelmora" or
    // "slcan", any letter case), with the transmit list `sendListName` (its file
    // trans_list_<name>.dat when persistent). nullptr for an unknown protocol.
    static std::unique_ptr<TChannelSession>
    Create(std::string_view protocol, const std::string& sendListName, bool persistentSendList);

    explicit TChannelSession(std::unique_ptr<TPelmoraManager> engine);
    ~TChannelSession() override; // closes the channel
    TChannelSession(const TChannelSession&) = delete;
    TChannelSession& operator=(const TChannelSession&) = delete;

    // Such as COM3; read by Open.
    std::string PortName;
    // The serial line's rate, bit/s; USB adapters ignore it.
    uint32_t LineRate = platform::SerialPort::DefaultBaudRate;

    // Opens the port and runs the adapter's opening sequence; on a failed opening the port
    // is closed again and no worker thread is left. false: LastError says why.
    bool Open();
    // Opens the port and closes it again at once: whether a later Open finds it. false:
    // LastError says why.
    bool CheckPort();
    // Stops the channel and closes the port (only "** Stop" in the log when it was closed).
    void Close();
    // Follows the port: true from a successful open on, also while the opening runs.
    bool IsOpen() const { return Engine->IsPortOpen(); }
    bool IsStarted() const { return Engine->IsStarted(); }
    // true when the adapter went away while the channel was open; `message` then says so:
    // "The adapter on COM3 is gone: Input/output error. The channel is closed."
    bool IsLost(std::string& message) const;
    // Why the last Open failed; kept until the next failure.
    const std::string& LastError() const { return FLastError; }
    // Where the last Open failed: the port, or the adapter's opening sequence (after which
    // the port was closed again).
    enum class TOpenStep : uint8_t { Port, Opening };
    TOpenStep FailedStep() const { return FFailedStep; }

    TLogger& Logger() { return Engine->Logger(); }
    TCanSettings& Settings() { return Engine->Settings(); }
    TPelmoraTraceList& TraceList() { return Engine->TraceList(); }
    TPelmoraTable& Table() { return Engine->Table(); }
    TCanSendList& SendList() { return Engine->SendList(); }
    // The bit rates the adapter takes; empty: the window's own list.
    std::vector<int32_t> RateList() const { return Engine->RateList(); }
    // The received frames go on to other programs (the gateways): none is held up long.
    void SetFramesPassedOn(bool passedOn) { Engine->SetFramesPassedOn(passedOn); }
    bool FramesPassedOn() const { return Engine->FramesPassedOn(); }

    // Sending and the takers of the channel's frames, as the engine has them.
    bool SendFrame(TCanFrame& frame, TFrameFormat format = TFrameFormat::ChannelMode) {
        return Engine->SendFrame(frame, format);
    }
    bool SendPeriodicFrame(TCanFrame& frame, const std::shared_ptr<TSendSlot>& slot,
                           TFrameFormat format = TFrameFormat::ChannelMode) {
        return Engine->SendPeriodicFrame(frame, slot, format);
    }
    std::size_t GetSendQueueCount() const { return Engine->GetSendQueueCount(); }
    using FrameHandler = TPelmoraManager::FrameHandler;
    void SetOnReceived(FrameHandler handler) { Engine->SetOnReceived(std::move(handler)); }
    TFrameListeners::Handle AddOnReceived(FrameHandler handler) {
        return Engine->AddOnReceived(std::move(handler));
    }
    void RemoveOnReceived(TFrameListeners::Handle handle) { Engine->RemoveOnReceived(handle); }
    void SetOnReadDone(TPelmoraManager::ReadDoneHandler handler) {
        Engine->SetOnReadDone(std::move(handler));
    }
    void SetOnSent(FrameHandler handler) { Engine->SetOnSent(std::move(handler)); }
    TFrameListeners::Handle AddOnSent(FrameHandler handler) {
        return Engine->AddOnSent(std::move(handler));
    }
    void RemoveOnSent(TFrameListeners::Handle handle) { Engine->RemoveOnSent(handle); }

    TChannelStatsSnapshot StatsSnapshot() const { return Engine->StatsSnapshot(); }
    TLinkStateSnapshot LinkState() const { return Engine->LinkState(); }
    TLinkCounters LinkCounters() const { return Engine->LinkCounters(); }

    // The views of the pages.
    TLogger* ChannelLog() override { return &Logger(); }
    TPelmoraTraceList* ChannelTrace() override { return &TraceList(); }
    TPelmoraTable* ChannelTable() override { return &Table(); }
    TCanSendList* ChannelSendList() override { return &SendList(); }
    const TCanSettings* ChannelSettings() const override { return &Engine->Settings(); }
    bool ChannelOpen() const override { return IsOpen(); }
    bool ChannelSendNow(TCanFrame& frame) override {
        return SendFrame(frame, TFrameFormat::FromFrame);
    }

    // The engine itself, for tests and benchmarks that look below the session.
    TPelmoraManager& Manager() { return *Engine; }

private:
    std::unique_ptr<TPelmoraManager> Engine;
    std::string FLastError;
    TOpenStep FFailedStep = TOpenStep::Port;
};
