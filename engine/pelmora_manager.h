#pragma once

#include "core/can_frame.h"
#include "core/logger.h"
#include "engine/tasks.h"
#include "engine/worker_threads.h"
#include "link/packet_parser.h"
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

// The engine of one serial adapter channel. It owns the port, the channel's settings, log,
// trace list, receive table, transmit list, packet parser, task queue and worker threads.
//
// The window thread opens the channel with OpenPort then Start, and closes it with Stop
// then ClosePort. While started, the reader thread feeds the parser, whose CAN frames reach
// ReceiveFrame, and the send thread writes what SendFrame queued.
class TPelmoraManager {
public:
    // persistentSendList: the transmit list is "pelmora", loaded from its file here and
    // saved at destruction; false: the list never touches a file.
    explicit TPelmoraManager(bool persistentSendList = true);
    ~TPelmoraManager();
    TPelmoraManager(const TPelmoraManager&) = delete;
    TPelmoraManager& operator=(const TPelmoraManager&) = delete;

    // Opens the port for exclusive use and applies the line settings. false: LastError says
    // at which step and with which error number. A port that is already open stays open and
    // untouched, and the call fails.
    bool OpenPort(const std::string& portName);
    // Closes the port if it is open, after ending any worker thread still using it.
    void ClosePort();
    // The initialisation handshake (blocks up to about 3.75 s), then the reader and send
    // threads. false when the adapter did not answer the initialisation packet or no port
    // is open.
    bool Start();
    // Ends and destroys the worker threads.
    void Stop();

    // Queues a copy of `frame` for sending, stamps frame.TimeStamp with the current tick
    // and traces it as sent. Any thread; never blocks on the window or the transmit list.
    // `format`: the identifier format on the wire follows the channel's Mode (what the
    // window sends) or the frame's own IsStandard.
    void SendFrame(TCanFrame& frame, TFrameFormat format = TFrameFormat::ChannelMode);
    // The parser's frame handler, on the reader thread.
    void ReceiveFrame(const TCanFrame& frame);

    using FrameHandler = std::function<void(const TCanFrame&)>;
    // Called on the reader thread with every frame received and traced, in the trace's
    // order: also the frames that arrive during the opening's handshake, before the receive
    // table takes frames. Set or withdraw it only while no reader thread runs (before
    // OpenPort's Start, after Stop).
    void SetOnReceived(FrameHandler handler) { FOnReceived = std::move(handler); }
    // Called with every frame SendFrame queues, at the moment it is traced (its TimeStamp
    // set), in the order of the trace; on the sending thread, under the send lock, so it
    // must not wait (a recorder's queue, not a file). Set or withdraw it only while the
    // channel is not started and nothing sends.
    void SetOnSent(FrameHandler handler) { FOnSent = std::move(handler); }

    // Frames queued by SendFrame and not yet written to the port.
    std::size_t GetSendQueueCount() const { return FTaskQueue.GetCount(); }

    bool IsPortOpen() const { return FIsPortOpen.load(); }
    bool IsStarted() const { return FIsStarted.load(); }
    // The last failure of OpenPort; never cleared.
    const TPortError& LastError() const { return FLastError; }

    TLogger& Logger() { return FLogger; }
    TCanSettings& Settings() { return FSettings; }
    TPelmoraTraceList& TraceList() { return FTraceList; }
    TPelmoraTable& Table() { return FTable; }
    TCanSendList& SendList() { return *FSendList; }
    TPelmoraPacketParser& Parser() { return FParser; }
    // The parser's packet and checksum-error counts since construction, both of one moment;
    // any thread, also while the reader runs.
    TPelmoraLinkCounters LinkCounters() const { return FParser.GetCounters(); }

private:
    // Stops and destroys the send thread, then the reader thread.
    void StopThreads();

    std::atomic<bool> FIsPortOpen{false};
    std::atomic<bool> FIsStarted{false}; // read by the reader thread
    std::unique_ptr<platform::SerialPort> FPortHandle;
    TPortError FLastError;
    std::mutex FSendLock; // SendFrame: queue and trace in one order
    TPelmoraTaskQueue FTaskQueue;
    TPelmoraPacketParser FParser;
    TLogger FLogger;
    TCanSettings FSettings;
    TPelmoraTraceList FTraceList;
    TPelmoraTable FTable;
    std::unique_ptr<TCanSendList> FSendList;
    bool FPersistentSendList;
    FrameHandler FOnReceived;
    FrameHandler FOnSent;
    // Declared last: destroyed before everything they use.
    std::unique_ptr<TPelmoraThreadRead> FReadThread;
    std::unique_ptr<TPelmoraThreadTask> FTaskThread;
};
