#include "engine/pelmora_manager.h"

#include "platform/tick.h"

#include <cerrno>

namespace {

constexpr uint32_t StopWaitMs = 500;
constexpr uint32_t InitWaitMs = 5000;
constexpr uint32_t FailedStartWaitMs = 5;

} // namespace

TPelmoraManager::TPelmoraManager(bool persistentSendList)
    : FPortHandle(std::make_unique<platform::SerialPort>()),
      FSendList(std::make_unique<TCanSendList>(persistentSendList)),
      FPersistentSendList(persistentSendList) {
    // A persistent list has read its file under the empty name (trans_list_.dat, which only
    // a user would place there) when it was made; the channel's own file is read on top.
    FSendList->Name = "pelmora";
    if (FPersistentSendList)
        FSendList->Load();
    FSendList->SetOnSend([this](TCanFrame& frame) { SendFrame(frame); });
    FSendList->SetOnLog([this](const std::string& line) { FLogger.Add(line); });
    FParser.SetOnFrame([this](const TCanFrame& frame) { ReceiveFrame(frame); });
    // The reader sleeps while the line is idle; a clear or refresh requested by the window
    // wakes it.
    FTable.SetOnRequest([port = FPortHandle.get()] { port->InterruptRead(); });
}

TPelmoraManager::~TPelmoraManager() {
    // The owner normally stops and closes first; nothing may outlive what it uses.
    FIsStarted = false;
    StopThreads();
    ClosePort();
    FParser.SetOnFrame(nullptr);
    FTaskQueue.Clear();
    FSendList.reset(); // a persistent list saves itself, unless its owner said otherwise
}

bool TPelmoraManager::OpenPort(const std::string& portName) {
    if (FIsPortOpen) {
        FLastError = {TPortError::Open, EBUSY};
        return false;
    }
    int error = FPortHandle->Open(portName);
    if (error != 0) {
        FLastError = {TPortError::Open, error};
        return false;
    }
    error = FPortHandle->Configure();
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
    FTaskQueue.Clear(); // frames queued while the channel was not started are never sent
    if (FReadThread || FTaskThread) {
        FIsStarted = false;
        StopThreads();
    }
    if (!FIsPortOpen)
        return false;
    FParser.Reset();

    FReadThread = std::make_unique<TPelmoraThreadRead>(FPortHandle.get());
    FReadThread->Parser = &FParser;
    FReadThread->Logger = &FLogger;
    FReadThread->Table = &FTable;
    FReadThread->Resume();

    bool succeeded = false;
    {
        auto init = std::make_unique<TPelmoraThreadTaskInit>(FPortHandle.get());
        init->Parser = &FParser;
        init->Logger = &FLogger;
        init->Settings = &FSettings;
        init->Resume();
        init->WaitFor(InitWaitMs);
        succeeded = init->IsFinished() && init->Succeeded;
    } // destruction waits for the thread's end

    if (!succeeded) {
        FReadThread->RequestStop(FailedStartWaitMs); // destroyed by the next Stop
        return false;
    }

    FTaskThread = std::make_unique<TPelmoraThreadTask>(FPortHandle.get());
    FTaskThread->Parser = &FParser;
    FTaskThread->Logger = &FLogger;
    FTaskThread->Settings = &FSettings;
    FTaskThread->TaskQueue = &FTaskQueue;
    FTaskThread->Resume();

    FIsStarted = true;
    return true;
}

void TPelmoraManager::Stop() {
    FLogger.Add("** Stop");
    FIsStarted = false;
    StopThreads();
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

void TPelmoraManager::SendFrame(TCanFrame& frame, TFrameFormat format) {
    // Several threads send (the window, the periodic thread, the reader for on-request
    // entries): queueing and tracing under one lock keeps the trace in the order of the wire.
    std::lock_guard guard(FSendLock);
    FTaskQueue.Push(std::make_unique<TPelmoraTaskSendFrame>(frame, format));
    frame.TimeStamp = platform::GetTickCount();
    FTraceList.Add(frame, 1);
    if (FOnSent)
        FOnSent(frame);
}

void TPelmoraManager::ReceiveFrame(const TCanFrame& frame) {
    FTraceList.Add(frame, 0);
    // Every frame traced goes to the hook, also one that arrives during the opening's
    // handshake on a busy bus: a recording holds what the trace holds.
    if (FOnReceived)
        FOnReceived(frame);
    if (!FIsStarted)
        return;
    FTable.AddFrame(frame);
    if (frame.IsRequest)
        FSendList->SendOnRequest(frame.Id, frame.IsStandard);
}
