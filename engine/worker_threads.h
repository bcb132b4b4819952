#pragma once

#include "core/can_frame.h"
#include "core/logger.h"
#include "engine/frame_listeners.h"
#include "engine/line_backlog.h"
#include "engine/link_protocol.h"
#include "engine/link_state.h"
#include "engine/tasks.h"
#include "platform/event.h"
#include "platform/serial_port.h"
#include "platform/thread.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TChannelStats;
class TPelmoraTable;
class TPelmoraTraceList;

// A worker thread of one channel. It ends only through its stop flag: the owner calls
// RequestStop, then destroys the object, which waits for the end. Threads are always
// created suspended; the owner sets the references and then calls Resume.
class TChannelCustomThread : public platform::Thread {
public:
    ~TChannelCustomThread() override;

    // Sets StopRequested, wakes the body where it sleeps, and waits at most `timeoutMs` for
    // it to return.
    platform::WaitResult RequestStop(uint32_t timeoutMs);

    std::atomic<bool> StopRequested{false};
    TLogger* Logger = nullptr; // not owned

protected:
    // Ends a sleep of the body that does not end by itself within a few milliseconds.
    virtual void WakeForStop() {}
};

// A thread that works on the channel's serial port and packet parser (neither owned).
//
// A read or write that fails because the device has gone (platform::IsDeviceGone) is
// reported to OnLost with its errno, on this thread; the thread itself goes on until it is
// told to stop, which the owner does from its own thread.
class TPelmoraThreadCustom : public TChannelCustomThread {
public:
    explicit TPelmoraThreadCustom(platform::SerialPort* portHandle) : PortHandle(portHandle) {}
    ~TPelmoraThreadCustom() override;

    platform::SerialPort* PortHandle;
    TLinkProtocol* Protocol = nullptr;
    TChannelStats* Stats = nullptr;        // not owned; counts failures when set
    std::function<void(int error)> OnLost; // may be empty

protected:
    void ReportIfGone(int error);
};

// Reads what the port has in one call (at most ReadChunkSize bytes), feeds the bytes to the
// parser one at a time, and lets the receive table carry out its pending clear and refresh
// after every read attempt. Everything the parser triggers runs on this thread.
//
// A read returns as soon as bytes arrive. Without bytes it waits at most IdleReadMs, so an
// idle channel wakes this thread a few times a second rather than every 2 ms; a stop
// request, and the table's request of a clear or refresh (through the port's
// InterruptRead, which the engine installs as the table's request handler), end the wait
// at once.
//
// Packets that come faster than one per GatherUs, as they do at the 115200-baud line's
// pace (a packet every 1.8 ms) and from a fast adapter that writes each packet on its own,
// are let gather (TReadGather): the thread waits in the port's ReadAfter, which reads what
// came once the wait is over (one wake-up a read; a stop, clear or refresh request ends the
// wait at once too), so it wakes about 1,000,000 / GatherUs times a second rather than once
// per packet, and each frame is held up by at most GatherUs. While the line is busy at its
// pace (TLineClock::BusyUs) the window grows to half of how long it has been busy, up to
// BusyGatherUs (TGatherWindows), and frames are held up that long: the protocol's line
// clock stamps each packet back from the read by the bytes after it, so the stamps keep
// the packets' spacing however long they gathered. A full read is followed by the next at once (a
// flood is read as fast as it comes); packets further apart, a remote frame on a quiet bus among
// them, are read as each comes. While an answer may be due (AnswerDue: an active on-request
// entry), the window is PromptGatherUs, so that a remote frame on a busy line is answered
// as promptly as the line allows.
class TPelmoraThreadRead : public TPelmoraThreadCustom {
public:
    // About 48 packets, 89 ms of the 115200-baud line: twice what a busy window gathers, so
    // a read after the window never fills it (and leaves no bytes behind for the next).
    static constexpr std::size_t ReadChunkSize = 1024;
    // The read while the frames go on to other programs (PassedOn): their gather window is
    // short, and in larger reads a flood outran the hosts (2 KiB: 5,663 of 200,000 frames
    // dropped for an slcan host, 87,355 for eight socketcand clients).
    static constexpr std::size_t PassedOnReadSize = 256;
    // The longest wait of one read without data.
    static constexpr uint32_t IdleReadMs = 100;
    // The shortest time between two reads while packets come one by one, faster than this,
    // on a line that is not busy (a packet held up is stamped at most half of it late).
    static constexpr uint32_t GatherUs = 2000;
    // The same while the line is busy at its pace: its packets are stamped back from the
    // read by their bytes, exact however long they gather; about 22 a wake-up, 25 wake-ups a
    // second at the line's limit (a wake-up, not a packet, is what costs: at 10 ms a capture
    // took about twice the CPU per frame).
    static constexpr uint32_t BusyGatherUs = 40000;
    // The same on a busy line while the frames go on to other programs (PassedOn): a host
    // stamps them as they come, so they are held up less.
    static constexpr uint32_t PassedOnGatherUs = 3000;
    // The same while an answer may be due: the on-request answer is held up by no more than
    // the line itself holds it up.
    static constexpr uint32_t PromptGatherUs = 1000;

    using TPelmoraThreadCustom::TPelmoraThreadCustom;
    ~TPelmoraThreadRead() override;

    TPelmoraTable* Table = nullptr; // not owned
    // True while a frame received may need an answer at once (an active on-request entry):
    // packets then gather for at most PromptGatherUs. May be empty.
    std::function<bool()> AnswerDue;
    // True while the frames received are passed on to other programs (a gateway): packets
    // then gather for at most PassedOnGatherUs also on a busy line. May be empty.
    std::function<bool()> PassedOn;
    // Called after the frames of one read have gone to the takers, so that a taker can hand
    // on what they gave in one go. `more`: the read filled the buffer and the next follows
    // at once (a flood), so the taker may let the frames wait for that one's; before the
    // thread waits for bytes after such a read it calls this again with `more` false. May be
    // empty.
    std::function<void(bool more)> OnReadDone;

protected:
    void Execute() override;
    void WakeForStop() override;
};

// The send thread: writes the bytes of one frame per queued task, priority lane first, as
// soon as the task is queued (it sleeps on the queue, not in fixed steps), and traces each
// frame as sent once it is written whole, so the trace shows what went on the wire, in that
// order. It writes the protocol's poll while the channel runs and its closing bytes as it
// ends. Also the base of the initialisation thread, with the reply handling both share: it
// is the exchange through which the protocol's opening sequence writes and waits.
//
// While the body runs, GotReply is the protocol's reply handler; the body withdraws it
// before it returns, so the reader never calls into a finished thread.
class TPelmoraThreadTask : public TPelmoraThreadCustom, public TLinkExchange {
public:
    // The longest sleep on an empty queue; a task or a stop request ends it at once.
    static constexpr uint32_t IdleWaitMs = 1000;

    using TPelmoraThreadCustom::TPelmoraThreadCustom;
    ~TPelmoraThreadTask() override;

    TPelmoraTaskQueue* TaskQueue = nullptr;      // not owned; unused by the initialisation thread
    std::unique_ptr<platform::Event> ReplyEvent; // exists while the body runs
    const TCanSettings* Settings = nullptr;      // not owned; read when a packet is built
    TPelmoraTraceList* TraceList = nullptr;      // not owned; written frames go there
    TFrameListeners OnSent;     // each written frame, once traced (a copy made at Start)
    TLinkState* Link = nullptr; // not owned; may be null

    // The protocol's reply handler, on the reader thread: logs the reply's line and ends
    // the wait when it is the one awaited.
    void GotReply(const TLinkReply& reply);

    // TLinkExchange, on this thread.
    int Write(std::string_view bytes, TReplyMatch awaited) override;
    bool WaitReply(uint32_t timeoutMs, TLinkReply* reply = nullptr) override;
    void Log(const std::string& line) override { Logger->Add(line); }

protected:
    void Execute() override;
    void WakeForStop() override;

    void Prepare();
    void Finish();
    // false: the write failed (and was counted).
    bool SendFrameStep(const TCanFrame& frame, TFrameFormat format);
    void WriteWaitingPeriodic();
    // The protocol's poll, when one is due; the longest the body may sleep until the next.
    std::chrono::milliseconds PollIfDue();

    TLineBacklog Backlog; // what this thread wrote that may still wait for the line

private:
    std::mutex ReplyLock; // the two below
    TReplyMatch Awaited;
    TLinkReply LastReply;
    std::string FrameBytes; // reused for every frame
    uint32_t PolledAt = 0;  // the tick of the last poll
};

// Runs the protocol's opening sequence once per start. Its result is read once the thread
// has finished.
class TPelmoraThreadTaskInit : public TPelmoraThreadTask {
public:
    using TPelmoraThreadTask::TPelmoraThreadTask;
    ~TPelmoraThreadTaskInit() override;

    std::atomic<bool> Succeeded{false};
    TOpeningResult Result; // read after the thread has ended

protected:
    void Execute() override;
};
