#include "engine/pelmora_manager.h"

#include "platform/tick.h"

#include <cerrno>

namespace {

constexpr uint32_t StopWaitMs = 500;
constexpr uint32_t FailedStartWaitMs = 5;

} // namespace

TPelmoraManager::TPelmoraManager(bool persistentSendList)
    : TPelmoraManager(MakeLinkProtocol("pelmora"), "pelmora", persistentSendList) {}

TPelmoraManager::TPelmoraManager(std::unique_ptr<TLinkProtocol> protocol,
                                 const std::string& sendListName, bool persistentSendList)
    : FPortHandle(std::make_unique<platform::SerialPort>()), FProtocol(std::move(protocol)),
      FSendList(std::make_unique<TCanSendList>(persistentSendList)),
      FPersistentSendList(persistentSendList) {
    // A persistent list has read its file under the empty name (trans_list_.dat, which only
    // a user would place there) when it was made; the channel's own file is read on top.
    FSendList->Name = sendListName;
    if (FPersistentSendList)
        FSendList->Load();
    FSendList->SetOnSend([this](TCanFrame& frame, const TSendRequest& request) {
        return request.PeriodicSlot ? SendPeriodicFrame(frame, request.PeriodicSlot)
                                    : SendFrame(frame);
    });
    FTaskQueue.Close(); // until the channel is started
    FSendList->SetOnLog([this](const std::string& line) { FLogger.Add(line); });
    FProtocol->SetOnFrame([this](const TCanFrame& frame) { ReceiveFrame(frame); });
    // The reader sleeps while the line is idle; a clear or refresh requested by the window
    // wakes it.
    FTable.SetOnRequest([port = FPortHandle.get()] { port->InterruptRead(); });
}

TPelmoraManager::~TPelmoraManager() {
    // The owner normally stops and closes first; nothing may outlive what it uses.
    FIsStarted = false;
    StopThreads();
    ClosePort();
    FProtocol->SetOnFrame(nullptr);
    FTaskQueue.Clear();
    FSendList.reset(); // a persistent list saves itself, unless its owner said otherwise
}

bool TPelmoraManager::OpenPort(const std::string& portName, uint32_t baudRate) {
    if (FIsPortOpen) {
        FLastError = {TPortError::Open, EBUSY};
        return false;
    }
    int error = FPortHandle->Open(portName);
    if (error != 0) {
        FLastError = {TPortError::Open, error};
        return false;
    }
    error = FPortHandle->Configure(baudRate);
    if (error != 0) {
        FPortHandle->Close();
        FLastError = {TPortError::Configure, error};
        return false;
    }
    FIsPortOpen = true;
    return true;
}

void TPelmoraManager::ClosePort() {
    if (!FIsPortOpen)
        return;
    // A reader left from a failed start may still be reading.
    FIsStarted = false;
    StopThreads();
    FPortHandle->Close();
    FIsPortOpen = false;
}

bool TPelmoraManager::Start() {
    FLogger.Add("** Start");
    FOpeningFailure.clear();
    FTaskQueue.Close(); // nothing is taken until the channel runs
    FLink.Reset();
    if (FReadThread || FTaskThread) {
        FIsStarted = false;
        StopThreads();
    }
    if (!FIsPortOpen)
        return false;
    FProtocol->Reset();
    FStats.Reset();

    FReadThread = std::make_unique<TPelmoraThreadRead>(FPortHandle.get());
    FReadThread->Protocol = FProtocol.get();
    FReadThread->Logger = &FLogger;
    FReadThread->Table = &FTable;
    FReadThread->OnLost = [this](int error) { LoseLink(error); };
    FReadThread->Stats = &FStats;
    FReadThread->AnswerDue = [list = FSendList.get()] { return list->AnswersRemoteFrames(); };
    FReadThread->PassedOn = [this] { return FFramesPassedOn.load(std::memory_order_relaxed); };
    FReadThread->OnReadDone = FOnReadDone;
    FReadThread->Resume();

    bool succeeded = false;
    {
        auto init = std::make_unique<TPelmoraThreadTaskInit>(FPortHandle.get());
        init->Protocol = FProtocol.get();
        init->Logger = &FLogger;
        init->Settings = &FSettings;
        init->Stats = &FStats;
        init->Resume();
        init->WaitFor(FProtocol->OpeningLimitMs());
        succeeded = init->IsFinished() && init->Succeeded;
        if (init->IsFinished())
            FOpeningFailure = init->Result.Reason;
    } // destruction waits for the thread's end

    if (!succeeded) {
        FReadThread->RequestStop(FailedStartWaitMs); // destroyed by the next Stop
        return false;
    }

    FTaskThread = std::make_unique<TPelmoraThreadTask>(FPortHandle.get());
    FTaskThread->Protocol = FProtocol.get();
    FTaskThread->Logger = &FLogger;
    FTaskThread->Settings = &FSettings;
    FTaskThread->TaskQueue = &FTaskQueue;
    FTaskThread->TraceList = &FTraceList;
    FTaskThread->OnSent = FOnSent;
    FTaskThread->Link = &FLink;
    FTaskThread->OnLost = [this](int error) { LoseLink(error); };
    FTaskThread->Stats = &FStats;
    FTaskThread->Resume();

    // The reader carries the clear out before it adds the first frame of the started
    // channel (see ReceiveFrame), so it removes the old rows and never a new one.
    FTable.RequestClear();
    FIsStarted = true;
    FTaskQueue.Open();
    if (FLink.IsLost()) // gone during the handshake, or just now: the queue stays closed
        FTaskQueue.Close();
    return true;
}

void TPelmoraManager::Stop() {
    FLogger.Add("** Stop");
    FIsStarted = false;
    // The periodic frames already taken (and counted by their entries) still go out; the
    // send thread writes them as it ends.
    FTaskQueue.Seal();
    StopThreads();
    FTaskQueue.Close();
    // A clear or refresh the reader had no turn for (the start's own clear, when the channel
    // closes at once): carried out now, so that none is left for a later start whose
    // handshake fails.
    FTable.ProcessPending();
}

void TPelmoraManager::LoseLink(int error) {
    if (!FLink.MarkLost(error))
        return;
    FTaskQueue.Close();
    // Only the thread that marked the link lost gets here, once; the port is closed (and
    // opened again) only after both threads have stopped.
    FPortHandle->ReleaseLock();
    FLogger.Add("** The adapter is gone. Error = " + std::to_string(error));
}

TLinkStateSnapshot TPelmoraManager::LinkState() const {
    TLinkStateSnapshot state = FLink.Snapshot();
    state.PriorityQueued = FTaskQueue.GetCount(TSendLane::Priority);
    state.PeriodicQueued = FTaskQueue.GetCount(TSendLane::Periodic);
    return state;
}

void TPelmoraManager::StopThreads() {
    if (FTaskThread) {
        FTaskThread->RequestStop(StopWaitMs);
        FTaskThread.reset();
    }
    if (FReadThread) {
        FReadThread->RequestStop(StopWaitMs);
        FReadThread.reset();
    }
}

bool TPelmoraManager::Queue(TCanFrame& frame, std::unique_ptr<TPelmoraTask> task, TSendLane lane) {
    // Several threads send (the window, the periodic thread, the reader for on-request
    // entries); the send thread traces in the order it writes, which is the wire's.
    if (!FTaskQueue.Push(std::move(task), lane)) {
        FLink.CountRefused();
        return false;
    }
    const platform::TArrivalTime now = platform::GetArrivalTime();
    frame.SetTime(now.Tick, now.TickUs, now.WallUs);
    return true;
}

bool TPelmoraManager::SendFrame(TCanFrame& frame, TFrameFormat format) {
    return Queue(frame, std::make_unique<TPelmoraTaskSendFrame>(frame, format),
                 TSendLane::Priority);
}

bool TPelmoraManager::SendPeriodicFrame(TCanFrame& frame, const std::shared_ptr<TSendSlot>& slot,
                                        TFrameFormat format) {
    if (!slot || !slot->TryTake())
        return false; // its previous frame still waits
    return Queue(frame, std::make_unique<TPelmoraTaskSendFrame>(frame, format, slot),
                 TSendLane::Periodic);
}

void TPelmoraManager::ReceiveFrame(const TCanFrame& frame) {
    FTraceList.Add(frame, 0);
    FStats.CountIn(frame);
    // Every frame traced goes to the hook, also one that arrives during the opening's
    // handshake on a busy bus: a recording holds what the trace holds.
    FOnReceived(frame);
    if (!FIsStarted)
        return;
    FTable.ProcessPending(); // a clear requested before this frame arrived goes first
    FTable.AddFrame(frame);
    if (frame.IsRequest)
        FSendList->SendOnRequest(frame.Id, frame.IsStandard);
}
