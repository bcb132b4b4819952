#pragma once

#include "core/can_frame.h"
#include "gateway/slcan_pty.h"
#include "link/slcan_protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class TChannelSession;

struct TSlcanBridgeOptions {
    // The bit rate of the first opening; an S command replaces it for every later one.
    int32_t Rate = 250000;
    // The channel's Mode setting. Frames from the host keep the format of their command and
    // received frames the format they came with, so it does not change any traffic here.
    uint8_t Mode = 0;
    // Received frames waiting for the host beyond this are dropped and counted: those
    // queued and those taken for a write the host has not yet taken whole.
    std::size_t MaxQueuedFrames = 4096;
    // Answers waiting for a host that writes but never reads, beyond this, are dropped.
    std::size_t MaxQueuedAnswerBytes = 64 * 1024;
    // While the writer thread's takes come faster than one in this time, what comes within
    // it after the first byte is written with it, in one write, unless BatchBytes are there
    // before. During a flood the frames of several reads gather up to BatchBytes before the
    // engine's reader writes them.
    uint32_t GatherUs = 1000;
    std::size_t BatchBytes = 16 * 1024;
    // Frames from the host waiting for the adapter's line beyond this hold the host's
    // commands back (the host's writes block once the pseudo-terminal is full); after
    // SendWaitMs the frame is refused with BEL, as an adapter with a full send buffer does.
    std::size_t MaxPendingSends = 512;
    uint32_t SendWaitMs = 1000;
};

// The LAWICEL side of one adapter channel: runs the host's commands on the engine and
// queues the answers and the received frames for the host.
//
// O and L open the channel as the window does (port, initialisation, bit-rate packet); C
// closes it. L opens it listen-only: frames from the host are refused and nothing but the
// opening's own packets is sent. Frames from the host go on the wire in their own format
// (11-bit for t/r, 29-bit for T/R), not the channel's Mode.
//
// When the adapter goes away the channel is lost: the engine is closed (by CloseIfLost or
// the next command), frame commands are refused with BEL and F reports a bus error until an O or L
// opens the channel again (which works once the adapter is back).
//
// Threads: HostInput on one thread (the host reader), output taken on another (the host
// writer); received frames come on the engine's reader thread and only ever wait for the
// output lock, never for the host. Once the frames of a read are queued, the output
// listener (the pseudo-terminal) takes them on the engine's reader thread and writes what
// the host's side takes without waiting, so that a stream costs no wake-up of the writer;
// without a listener the writer is woken for them. During a flood (reads that fill the
// engine's buffer) they gather up to BatchBytes first.
class TSlcanBridge : public TSlcanEndpoint {
public:
    // `session` opens on its PortName.
    TSlcanBridge(TChannelSession& session, TSlcanBridgeOptions options);
    ~TSlcanBridge() override; // closes the channel
    TSlcanBridge(const TSlcanBridge&) = delete;
    TSlcanBridge& operator=(const TSlcanBridge&) = delete;

    // Bytes the host wrote: runs every command they complete, in order, and queues the
    // answers. Opening blocks for the handshake (up to about 4 s).
    void HostInput(const uint8_t* data, std::size_t size) override;

    // Waits at most `timeoutMs` for output and, while output is busy, GatherUs for more to
    // write with it, then moves all of it into `out` (replacing its contents). What was taken still
    // counts against the bounds until OutputWritten. `epoch`, when given, receives the output epoch
    // it was queued in (see DropOutput). false when there was none, or WakeOutput ended the wait.
    bool TakeOutput(std::string& out, uint32_t timeoutMs, uint64_t* epoch = nullptr) override;
    // The same without waiting, when the output last taken is written; any thread.
    bool TryTakeOutput(std::string& out, uint64_t* epoch) override;
    // The output last taken is written (or dropped): it no longer counts against the bounds,
    // and the next take may begin.
    void OutputWritten() override;
    // Told, on the engine's reader thread, when the frames of a read are queued.
    void SetOutputListener(TSlcanOutputListener* listener) override;
    // Drops what waits for the host (its host went away) and begins a new output epoch,
    // which it returns; what was taken before counts as written.
    uint64_t DropOutput() override;
    // Ends a TakeOutput wait at once (for shutting down, or a host that came or went).
    void WakeOutput() override;

    // Closes the channel if it is open (as C does). Any thread.
    void CloseChannel();
    // Closes the channel if its adapter went away (the next command does it too); true when
    // this call closed it. Any thread.
    bool CloseIfLost();

    bool IsOpen() const { return ChannelOpen.load(); }
    // The adapter went away while the channel was open, and no opening has worked since.
    bool IsLost() const { return ChannelLost.load(); }
    bool IsListenOnly() const { return ListenOnly.load(); }
    // The rate the next opening uses.
    int32_t NextRate() const { return Rate.load(); }
    uint64_t FramesToHost() const { return ToHost.load(); }
    uint64_t FramesFromHost() const { return FromHost.load(); }
    // Received frames dropped because the host did not read them in time.
    uint64_t DroppedFrames() const { return Dropped.load(); }

private:
    void Run(const slcan::TCommand& command);
    bool Open(bool listenOnly);
    bool Close(); // true when the channel was open
    void SendFromHost(const slcan::TCommand& command);
    void OnReceived(const TCanFrame& frame); // engine's reader thread
    void OnReadDone(bool more);              // the same, after the frames of one read
    // Moves Output into `out` and counts it as taken; under OutputLock.
    bool TakeLocked(std::string& out, uint64_t* epoch);
    void Answer(std::string_view text); // queued; HostInput wakes the writer
    void NotifyOutput();
    std::string StatusAnswer();

    TChannelSession& Manager;
    TSlcanBridgeOptions Options;
    slcan::TCommandReader Reader; // host reader thread only

    std::mutex ChannelLock; // opening and closing
    std::atomic<bool> ChannelOpen{false};
    std::atomic<bool> ListenOnly{false};
    std::atomic<bool> ChannelLost{false};
    std::atomic<int32_t> Rate;
    std::atomic<bool> TimeStamps{false};
    std::atomic<bool> Overrun{false}; // since the last F
    std::atomic<uint64_t> ToHost{0};
    std::atomic<uint64_t> FromHost{0};
    std::atomic<uint64_t> Dropped{0};

    std::mutex ListenerLock; // held while the listener is called
    TSlcanOutputListener* Listener = nullptr;

    // The lines of the frames of the read under way (engine's reader thread only): they join
    // Output together, under one lock, at OnReadDone.
    std::string Staged;
    std::size_t StagedFrames = 0;

    std::mutex OutputLock; // everything below
    std::condition_variable OutputReady;
    std::string Output;
    // In Output, and taken but not yet written; read without the lock by OnReceived (it
    // only falls meanwhile, so a frame is never queued beyond the bound).
    std::atomic<std::size_t> QueuedFrames{0};
    std::size_t QueuedAnswerBytes = 0; // the same for answers
    std::size_t TakenFrames = 0;       // of those, taken by the last TakeOutput
    std::size_t TakenAnswerBytes = 0;
    bool TakeOpen = false;       // the last take is not yet written: no other begins
    bool AnswersWaiting = false; // in Output, not yet woken for
    uint64_t OutputEpoch = 0;
    std::chrono::steady_clock::time_point LastTakeAt; // the writer's last take
    bool WakeRequested = false;
};
