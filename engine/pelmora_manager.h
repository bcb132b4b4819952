#pragma once

#include "core/can_frame.h"
#include "core/logger.h"
#include "core/send_slot.h"
#include "engine/channel_stats.h"
#include "engine/frame_listeners.h"
#include "engine/link_protocol.h"
#include "engine/link_state.h"
#include "engine/tasks.h"
#include "engine/worker_threads.h"
#include "platform/serial_port.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "transmit/can_send_list.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Why TPelmoraManager::OpenPort failed; the caller words the message.
struct TPortError {
    enum TStep : uint8_t {
        None,      // no failure yet
        Open,      // the port could not be opened (EBUSY: this engine's port is open already)
        Configure, // the line settings could not be applied; the port was closed again
    };
    TStep Step = None;
    int Code = 0; // the system's error number

    bool operator==(const TPortError&) const = default;
};

// The engine of one serial adapter channel, the same for every adapter kind. It owns the
// port, the channel's settings, log, trace list, receive table, transmit list, the kind's
// link protocol (what goes on the line: Pelmora packets or slcan lines), task queue and
// worker threads.
//
// The window thread opens the channel with OpenPort then Start, and closes it with Stop
// then ClosePort. While started, the reader thread feeds the parser, whose CAN frames reach
// ReceiveFrame, and the send thread writes what SendFrame queued.
//
// Sending is bounded: frames wait in two lanes of bounded length, and the send thread takes
// a frame sent by hand, an on-request answer or a tool's frame before any periodic one; a
// periodic entry has at most one frame waiting. A frame is traced as sent once it has been
// written whole, so the trace holds exactly what reached the adapter, in wire order.
//
// When the device goes away (a read or write fails with EIO, ENXIO or ENODEV, a hang-up
// included), the engine marks the link lost at once: the queue closes, so nothing more is
// taken, traced or counted, and the waiting frames are dropped untraced. LinkState() tells
// the owner, which closes the channel (Stop, ClosePort); a new Start begins afresh.
class TPelmoraManager {
public:
    // The Pelmora adapter's engine. persistentSendList: the transmit list is "pelmora",
    // loaded from its file here and saved at destruction; false: the list never touches a
    // file.
    explicit TPelmoraManager(bool persistentSendList = true);
    // The engine of another kind: its protocol, and the name of its transmit list (its file
    // trans_list_<name>.dat when persistent).
    TPelmoraManager(std::unique_ptr<TLinkProtocol> protocol, const std::string& sendListName,
                    bool persistentSendList);
    ~TPelmoraManager();
    TPelmoraManager(const TPelmoraManager&) = delete;
    TPelmoraManager& operator=(const TPelmoraManager&) = delete;

    // Opens the port for exclusive use and applies the line settings at `baudRate`. false:
    // LastError says at which step and with which error number. A port that is already open
    // stays open and untouched, and the call fails.
    bool OpenPort(const std::string& portName,
                  uint32_t baudRate = platform::SerialPort::DefaultBaudRate);
    // Closes the port if it is open, after ending any worker thread still using it.
    void ClosePort();
    // The protocol's opening sequence (the Pelmora handshake blocks up to about 3.75 s), then
    // the reader and send threads. false when the opening failed (OpeningFailure says why
    // beyond the adapter's silence) or no port is open. A start that succeeds empties the
    // receive table before its first row: the started channel's frames are all counted,
    // what the table held before is gone; a start that fails leaves the table as it was.
    bool Start();
    // Ends and destroys the worker threads.
    void Stop();

    // Queues a copy of `frame` in the priority lane and stamps frame.TimeStamp with the
    // current tick; the send thread traces it once written. false: refused (the channel is
    // not started, its adapter is gone, or the lane is full), frame untouched. Any thread;
    // never blocks on the window or the transmit list. `format`: the identifier format on
    // the wire follows the channel's Mode (what the window sends) or the frame's own
    // IsStandard.
    bool SendFrame(TCanFrame& frame, TFrameFormat format = TFrameFormat::ChannelMode);
    // The same for a periodic entry's frame, in the periodic lane: false also while the
    // entry's previous frame still waits (`slot` taken).
    bool SendPeriodicFrame(TCanFrame& frame, const std::shared_ptr<TSendSlot>& slot,
                           TFrameFormat format = TFrameFormat::ChannelMode);
    // The parser's frame handler, on the reader thread.
    void ReceiveFrame(const TCanFrame& frame);

    using FrameHandler = std::function<void(const TCanFrame&)>;
    // Called on the reader thread with every frame received and traced, in the trace's
    // order: also the frames that arrive during the opening's handshake, before the receive
    // table takes frames. Set or withdraw it only while no reader thread runs (before
    // OpenPort's Start, after Stop).
    void SetOnReceived(FrameHandler handler) { FOnReceived.Set(std::move(handler)); }
    // Beside the one of SetOnReceived, further takers of the received frames, under the same
    // rules; the handle withdraws one.
    TFrameListeners::Handle AddOnReceived(FrameHandler handler) {
        return FOnReceived.Add(std::move(handler));
    }
    void RemoveOnReceived(TFrameListeners::Handle handle) { FOnReceived.Remove(handle); }
    using ReadDoneHandler = std::function<void(bool more)>;
    // Called on the reader thread once the frames of one read have gone to the takers above,
    // so that a taker hands them on together (see TPelmoraThreadRead::OnReadDone for
    // `more`). Set or withdraw it only while no reader thread runs.
    void SetOnReadDone(ReadDoneHandler handler) { FOnReadDone = std::move(handler); }
    // Called with every frame written to the adapter, at the moment it is traced (its
    // TimeStamp set), in the order of the trace; on the send thread, so it must not wait (a
    // recorder's queue, not a file). Set or withdraw it only while the channel is not
    // started.
    void SetOnSent(FrameHandler handler) { FOnSent.Set(std::move(handler)); }
    // Tells the reader that the received frames go on to other programs (a gateway): it then
    // holds no frame up longer than a line that is not busy would (see TPelmoraThreadRead).
    void SetFramesPassedOn(bool passedOn) { FFramesPassedOn.store(passedOn); }
    bool FramesPassedOn() const { return FFramesPassedOn.load(); }
    TFrameListeners::Handle AddOnSent(FrameHandler handler) {
        return FOnSent.Add(std::move(handler));
    }
    void RemoveOnSent(TFrameListeners::Handle handle) { FOnSent.Remove(handle); }

    // Frames queued by SendFrame and not yet written to the port: those a new one waits
    // behind. Periodic frames are not among them.
    std::size_t GetSendQueueCount() const { return FTaskQueue.GetCount(TSendLane::Priority); }

    // Whether the adapter is gone, and the send path's counts since Start. Any thread.
    TLinkStateSnapshot LinkState() const;

    bool IsPortOpen() const { return FIsPortOpen.load(); }
    bool IsStarted() const { return FIsStarted.load(); }
    // The last failure of OpenPort; never cleared.
    const TPortError& LastError() const { return FLastError; }
    // Why the last Start failed, in the user's words; empty after a success, and when the
    // adapter did not answer the opening's first command.
    const std::string& OpeningFailure() const { return FOpeningFailure; }

    TLogger& Logger() { return FLogger; }
    TCanSettings& Settings() { return FSettings; }
    TPelmoraTraceList& TraceList() { return FTraceList; }
    TPelmoraTable& Table() { return FTable; }
    TCanSendList& SendList() { return *FSendList; }
    TLinkProtocol& Protocol() { return *FProtocol; }
    // The bit rates the adapter takes (empty: any).
    std::vector<int32_t> RateList() const { return FProtocol->RateList(); }
    // The protocol's packet and error counts since construction; any thread, also while the
    // reader runs.
    TLinkCounters LinkCounters() const { return FProtocol->Counters(); }
    // Frames and estimated bus bits each way, write and read failures, a missing bit-rate
    // reply, since the channel last started; any thread.
    TChannelStatsSnapshot StatsSnapshot() const { return FStats.Snapshot(); }

private:
    // Stops and destroys the send thread, then the reader thread.
    void StopThreads();
    // A worker thread saw the device go; the first report closes the queue.
    void LoseLink(int error);
    bool Queue(TCanFrame& frame, std::unique_ptr<TPelmoraTask> task, TSendLane lane);

    std::atomic<bool> FIsPortOpen{false};
    std::atomic<bool> FIsStarted{false}; // read by the reader thread
    std::atomic<bool> FFramesPassedOn{false};
    std::unique_ptr<platform::SerialPort> FPortHandle;
    TPortError FLastError;
    std::string FOpeningFailure;
    TPelmoraTaskQueue FTaskQueue; // open only while started and the link not lost
    TLinkState FLink;
    std::unique_ptr<TLinkProtocol> FProtocol;
    TChannelStats FStats;
    TLogger FLogger;
    TCanSettings FSettings;
    TPelmoraTraceList FTraceList;
    TPelmoraTable FTable;
    std::unique_ptr<TCanSendList> FSendList;
    bool FPersistentSendList;
    TFrameListeners FOnReceived;
    ReadDoneHandler FOnReadDone;
    TFrameListeners FOnSent;
    // Declared last: destroyed before everything they use.
    std::unique_ptr<TPelmoraThreadRead> FReadThread;
    std::unique_ptr<TPelmoraThreadTask> FTaskThread;
};
